// The style state with which a search starts, from the published style switches.
#include "search/style.h"

#include "search/search_types.h"

namespace orvane::search {

int style_from_switches() {
    return 1 * SearchSettings::style_dormet + 2 * SearchSettings::style_quillon + 4 * SearchSettings::style_brask;
}

void begin_search_style(Thread& thread) {
    const int code = style_from_switches();
    const int balance = !SearchSettings::style_brask && !SearchSettings::style_dormet;
    thread.style_fixed = code != 0;
    thread.fixed_style_code = code;
    thread.fixed_tight_balance = thread.fixed_loose_balance = balance;
    restore_style(thread, {code, balance, balance});
}

}  // namespace orvane::search
