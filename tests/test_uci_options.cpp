// Tests of the option table: registration order, the `uci` listing, assignment rules, reading and handlers.
#include "uci/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "learning/settings.h"
#include "livebook/settings.h"
#include "search/settings.h"
#include "support/engine_options.h"
#include "tablebases/settings.h"

using namespace orvane;
using namespace orvane::uci;

namespace {

// The rules are tested without the handlers, which reach the other subsystems.
void register_without_handlers() {
    // Registering again also puts every value back to its default, which AssignmentRules relies on
    // between its cases.
    register_options();
    for (auto& entry : Options)
        entry.second.on_change = nullptr;
}

// Every test starts from a freshly registered table, so a value set in one test cannot change the
// outcome of another, whatever order they run in.
class OptionTableTest : public ::testing::Test {
  protected:
    void SetUp() override { register_without_handlers(); }
    // As a member it is constructed before SetUp and destroyed after the test body, so its
    // lifetime spans the registration and everything the test does with the table.
    test::DefaultOptions defaults;
};

// The fixture does not reset this counter, so a test that reads it has to set it to zero first.
int handler_calls = 0;
void count_call(const UciOption&) { ++handler_calls; }

}  // namespace

// The whole listing, byte for byte, in registration order.
TEST_F(OptionTableTest, ListingIsExact) {
    // Each entry begins with a newline and none ends with one, so the listing starts with an empty
    // line and stops right after the last default. The Debug Log File entry keeps the space after
    // "default" although no value follows, while SyzygyPath shows the literal text <empty>. An
    // editor that strips trailing spaces inside the string would break the comparison.
    const char* expected =
        "\noption name Debug Log File type string default "
        "\noption name Threads type spin default 1 min 1 max 512"
        "\noption name Hash type spin default 16 min 1 max 33554432"
        "\noption name Clear Hash type button"
        "\noption name Ponder type check default false"
        "\noption name MultiPV type spin default 1 min 1 max 500"
        "\noption name Move Overhead type spin default 10 min 0 max 5000"
        "\noption name Slow Mover type spin default 100 min 10 max 1000"
        "\noption name UCI_Chess960 type check default false"
        "\noption name UCI_AnalyseMode type check default false"
        "\noption name UCI_LimitStrength type check default false"
        "\noption name UCI_Elo type spin default 2850 min 1350 max 2850"
        "\noption name UCI_ShowWDL type check default false"
        "\noption name SyzygyPath type string default <empty>"
        "\noption name SyzygyProbeDepth type spin default 1 min 1 max 100"
        "\noption name SyzygyProbeLimit type spin default 7 min 0 max 7"
        "\noption name Syzygy50MoveRule type check default true"
        "\noption name Use NNUE type check default true"
        "\noption name EvalFile type string default nn-04cf2b4ed1da.nnue"
        "\noption name Live Book type check default false"
        "\noption name Live Book URL type string default http://www.chessdb.cn/cdb.php"
        "\noption name Live Book Timeout type spin default 5000 min 0 max 10000"
        "\noption name Live Book Retry type spin default 3 min 1 max 100"
        "\noption name Live Book Diversity type check default false"
        "\noption name Live Book Contribute type check default false"
        "\noption name Live Book Depth type spin default 100 min 1 max 100"
        "\noption name Full depth threads type spin default 0 min 0 max 512"
        "\noption name Opening variety type spin default 0 min 0 max 40"
        "\noption name Persisted learning type combo default Off var Off var Standard var Self"
        "\noption name Read only learning type check default false"
        "\noption name Brask type check default false"
        "\noption name Quillon type check default false"
        "\noption name Dormet type check default false";
    // The 32-bit build's largest table is 2048 MiB.
    std::string listing = expected;
    // The 12 is the length of the text being replaced, "max " plus eight digits. Should the Hash
    // maximum change in the listing above, find returns npos and replace throws, so both places
    // must be changed together.
    if (sizeof(void*) == 4)
        listing.replace(listing.find("max 33554432"), 12, "max 2048");
    std::ostringstream out;
    print_options(out);
    EXPECT_EQ(out.str(), listing);
    // Adding or removing an option changes this count, the one at the end of the Reading test and
    // the listing.
    EXPECT_EQ(Options.size(), 33u);
    // A spin default is kept as text with six decimals, although the listing prints it as 16. The
    // same long form is what option_text gives until a new value is taken, hence the "16.000000"
    // entries in AssignmentRules.
    EXPECT_EQ(Options.at("Hash").default_value, "16.000000");
    EXPECT_EQ(Options.at("Persisted learning").current_value, "Off");
}

