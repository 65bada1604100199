// Copies option values into the typed settings of the subsystems below the front end.
#pragma once

#include <string>

namespace orvane::uci {

// Copies the current value of the option `name` (its registered spelling)
// into the settings that read it; names without such a setting do nothing.
void fill_setting(const std::string& name);

// Copies every option; run once the table is registered.
void fill_all_settings();

}  // namespace orvane::uci
