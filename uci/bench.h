// The bench command and the build description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace orvane::uci {

// Built-in bench entries: FENs (optionally followed by moves) and the option
// lines that switch Chess960 around the one Chess960 position.
extern const char* const BenchPositions[];
extern const size_t BenchPositionCount;

// Turns the bench arguments (hash, threads, limit, positions, limit type,
// evaluation; each optional) into the command lines the bench runs.
// `current_fen` is used for the positions argument "current". Arguments that
// cannot make a bench that ends by itself (hash or threads outside the
// option's range, a limit below 1, a limit type other than depth, nodes,
// movetime, perft, mate or eval, a positions file that is not a readable
// regular file) give an empty list, with the reason in `error` if not null.
std::vector<std::string> build_bench_list(const std::string& current_fen, std::istream& arguments,
                                          std::string* error = nullptr);

// Number of lines of a bench list that start a search or an evaluation.
int count_bench_searches(const std::vector<std::string>& list);

// Text of the compiler command: the build tool, the build's word size and
// instruction set, and the tool's version text; begins with a line break and
// ends with one.
std::string build_description();

}  // namespace orvane::uci
