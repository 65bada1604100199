// Whole-line writes to standard output under one lock.
#include "uci/output.h"

#include <iostream>

namespace orvane::uci {

std::mutex OutputLock;

void print_locked(std::string_view text) {
    // Through std::cout so that the debug log, tied under it, sees every line.
    std::cout << text << '\n';
    std::cout.flush();
}

void sync_print(std::string_view text) {
    std::lock_guard<std::mutex> lock(OutputLock);
    print_locked(text);
}

std::string printable_excerpt(std::string_view text) {
    std::string excerpt(text.substr(0, MaxEchoLength));
    for (char& ch : excerpt)
        if (ch < ' ' || ch > '~')
            ch = '?';
    if (text.size() > MaxEchoLength)
        excerpt += "...";
    return excerpt;
}

}  // namespace orvane::uci
