// Win-draw-loss and distance-to-zeroing probes of Syzygy tables, with the capture resolution.
#pragma once

#include <string>

#include "board/position.h"
#include "tablebases/table_layout.h"

namespace orvane::tablebases {

enum WdlResult {
    ResultLoss = -2,
    ResultBlessedLoss = -1,  // lost, but the fifty-move rule saves it
    ResultDraw = 0,
    ResultCursedWin = 1,  // won, but not within the fifty-move rule
    ResultWin = 2,
};

enum ProbeStatus {
    ProbeOtherSide = -1,  // the DTZ table stores the other side to move
    ProbeFailed = 0,      // a needed table is missing or unreadable: ignore the result
    ProbeOk = 1,
    ProbeZeroingBest = 2,  // a capture or pawn move is best; the stored DTZ does not apply
};

// DTZ of the move before a zeroing move that reaches result w.
constexpr int zeroing_dtz(int w) {
    return w == ResultWin ? 1 : w == ResultCursedWin ? 101 : w == ResultBlessedLoss ? -101 : w == ResultLoss ? -1 : 0;
}

// Result for the side to move. The position is changed only by making and
// unmaking moves and is the same on return.
WdlResult probe_wdl_position(board::Position& pos, ProbeStatus& status);

// Signed plies to the next zeroing move: positive when the side to move wins,
// ±(n + 100) for a cursed win or blessed loss, 0 for a draw.
int probe_dtz_position(board::Position& pos, ProbeStatus& status);

// Index of the position in its table section, or false when the position does
// not fit the table (internal; exposed for tests).
bool position_index(const SyzygyTable& table, const board::Position& pos, int& file, int& stm, uint64_t& index);

// Decoded value at `index`, or -1 when the compressed data is malformed.
int decode_value(const CompressedSection& section, uint64_t index, const uint8_t* file_end);

// Tablebase lines of the `d` printout ("\nTablebases WDL: ..." and
// "\nTablebases DTZ: ..."), or an empty text when the position has more
// pieces than the largest table or a castling right.
std::string tablebase_report(const board::Position& pos);

}  // namespace orvane::tablebases
