// Test entry point: builds the global tables once, then runs every test.
#include <gtest/gtest.h>

#include "uci/startup.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    orvane::uci::init_tables();
    return RUN_ALL_TESTS();
}
