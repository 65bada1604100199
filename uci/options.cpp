// The table of UCI options: registration, assignment with its rules, reading and the `uci` listing.
#include "uci/options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "learning/learning.h"
#include "livebook/live_book.h"
#include "nnue/accumulator.h"
#include "nnue/network.h"
#include "platform/platform.h"
#include "search/tt.h"
#include "search/worker_pool.h"
#include "tablebases/registry.h"
#include "uci/command_loop.h"
#include "uci/debug_log.h"
#include "uci/output.h"
#include "uci/search_commands.h"
#include "uci/settings.h"

namespace orvane::uci {

OptionTable Options;

namespace {

size_t next_insert_index = 0;

// A size whose memory cannot be had keeps the table in force, and the option
// goes back to that size, so that later rebuilds (a change of "Threads") use it.
void resize_hash_table() {
    const size_t mb = size_t(int_option("Hash"));
    if (search::tt::try_set_size_mb(mb))
        return;
    const std::string kept = std::to_string(search::tt::size_mb());
    Options["Hash"].current_value = kept;
    fill_setting("Hash");
    sync_print("info string Failed to allocate " + std::to_string(mb) + "MB for transposition table; it keeps " + kept +
               "MB.");
}

// Handlers. Subsystems whose setting takes effect at once are reached from here.
// "<empty>" names no file, as it names no folder for "SyzygyPath".
void on_debug_log_file(const UciOption& o) { start_debug_log(o.current_value == "<empty>" ? "" : o.current_value); }
void on_clear_hash(const UciOption&) { clear_for_new_game(); }
// "Use NNUE" and "EvalFile" (re)load the network; switching it off keeps what
// is loaded. The search threads read the parameters without a lock, so during
// a search the new network is loaded when the next search starts.
void on_network_option(const UciOption&) {
    const bool use = Options["Use NNUE"].current_value == "true";
    if (search_running())
        nnue::init_network_later(use, Options["EvalFile"].current_value, platform::launch_directory());
    else
        nnue::init_network(use, Options["EvalFile"].current_value, platform::launch_directory());
}
void on_live_book_url(const UciOption& o) { livebook::set_book_url(o.current_value); }
void on_live_book_timeout(const UciOption&) { livebook::set_book_timeout(int_option("Live Book Timeout")); }
void on_live_book_retry(const UciOption&) { livebook::set_retry_budget(int32_t(int_option("Live Book Retry"))); }
void on_live_book_depth(const UciOption&) { livebook::set_book_depth_limit(int32_t(int_option("Live Book Depth"))); }
void on_persisted_learning(const UciOption&) {
    finish_search();  // the search reads the store
    learning::on_learning_option();
}
void on_hash(const UciOption&) {
    // The table may only be replaced while no search runs.
    finish_search();
    resize_hash_table();
}
// While a search runs its threads read the mapped tables: switch when the next one starts.
void on_syzygy_path(const UciOption& o) {
    if (search_running())
        tablebases::init_tablebases_later(o.current_value);
    else
        tablebases::init_tablebases(o.current_value);
}
// Both change the threads under a search: end it first.
// Threads that cannot be had are refused as a Hash that cannot be had: the
// option goes back to the count in force.
void on_threads(const UciOption&) {
    finish_search();
    const size_t wanted = size_t(int_option("Threads"));
    if (search::resize_pool(wanted))
        return;
    const std::string kept = std::to_string(search::Pool.size());
    Options["Threads"].current_value = kept;
    fill_setting("Threads");
    sync_print("info string Failed to start " + std::to_string(wanted) + " search threads; it keeps " + kept + ".");
}
void on_full_depth_threads(const UciOption&) {
    finish_search();
    search::mark_full_depth(int(int_option("Full depth threads")));
}

bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

std::string format_default(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

void add(const std::string& name, UciOption o) {
    o.insert_index = next_insert_index++;
    Options[name] = o;
}

void add_string(const std::string& name, const std::string& value, OptionHandler handler = nullptr) {
    UciOption o;
    o.type_name = "string";
    o.default_value = o.current_value = value;
    o.on_change = handler;
    add(name, o);
}

void add_check(const std::string& name, bool value, OptionHandler handler = nullptr) {
    UciOption o;
    o.type_name = "check";
    o.default_value = o.current_value = value ? "true" : "false";
    o.on_change = handler;
    add(name, o);
}

void add_spin(const std::string& name, int value, int min, int max, OptionHandler handler = nullptr) {
    UciOption o;
    o.type_name = "spin";
    o.default_value = o.current_value = format_default(value);
    o.min = min;
    o.max = max;
    o.on_change = handler;
    add(name, o);
}

void add_button(const std::string& name, OptionHandler handler) {
    UciOption o;
    o.type_name = "button";
    o.on_change = handler;
    add(name, o);
}

void add_combo(const std::string& name, const std::string& choices, const std::string& current,
               OptionHandler handler = nullptr) {
    UciOption o;
    o.type_name = "combo";
    o.default_value = choices;
    o.current_value = current;
    o.on_change = handler;
    add(name, o);
}

// Reads a number as a text-to-float conversion does; false when the text does
// not start with a finite number.
bool read_number(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    return end != begin && std::isfinite(value);
}

}  // namespace

bool option_less(const std::string& a, const std::string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int ca = std::tolower((unsigned char)a[i]);
        int cb = std::tolower((unsigned char)b[i]);
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

void register_options() {
    Options.clear();
    next_insert_index = 0;
    // The largest "Hash" is 2048 MiB in a 32-bit build.
    constexpr int MaxHashMiB = sizeof(void*) == 4 ? 2048 : 33554432;

    add_string("Debug Log File", "", on_debug_log_file);
    add_spin("Threads", 1, 1, 512, on_threads);
    add_spin("Hash", 16, 1, MaxHashMiB, on_hash);
    add_button("Clear Hash", on_clear_hash);
    add_check("Ponder", false);
    add_spin("MultiPV", 1, 1, 500);
    add_spin("Move Overhead", 10, 0, 5000);
    add_spin("Slow Mover", 100, 10, 1000);
    add_check("UCI_Chess960", false);
    add_check("UCI_AnalyseMode", false);
    add_check("UCI_LimitStrength", false);
    add_spin("UCI_Elo", 2850, 1350, 2850);
    add_check("UCI_ShowWDL", false);
    add_string("SyzygyPath", "<empty>", on_syzygy_path);
    add_spin("SyzygyProbeDepth", 1, 1, 100);
    add_spin("SyzygyProbeLimit", 7, 0, 7);
    add_check("Syzygy50MoveRule", true);
    add_check("Use NNUE", true, on_network_option);
    add_string("EvalFile", "nn-04cf2b4ed1da.nnue", on_network_option);
    add_check("Live Book", false);
    add_string("Live Book URL", livebook::DefaultBookUrl, on_live_book_url);
    add_spin("Live Book Timeout", 5000, 0, 10000, on_live_book_timeout);
    add_spin("Live Book Retry", 3, 1, 100, on_live_book_retry);
    add_check("Live Book Diversity", false);
    add_check("Live Book Contribute", false);
    add_spin("Live Book Depth", 100, 1, 100, on_live_book_depth);
    add_spin("Full depth threads", 0, 0, 512, on_full_depth_threads);
    add_spin("Opening variety", 0, 0, 40);
    add_combo("Persisted learning", "Off var Off var Standard var Self", "Off", on_persisted_learning);
    add_check("Read only learning", false);
    add_check("Brask", false);
    add_check("Quillon", false);
    add_check("Dormet", false);
    fill_all_settings();
}

bool has_option(const std::string& name) { return Options.count(name) != 0; }

bool set_option(const std::string& name, const std::string& value) {
    auto it = Options.find(name);
    if (it == Options.end())
        return false;
    UciOption& o = it->second;

    // An empty value is ignored, except by a string option whose default is
    // empty or "<empty>": "Debug Log File" must be able to return to no file
    // and "SyzygyPath" to no folder.
    const bool may_be_empty = o.type_name == "button" ||
                              (o.type_name == "string" && (o.default_value.empty() || o.default_value == "<empty>"));
    if (value.empty() && !may_be_empty)
        return true;
    if (o.type_name == "check" && value != "true" && value != "false")
        return true;
    if (o.type_name == "spin") {
        double v;
        if (!read_number(value, v) || v < o.min || v > o.max)
            return true;
    }
    if (o.type_name == "combo") {
        std::istringstream words(o.default_value);
        std::string word;
        bool found = false;
        while (words >> word)
            found |= iequals(word, value);
        if (!found || value == "var")
            return true;
    }
    // The settings below the front end see the new value before its handler runs.
    if (o.type_name != "button") {
        o.current_value = value;
        fill_setting(it->first);
    }
    if (o.on_change)
        o.on_change(o);
    return true;
}

double option_value(const std::string& name) {
    auto it = Options.find(name);
    if (it == Options.end())
        return 0;
    const UciOption& o = it->second;
    if (o.type_name == "spin") {
        double v;
        return read_number(o.current_value, v) ? v : 0;
    }
    return o.current_value == "true" ? 1 : 0;
}

std::string option_text(const std::string& name) {
    auto it = Options.find(name);
    return it == Options.end() ? std::string() : it->second.current_value;
}

bool option_equals(const std::string& name, const std::string& text) { return iequals(option_text(name), text); }

void print_options(std::ostream& out) {
    std::vector<const std::pair<const std::string, UciOption>*> ordered(Options.size());
    for (const auto& entry : Options)
        if (entry.second.insert_index < ordered.size())
            ordered[entry.second.insert_index] = &entry;
    for (const auto* entry : ordered) {
        if (!entry)
            continue;
        const std::string& name = entry->first;
        const UciOption& o = entry->second;
        out << "\noption name " << name << " type " << o.type_name;
        if (o.type_name == "string" || o.type_name == "check" || o.type_name == "combo")
            out << " default " << o.default_value;
        else if (o.type_name == "spin")
            out << " default " << int64_t(std::strtod(o.default_value.c_str(), nullptr)) << " min " << o.min << " max "
                << o.max;
    }
}

}  // namespace orvane::uci
