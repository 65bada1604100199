// Fuzz harness: FEN text to set_from_fen, then move generation, make/unmake, check detection and to_fen round trips.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "search/worker_data.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orvane;
using namespace orvane::board;

namespace {

search::WorkerData* owner = nullptr;

// Legal moves must be exactly the generated moves that pass is_legal, and
// every one of them must make and unmake back to the same position, with
// check detection agreeing with the position after the move.
void check_moves(Position& pos) {
    LegalMoveList legal(pos);
    ScoredMove pseudo[MaxMoves];
    ScoredMove* end = generate_moves(pos.in_check() ? EvasionGen : AllGen, pos, pseudo);
    int passing = 0;
    for (ScoredMove* it = pseudo; it != end; ++it) {
        if (pos.is_legal(it->move)) {
            ++passing;
            fuzz::require(legal.contains(it->move));
        }
    }
    fuzz::require(passing == legal.size());

    const std::string fen = pos.to_fen();
    const Key key = pos.key();
    for (const ScoredMove& sm : legal) {
        Move m = sm.move;
        fuzz::require(pos.is_pseudo_legal(m) && pos.is_legal(m));
        // In standard chess castling is written as the king's two-square step,
        // which for a king off the e-file (a FEN may grant the right anyway)
        // can be the text of a plain king move.
        if (pos.is_chess960() || file_of(pos.king_square(pos.side_to_move())) == 4)
            fuzz::require(board::parse_move(pos, board::format_move(m, pos.is_chess960())) == m);
        bool gives_check = pos.move_gives_check(m);
        (void)pos.predicted_key(m);
        (void)pos.exchange_at_least(m, 0);
        PositionState record;
        pos.apply_move(m, record, gives_check);
        fuzz::require(pos.in_check() == gives_check);
        LegalMoveList replies(pos);
        (void)replies.size();
        pos.retract_move(m);
        fuzz::require(pos.key() == key);
        fuzz::require(pos.to_fen() == fen);
    }
}

// Arbitrary 16-bit move words, as a stale table entry might hold: the position
// must accept exactly the legal ones.
void check_move_words(Position& pos, const uint8_t* data, size_t size) {
    LegalMoveList legal(pos);
    for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
        Move m = Move(data[i] | (data[i + 1] << 8));
        bool accepted = pos.is_pseudo_legal(m) && pos.is_legal(m);
        fuzz::require(accepted == legal.contains(m));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    owner = fuzz::start_tables();
    return 0;
}

// Byte 0: bit 0 selects Chess960. Then the FEN up to a line break; the bytes
// after it are move words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    bool chess960 = data[0] & 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const char* stop = static_cast<const char*>(std::memchr(text, '\n', size - 1));
    size_t fen_length = stop ? size_t(stop - text) : size - 1;
    std::string fen(text, fen_length);
    const uint8_t* words = data + 1 + fen_length + (stop ? 1 : 0);
    size_t word_bytes = size - 1 - fen_length - (stop ? 1 : 0);

    // Any text must be safe to set up and print, playable or not.
    PositionState record;
    Position pos;
    pos.set_from_fen(fen, chess960, &record, owner);
    (void)pos.to_fen();
    if (!fen_is_playable(fen, chess960, nullptr))
        return 0;
    (void)pos.board_printout();

    check_moves(pos);
    check_move_words(pos, words, word_bytes);

    // The FEN written back describes the same position.
    const std::string written = pos.to_fen();
    fuzz::require(fen_is_playable(written, chess960, nullptr));
    PositionState again_record;
    Position again;
    again.set_from_fen(written, chess960, &again_record, owner);
    fuzz::require(again.to_fen() == written);
    fuzz::require(again.key() == pos.key());

    // Mirroring twice gives the position back.
    pos.flip_sides();
    pos.flip_sides();
    fuzz::require(pos.to_fen() == written);
    return 0;
}
