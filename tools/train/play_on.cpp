// Random continuations of training records, scored with the classical evaluation.
#include "tools/train/play_on.h"

#include <algorithm>

#include "board/movegen.h"
#include "eval/classical.h"

namespace orvane::tools {

// Plays a few random legal moves from a training record and packs the position reached as a new
// record. The bit mixer drives every choice, so equal inputs repeat the same line.
uint64_t mix_bits(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

Record play_on(const Record& r, int max_plies, uint64_t random, Playout& p) {
    p.pos.set_from_fen(record_fen(r), false, &p.states[0], &p.worker);
    max_plies = std::clamp(max_plies, 1, MaxPlayOnPlies);
    // Low bits of 7 with max_plies 4 give 1 + 7 % 4 = 4 plies.
    int plies = 1 + int((random & 0xFFFF) % uint64_t(max_plies));
    for (int k = 0; k < plies; ++k) {
        random = mix_bits(random + 0x9E3779B97F4A7C15ULL);
        board::LegalMoveList moves(p.pos);
        if (moves.size() == 0)
            return r;
        Move m = moves.moves[random % uint64_t(moves.size())].move;
        // Slot 0 holds the starting position, so the last ply fills states[plies].
        p.pos.apply_move(m, p.states[k + 1]);
    }
    if (p.pos.in_check())
        return r;
    Record out =
        pack_position(p.pos, std::clamp<int>(eval::classical_value(p.pos), -32000, 32000), int(r.ply) + plies);
    out.result = r.result;
    return out;
}

}  // namespace orvane::tools
