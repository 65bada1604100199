// One-line notices of the services (network, tablebases, learning) to whoever shows them.
#pragma once

#include <cstdio>
#include <string_view>

namespace orvane::platform {

// Receives one whole line without its line end; may be called from any thread.
using NoticeSink = void (*)(std::string_view line);

// Until the front end sets its own, a notice goes straight to standard output.
inline NoticeSink notice_sink = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
};

inline void notice(std::string_view line) { notice_sink(line); }

}  // namespace orvane::platform
