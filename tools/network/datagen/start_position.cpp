// Start positions of self-play games: random Chess960 back ranks and their FEN.
#include "tools/network/datagen/start_position.h"

#include <cctype>

#include "board/fen.h"
#include "tools/network/splitmix.h"

namespace orvane::tools {

namespace {

// Puts `piece` on the `k`-th empty file (from file a) of `rank`.
void place_on_empty(std::string& rank, int k, char piece) {
    for (char& c : rank)
        if (c == ' ' && k-- == 0) {
            c = piece;
            return;
        }
}

}  // namespace

std::string chess960_back_rank(uint64_t& rng) {
    std::string rank(8, ' ');
    rank[2 * (splitmix(rng) % 4) + 1] = 'B';  // a light square: b, d, f, h
    rank[2 * (splitmix(rng) % 4)] = 'B';      // a dark square: a, c, e, g
    place_on_empty(rank, int(splitmix(rng) % 6), 'Q');
    // The two knights on 2 of the 5 empty files: 10 choices.
    int pair = int(splitmix(rng) % 10), first = 0;
    while (pair >= 4 - first) {
        pair -= 4 - first;
        ++first;
    }
    place_on_empty(rank, first + 1 + pair, 'N');
    place_on_empty(rank, first, 'N');
    // Rook, king, rook on the three files left.
    place_on_empty(rank, 0, 'R');
    place_on_empty(rank, 0, 'K');
    place_on_empty(rank, 0, 'R');
    return rank;
}

std::string chess960_fen(const std::string& white_rank, const std::string& black_rank) {
    std::string castling;
    for (int side = 0; side < 2; ++side) {
        const std::string& rank = side == 0 ? white_rank : black_rank;
        size_t king = rank.find('K');
        // King side first, then queen side, as the engine writes them.
        for (int f = 7; f >= 0; --f)
            if (rank[f] == 'R' && size_t(f) > king)
                castling += char((side == 0 ? 'A' : 'a') + f);
        for (int f = 0; f < 8; ++f)
            if (rank[f] == 'R' && size_t(f) < king)
                castling += char((side == 0 ? 'A' : 'a') + f);
    }
    std::string black;
    for (char c : black_rank)
        black += char(std::tolower(static_cast<unsigned char>(c)));
    return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white_rank + " w " + castling + " - 0 1";
}

StartPosition draw_start_position(const StartMix& mix, uint64_t& rng) {
    if (mix.chess960_percent <= 0 && mix.double_chess960_percent <= 0)
        return {board::StartFen, false};
    int draw = int(splitmix(rng) % 100);
    if (draw >= mix.chess960_percent + mix.double_chess960_percent)
        return {board::StartFen, false};
    std::string white = chess960_back_rank(rng);
    std::string black = draw < mix.double_chess960_percent ? chess960_back_rank(rng) : white;
    return {chess960_fen(white, black), true};
}

}  // namespace orvane::tools
