// Copies option values into the typed settings of the subsystems below the front end.
#include "uci/settings.h"

#include "learning/settings.h"
#include "livebook/settings.h"
#include "search/settings.h"
#include "tablebases/settings.h"
#include "uci/options.h"

namespace orvane::uci {

namespace {

// Ties an option's registered name to a function that copies its value out of Options. The lambdas
// below capture nothing, which is what lets them convert to plain function pointers.
struct SettingBinding {
    const char* name;
    void (*fill)();
};

search::Settings& S() { return search::UserSettings; }
livebook::Settings& B() { return livebook::UserSettings; }

// Each option that a subsystem reads, with the copy of its value. Reads
// follow the option table's rules, so a setting equals the option read by name.
const SettingBinding Bindings[] = {
    {"Threads", [] { S().threads = int_option("Threads"); }},
    {"Hash", [] { S().hash_mb = int_option("Hash"); }},
    {"Ponder", [] { S().ponder = bool_option("Ponder"); }},
    {"MultiPV", [] { S().multipv = int_option("MultiPV"); }},
    {"Move Overhead", [] { S().move_overhead = int_option("Move Overhead"); }},
    {"Slow Mover", [] { S().slow_mover = int_option("Slow Mover"); }},
    {"UCI_LimitStrength", [] { S().limit_strength = bool_option("UCI_LimitStrength"); }},
    {"UCI_Elo", [] { S().elo = int_option("UCI_Elo"); }},
    {"UCI_ShowWDL", [] { S().show_wdl = bool_option("UCI_ShowWDL"); }},
    {"EvalFile", [] { S().eval_file = option_text("EvalFile"); }},
    {"Opening variety", [] { S().opening_variety = int_option("Opening variety"); }},
    {"Brask", [] { S().style_brask = bool_option("Brask"); }},
    {"Quillon", [] { S().style_quillon = bool_option("Quillon"); }},
    {"Dormet", [] { S().style_dormet = bool_option("Dormet"); }},
    {"SyzygyProbeDepth", [] { tablebases::UserSettings.probe_depth = int_option("SyzygyProbeDepth"); }},
    {"SyzygyProbeLimit", [] { tablebases::UserSettings.probe_limit = int_option("SyzygyProbeLimit"); }},
    {"Syzygy50MoveRule", [] { tablebases::UserSettings.fifty_move_rule = bool_option("Syzygy50MoveRule"); }},
    {"Live Book", [] { B().enabled = bool_option("Live Book"); }},
    {"Live Book URL", [] { B().url = option_text("Live Book URL"); }},
    {"Live Book Timeout", [] { B().timeout_ms = int_option("Live Book Timeout"); }},
    {"Live Book Retry", [] { B().retry = int32_t(int_option("Live Book Retry")); }},
    {"Live Book Diversity", [] { B().diversity = bool_option("Live Book Diversity"); }},
    {"Live Book Contribute", [] { B().contribute = bool_option("Live Book Contribute"); }},
    {"Live Book Depth", [] { B().depth = int32_t(int_option("Live Book Depth")); }},
    {"Persisted learning",
     [] {
         // The combo value is stored as the user typed it, so the comparison must ignore case:
         // "self" and "SELF" both select Self. Whatever matches neither name falls back to Off.
         learning::UserSettings.mode = option_equals("Persisted learning", "Self") ? learning::LearningMode::Self
                                       : option_equals("Persisted learning", "Standard")
                                           ? learning::LearningMode::Standard
                                           : learning::LearningMode::Off;
     }},
    {"Read only learning", [] { learning::UserSettings.read_only = bool_option("Read only learning"); }},
};

}  // namespace

// The new value must already be in Options, since the fill function reads it from there;
// set_option stores first and then calls this. The name comparison is case-sensitive, unlike the
// table's lookup, so callers pass the registered spelling: "hash" would match nothing. An option
// without a binding, such as "UCI_Chess960", is passed over silently. Integer settings are
// truncated: a "MultiPV" of "2.7" is accepted and arrives here as 2.
void fill_setting(const std::string& name) {
    for (const SettingBinding& b : Bindings)
        if (name == b.name)
            b.fill();
}

// Registration runs no handlers, so this call at its end is what brings the defaults into the
// settings. It has to come after the last option is added, because a name not yet in the table
// reads as 0, false or an empty text. The order of the bindings is free: each one reads its own
// option and writes its own field.
void fill_all_settings() {
    for (const SettingBinding& b : Bindings)
        b.fill();
}

}  // namespace orvane::uci
