// Start positions of self-play games: the standard one, or random Chess960 back ranks, shared or one per side.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::tools {

// Which kind of start a game gets; `chess960_percent` and
// `double_chess960_percent` are shares of all games (their sum at most 100).
struct StartMix {
    int chess960_percent = 0;         // both sides the same random back rank
    int double_chess960_percent = 0;  // each side a random back rank of its own
};

struct StartPosition {
    std::string fen;
    bool chess960 = false;
};

// A random Chess960 back rank in White's letters, file a first: the bishops on
// squares of both colours, the king between the two rooks. All 960
// arrangements are equally likely.
std::string chess960_back_rank(uint64_t& rng);

// FEN of the start with these back ranks (both in White's letters) and all
// four castling rights, named by the rooks' files so that any arrangement reads back.
std::string chess960_fen(const std::string& white_rank, const std::string& black_rank);

// The next game's start. Draws from `rng` only when the mix has a Chess960 share,
// so standard-only runs keep the random sequence they had.
StartPosition draw_start_position(const StartMix& mix, uint64_t& rng);

}  // namespace orvane::tools
