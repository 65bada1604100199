// The table of UCI options: registration, assignment with its rules, reading and the `uci` listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace orvane::uci {

struct UciOption;

// Change handler, called with the option after a successful assignment.
using OptionHandler = void (*)(const UciOption& option);

struct UciOption {
    std::string default_value;  // spin: "%f" of the default; combo: the whole choice list
    std::string current_value;  // combo: the current choice
    std::string type_name;      // "button", "check", "spin", "combo" or "string"
    int32_t min = 0;
    int32_t max = 0;
    size_t insert_index = 0;  // registration order
    OptionHandler on_change = nullptr;
};

// Case-insensitive name order: character by character in lower case, a prefix first.
bool option_less(const std::string& a, const std::string& b);

struct OptionLess {
    bool operator()(const std::string& a, const std::string& b) const { return option_less(a, b); }
};

using OptionTable = std::map<std::string, UciOption, OptionLess>;

// The global table; filled once by register_options.
extern OptionTable Options;

// Fills the table in the order of the `uci` listing. Runs no handler.
void register_options();

// Assigns `value` to the option `name` (case-insensitive). A value that breaks
// the option's rules is ignored silently: an empty value (except for a button
// and a string option whose default is empty or "<empty>", "Debug Log File"
// and "SyzygyPath"),
// a check value other than "true" or "false", a spin value that is not a
// finite number or lies outside [min, max], a combo value that is not one of
// the choices. A taken value is stored as written and the handler runs; a
// button only runs its handler. Returns false when no option has that name.
bool set_option(const std::string& name, const std::string& value);

// True when an option of that name exists.
bool has_option(const std::string& name);

// Numeric value: a spin option's number, for other types 1 when the value is
// exactly "true", else 0. An unknown name gives 0.
double option_value(const std::string& name);

// Text value; an unknown name gives an empty text.
std::string option_text(const std::string& name);

// Case-insensitive comparison with the current value (for combo options).
bool option_equals(const std::string& name, const std::string& text);

// option_value truncated toward zero, and as a flag.
inline int64_t int_option(const std::string& name) { return int64_t(option_value(name)); }
inline bool bool_option(const std::string& name) { return option_value(name) != 0; }

// Writes every option in registration order, each starting with a line break.
void print_options(std::ostream& out);

}  // namespace orvane::uci
