// A position for the unit tests, set from a FEN with the records and worker tables it needs.
#include "support/board_fixture.h"

#include <sstream>

#include "board/move_text.h"

namespace orvane::test {

Board::Board(const std::string& line, bool chess960) {
    std::istringstream in(line);
    std::string fen, word;
    while (in >> word && word != "moves")
        fen += (fen.empty() ? "" : " ") + word;
    pos.set_from_fen(fen, chess960, &states.back(), &worker);
    while (in >> word) {
        Move m = board::parse_move(pos, word);
        if (m == NoMove)
            break;
        states.emplace_back();
        pos.apply_move(m, states.back());
    }
}

}  // namespace orvane::test