TEST_F(OptionTableTest, NamesAreCaseInsensitiveAndPrefixesSortFirst) {
    EXPECT_TRUE(option_less("Live Book", "Live Book URL"));
    EXPECT_FALSE(option_less("Live Book URL", "Live Book"));
    // Neither spelling sorts before the other, which makes them the same key in an ordered table.
    EXPECT_FALSE(option_less("threads", "Threads"));
    EXPECT_FALSE(option_less("Threads", "threads"));
    // By plain character codes "B" (66) would come before "a" (97); the order holds only because
    // case is ignored.
    EXPECT_TRUE(option_less("a", "B"));
    EXPECT_TRUE(set_option("threads", "4"));
    EXPECT_EQ(option_value("Threads"), 4);
    EXPECT_EQ(option_text("THREADS"), "4");
    // A prefix of a registered name does not select it, and false is the answer for a name that is
    // not in the table.
    EXPECT_FALSE(set_option("Thread", "4"));
    EXPECT_FALSE(set_option("", "4"));
}

TEST_F(OptionTableTest, AssignmentRules) {
    // Numbers and combo choices are stored as written: "standard" is accepted for the choice
    // Standard and keeps its lower case. "var" is refused because it is only the separator word of
    // the listing, and "Stand" because a choice must match in full. An empty text clears
    // SyzygyPath but leaves EvalFile at its default.
    struct Case {
        const char* name;
        const char* value;
        const char* stored;  // current value afterwards
    } cases[] = {
        {"Hash", "0", "16.000000"},         // below min
        {"Hash", "33554433", "16.000000"},  // above max
        {"Hash", "64", "64"},
        {"Hash", "16.5", "16.5"},      // stored as written
        {"Hash", "abc", "16.000000"},  // not a number
        {"Hash", "nan", "16.000000"},
        {"Hash", "", "16.000000"},    // empty
        {"Move Overhead", "0", "0"},  // min itself
        {"Ponder", "TRUE", "false"},  // exact lower case only
        {"Ponder", "true", "true"},
        {"Ponder", "1", "false"},
        {"Persisted learning", "standard", "standard"},
        {"Persisted learning", "var", "Off"},
        {"Persisted learning", "Stand", "Off"},
        {"SyzygyPath", "/tb/a:/tb/b", "/tb/a:/tb/b"},
        {"SyzygyPath", "", ""},  // empty clears the folders
        {"Debug Log File", "", ""},
        {"EvalFile", "", "nn-04cf2b4ed1da.nnue"},
        {"Syzygy50MoveRule", "false", "false"},
        {"Syzygy50MoveRule", "no", "true"},
    };
    for (const Case& c : cases) {
        // Without this the cases would depend on each other: Ponder set to "1" must show the
        // default false, not the "true" stored by the case before it.
        register_without_handlers();
        // True means that the name is known, not that the value was taken; the refused values in
        // the table return true as well.
        EXPECT_TRUE(set_option(c.name, c.value));
        EXPECT_EQ(option_text(c.name), c.stored) << c.name << " = '" << c.value << "'";
    }
}

TEST_F(OptionTableTest, Reading) {
    EXPECT_EQ(option_value("Hash"), 16);
    EXPECT_EQ(int_option("Slow Mover"), 100);
    EXPECT_TRUE(bool_option("Use NNUE"));
    EXPECT_FALSE(bool_option("Ponder"));
    set_option("Hash", "16.5");
    // The fraction survives in option_value and is cut off only by int_option, which gives 16. An
    // exact comparison works because 16.5 has an exact binary form.
    EXPECT_EQ(option_value("Hash"), 16.5);
    EXPECT_EQ(int_option("Hash"), 16);
    set_option("Persisted learning", "self");
    // The stored text is still "self"; the comparison ignores case, so callers need not know which
    // spelling the user typed.
    EXPECT_TRUE(option_equals("Persisted learning", "Self"));
    EXPECT_FALSE(option_equals("Persisted learning", "Off"));
    EXPECT_TRUE(bool_option("Syzygy50MoveRule"));
    set_option("Syzygy50MoveRule", "false");
    EXPECT_FALSE(bool_option("Syzygy50MoveRule"));
    // An unregistered name reads as 0 / empty and is not added.
    EXPECT_EQ(option_value("Syzygy50Moves"), 0);
    EXPECT_EQ(option_text("Syzygy50Moves"), "");
    EXPECT_FALSE(has_option("Syzygy50Moves"));
    // A lookup that inserted missing names, as operator[] of a standard map does, would raise the
    // count to 34.
    EXPECT_EQ(Options.size(), 33u);
}

TEST_F(OptionTableTest, HandlersRunOnlyAfterATakenValue) {
    // SetUp has removed all handlers, so only these two options can move the counter.
    Options.at("Hash").on_change = count_call;
    Options.at("Clear Hash").on_change = count_call;
    handler_calls = 0;
    set_option("Hash", "0");
    set_option("Hash", "x");
    // Zero is below the minimum of 1 and "x" is not a number, so neither assignment reaches the
    // handler.
    EXPECT_EQ(handler_calls, 0);
    set_option("Hash", "32");
    EXPECT_EQ(handler_calls, 1);
    // A button runs its handler with any value or none and stores nothing.
    set_option("Clear Hash", "");
    set_option("Clear Hash", "whatever");
    // One call from Hash and two from the button.
    EXPECT_EQ(handler_calls, 3);
    EXPECT_EQ(option_text("Clear Hash"), "");
}

