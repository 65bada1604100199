// Program entry of the Orvane UCI engine.
#include "uci/command_loop.h"

int main(int argc, char* argv[]) { return orvane::uci::run_engine(argc, argv); }
