// Shared set-up of the fuzz harnesses: engine start-up, silenced output, scratch files and filtered command execution.
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "nnue/network.h"
#include "platform/platform.h"
#include "search/thread.h"
#include "search/worker_data.h"
#include "search/worker_pool.h"
#include "uci/command_loop.h"
#include "uci/options.h"
#include "uci/startup.h"

namespace orvane::fuzz {

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A number token, or `fallback` when the token is no plain decimal number.
int64_t number_or(const std::string& token, int64_t fallback) {
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+')
        ++first;
    int64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last ? value : fallback;
}

// The option name and value of a "setoption" line, read as the command loop
// reads them (the first word after "setoption" is not checked).
void read_setoption(std::istringstream& is, std::string& name, std::string& value) {
    std::string token;
    is >> token;
    while (is >> token && token != "value")
        name += (name.empty() ? "" : " ") + token;
    while (is >> token)
        value += (value.empty() ? "" : " ") + token;
}

bool setoption_allowed(const std::string& line) {
    std::istringstream is(line);
    std::string token, name, value;
    is >> token;
    read_setoption(is, name, value);
    name = lower(name);
    if (name == "debug log file" || name == "evalfile" || name.rfind("live book", 0) == 0)
        return false;
    if (name == "threads" || name == "full depth threads")
        return number_or(value, 0) <= 2;
    if (name == "hash")
        return number_or(value, 0) <= 32;
    if (name == "syzygypath")
        return std::count(value.begin(), value.end(), ':') < 3;
    return true;
}

// "go" with every depth, mate and perft number cut to small values and a
// depth of two plies first; every other token stays as written.
std::string bounded_go(const std::string& line) {
    std::istringstream is(line);
    std::string token, out = "go depth 2";
    is >> token;
    std::string previous;
    bool in_searchmoves = false;
    while (is >> token) {
        if (token == "searchmoves")
            in_searchmoves = true;
        if (!in_searchmoves) {
            int64_t cap = previous == "depth"      ? 2
                          : previous == "mate"     ? 2
                          : previous == "perft"    ? 3
                          : previous == "movetime" ? 20
                          : previous == "nodes"    ? 5000
                                                   : -1;
            int64_t n = cap >= 0 ? number_or(token, -1) : -1;
            if (n > cap)
                token = std::to_string(cap);
        }
        out += " " + token;
        previous = token;
    }
    return out;
}

}  // namespace

search::WorkerData* start_tables() {
    uci::init_tables();
    return new search::WorkerData();
}

void start_engine(const char* argv0) {
    platform::init_paths(argv0 ? argv0 : "");
    uci::register_options();
    uci::init_tables();
    search::resize_pool(size_t(uci::int_option("Threads")));
    search::mark_full_depth(int(uci::int_option("Full depth threads")));
    uci::clear_for_new_game();
    nnue::init_network(true, uci::option_text("EvalFile"), platform::launch_directory());
    // The command loop starts from the start position.
    uci::execute_command("position startpos");
}

void silence_output() {
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
}

std::string scratch_folder() {
    static const std::string folder = [] {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("orvane-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    return folder;
}

std::string write_scratch_file(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = scratch_folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream is(text);
    std::string line;
    while (std::getline(is, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void finish_search() {
    uci::execute_command("stop");
    if (search::Pool.size() > 0)
        search::Pool.main()->wait_until_idle();
}

bool run_filtered_command(const std::string& line) {
    std::istringstream is(line);
    std::string token;
    is >> token;
    if (token == "quit" || token == "bench")
        return false;
    if (token == "setoption" && !setoption_allowed(line))
        return false;
    // A GUI stops a running search before these; waiting would never end
    // while an infinite or pondering search runs.
    if (token == "setoption" || token == "ucinewgame")
        finish_search();
    if (token == "go") {
        finish_search();
        uci::execute_command(bounded_go(line));
        return true;
    }
    uci::execute_command(line);
    return true;
}

}  // namespace orvane::fuzz
