// The front end's side of the search's reporter and of the services' notices: the text of each report.
#pragma once

#include <string>

#include "search/report.h"

namespace orvane::uci {

// The info lines of `report`, one per line, without a final line end.
std::string write_info_lines(const search::PvReport& report);

// Points the search's reporter and the services' notices at standard output.
void install_reporter();

}  // namespace orvane::uci