// Each setting below the front end follows its option: the defaults at
// registration, a taken value (in any spelling of the name, a spin value
// with a fraction truncated), and nothing on an ignored value.
TEST_F(OptionTableTest, SettingsFollowTheirOptions) {
    // These are references to the live settings, not copies, so the checks below see each change
    // as soon as set_option returns. The handlers are still removed here, which shows that the
    // settings are updated without on_change.
    const search::Settings& s = search::UserSettings;
    const livebook::Settings& b = livebook::UserSettings;
    EXPECT_EQ(s.multipv, 1);
    EXPECT_EQ(s.hash_mb, 16);
    EXPECT_EQ(s.eval_file, "nn-04cf2b4ed1da.nnue");
    EXPECT_EQ(b.url, livebook::DefaultBookUrl);
    EXPECT_EQ(b.retry, 3);
    EXPECT_TRUE(tablebases::UserSettings.fifty_move_rule);
    EXPECT_EQ(learning::UserSettings.mode, learning::LearningMode::Off);

    struct Case {
        const char* name;
        const char* value;
        // Evaluated after the assignment of its own row, since the lambda reads the settings only
        // when it is called.
        std::function<bool()> holds;
    };
    // The rows build on each other, as the table is not registered again between them. A refused
    // value is checked against what an earlier row left: MultiPV "0" must leave the 4 that "4.7"
    // was truncated to, and "var" must leave the mode at Self. Moving such a row away from its
    // predecessor changes what it should expect.
    const Case cases[] = {
        {"multipv", "4.7", [&] { return s.multipv == 4; }},
        {"MultiPV", "0", [&] { return s.multipv == 4; }},
        {"Threads", "3", [&] { return s.threads == 3; }},
        {"Hash", "64", [&] { return s.hash_mb == 64; }},
        {"Ponder", "true", [&] { return s.ponder; }},
        {"Move Overhead", "250", [&] { return s.move_overhead == 250; }},
        {"Slow Mover", "80", [&] { return s.slow_mover == 80; }},
        {"UCI_LimitStrength", "true", [&] { return s.limit_strength; }},
        {"UCI_Elo", "1500", [&] { return s.elo == 1500; }},
        {"UCI_ShowWDL", "true", [&] { return s.show_wdl; }},
        {"EvalFile", "other.nnue", [&] { return s.eval_file == "other.nnue"; }},
        {"Opening variety", "12", [&] { return s.opening_variety == 12; }},
        {"Brask", "true", [&] { return s.style_brask; }},
        {"Quillon", "true", [&] { return s.style_quillon; }},
        {"Dormet", "true", [&] { return s.style_dormet; }},
        {"SyzygyProbeDepth", "9", [&] { return tablebases::UserSettings.probe_depth == 9; }},
        {"SyzygyProbeLimit", "5", [&] { return tablebases::UserSettings.probe_limit == 5; }},
        {"Syzygy50MoveRule", "false", [&] { return !tablebases::UserSettings.fifty_move_rule; }},
        {"Live Book", "true", [&] { return b.enabled; }},
        {"Live Book URL", "http://127.0.0.1:1/cdb.php", [&] { return b.url == "http://127.0.0.1:1/cdb.php"; }},
        {"Live Book Timeout", "0", [&] { return b.timeout_ms == 0; }},
        {"Live Book Retry", "7", [&] { return b.retry == 7; }},
        {"Live Book Diversity", "true", [&] { return b.diversity; }},
        {"Live Book Contribute", "true", [&] { return b.contribute; }},
        {"Live Book Depth", "20", [&] { return b.depth == 20; }},
        {"Persisted learning", "self", [&] { return learning::UserSettings.mode == learning::LearningMode::Self; }},
        {"Persisted learning", "var", [&] { return learning::UserSettings.mode == learning::LearningMode::Self; }},
        {"Persisted learning", "Standard",
         [&] { return learning::UserSettings.mode == learning::LearningMode::Standard; }},
        {"Read only learning", "true", [&] { return learning::UserSettings.read_only; }},
    };
    for (const Case& c : cases) {
        // An unknown name ends the test here, because the check after it would say nothing about
        // the option meant.
        ASSERT_TRUE(set_option(c.name, c.value));
        EXPECT_TRUE(c.holds()) << c.name << " = " << c.value;
    }
    // Registration has to reset the settings along with the table. Just before this call multipv
    // is 4, the live book is on and the learning mode is Standard.
    register_options();
    EXPECT_EQ(s.multipv, 1);
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(learning::UserSettings.mode, learning::LearningMode::Off);
}
