// FEN text: reading a position from it, writing it, the board printout and the checks of outside text.
#include "board/fen.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "board/position.h"

namespace orvane::board {

namespace {

// Pieces of one code the piece list can hold (one slot stays NoSquare).
constexpr int MaxPiecesOfCode = 15;

// Rook square named by a castling letter (already upper-cased) for colour c,
// or NoSquare when the letter is not a castling letter or no rook of c
// stands where it points.
Square castling_rook_for(const Position& pos, Color c, char u) {
    Piece rook = make_piece(c, Rook);
    if (u == 'K') {
        // The scan starts in the h-file corner and moves towards the a-file, so with several rooks
        // on the rank the outermost one is taken.
        for (Square s = relative_square(c, SqH1); s >= relative_square(c, SqA1); --s)
            if (pos.board[s] == rook)
                return s;
        return NoSquare;
    }
    if (u == 'Q') {
        for (Square s = relative_square(c, SqA1); s <= relative_square(c, SqH1); ++s)
            if (pos.board[s] == rook)
                return s;
        return NoSquare;
    }
    // A file letter names the rook's square directly: 'F' for White means f1, and for Black f8.
    if (u >= 'A' && u <= 'H') {
        Square s = relative_square(c, make_square(u - 'A', Rank1));
        return pos.board[s] == rook ? s : NoSquare;
    }
    return NoSquare;
}

// Whether colour c can take a castling right with the rook on r: exactly
// one king, standing on the first rank.
bool castling_king_ok(const Position& pos, Color c) {
    Piece king = make_piece(c, King);
    // The count is tested first, so the king's square is only looked at when there is exactly one
    // king.
    return pos.piece_count[king] == 1 && relative_rank_of(c, pos.king_square(c)) == Rank1;
}

// Whether standard chess can have the right of colour c with the rook on r:
// the king on its e-file square and the rook in a corner. Any other right
// belongs to Chess960 only; a standard game that kept it would castle in a
// way the other side's rules (and a user interface) reject.
bool standard_castling(const Position& pos, Color c, Square r) {
    return pos.king_square(c) == relative_square(c, SqE1) &&
           (r == relative_square(c, SqA1) || r == relative_square(c, SqH1));
}

// Reads a decimal integer after optional whitespace; 0 when missing.
int read_number(const std::string& text, size_t& i) {
    // The index is left just after the last digit read, so a second call continues with the next
    // number. At a character that is no digit the result is 0.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Once the value has nine digits, further ones are skipped but not added. The largest
        // result is 999999999, which fits an int.
        if (value < 100000000)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    return int(negative ? -value : value);
}

}  // namespace

std::string square_text(Square s) {
    // NoSquare and other values off the board become "-", as FEN writes a missing square.
    if (!is_ok(s))
        return "-";
    return std::string{char('a' + file_of(s)), char('1' + rank_of(s))};
}

namespace {

// Ranks 8 down to 1 joined by '/', files a to h, a run of empty squares as
// its length; letter(s) is the piece letter on s, or 0 for an empty square.
template <typename LetterOf>
std::string write_placement(LetterOf letter) {
    std::string text;
    for (int r = 7; r >= 0; --r) {
        int run = 0;
        for (int f = 0; f < 8; ++f) {
            char c = letter(Square(r * 8 + f));
            if (!c) {
                ++run;
                continue;
            }
            // A pending run of empty squares has to be written before the piece that ends it. A
            // run is at most 8, so one digit is enough: a lone piece on e4 gives "4P3".
            if (run)
                text += char('0' + run), run = 0;
            text += c;
        }
        if (run)
            text += char('0' + run);
        if (r)
            text += '/';
    }
    return text;
}

}  // namespace

std::string placement_text(const char* cells) {
    return write_placement([cells](Square s) { return cells[s]; });
}

std::string placement_text(const Piece* pieces) {
    // An empty square is mapped to 0 explicitly, because that is the only value write_placement
    // counts as empty.
    return write_placement([pieces](Square s) { return pieces[s] == NoPiece ? '\0' : PieceChars[pieces[s]]; });
}

// Reads leniently: what does not fit is dropped, not reported, so outside text should pass
// fen_is_playable first. The caller owns the record and must keep it alive while the position
// points to it. Any earlier contents of both are wiped.
Position& Position::set_from_fen(const std::string& fen, bool chess960, PositionState* record, PositionOwner* owner) {
    // The one member that survives the wipe, so it is saved before the memset and put back after
    // it.
    const bool keep_record_changes = record_changes;
    std::memset(static_cast<void*>(this), 0, sizeof(Position));
    std::memset(static_cast<void*>(record), 0, sizeof(PositionState));
    record_changes = keep_record_changes;
    // After the memset each slot would hold 0, which is the square a1, so unused slots need
    // NoSquare explicitly.
    for (auto& row : piece_list)
        for (Square& s : row)
            s = NoSquare;
    state = record;

    const std::string_view chars(PieceChars);
    size_t i = 0;
    const size_t n = fen.size();
    auto at_space = [&] { return std::isspace(static_cast<unsigned char>(fen[i])) != 0; };

    // 1. Placement from a8; anything that would leave the board or the piece
    // lists is ignored.
    int cursor = SqA8;
    // The cursor counts squares from a1 = 0. It starts at a8 = 56, a full rank brings it to 64,
    // and the '/' takes 16 off, which gives 48, the square a7.
    while (i < n) {
        char ch = fen[i++];
        if (std::isspace(static_cast<unsigned char>(ch)))
            break;
        size_t idx;
        if (ch >= '0' && ch <= '9') {
            cursor += ch - '0';
        } else if (ch == '/') {
            cursor -= 16;
        } else if (ch != ' ' && (idx = chars.find(ch)) != std::string_view::npos) {
            Piece pc = Piece(idx);
            if (cursor >= 0 && cursor < 64 && board[cursor] == NoPiece && piece_count[pc] < MaxPiecesOfCode)
                put_piece(pc, cursor);
            // The cursor moves on even when the piece was dropped, so that the pieces after it
            // keep their squares.
            ++cursor;
        }
        // The clamp keeps a long run of digits or slashes from overflowing the cursor. The bounds
        // lie so far off the board that a clamped cursor still places nothing by itself.
        if (cursor < -1000)
            cursor = -1000;
        if (cursor > 1000)
            cursor = 1000;
    }

    // 2. Side to move and the separator.
    side_to_move_ = Black;
    // Any character other than 'w' means Black. The one after it is skipped without being looked
    // at.
    if (i < n)
        side_to_move_ = fen[i++] == 'w' ? White : Black;
    if (i < n)
        ++i;

    // 3. Castling rights.
    while (i < n && !at_space()) {
        char ch = fen[i++];
        Color c = std::islower(static_cast<unsigned char>(ch)) ? Black : White;
        char u = char(std::toupper(static_cast<unsigned char>(ch)));
        Square r = castling_rook_for(*this, c, u);
        // A '-' or an unknown letter yields NoSquare and so adds nothing. In standard chess a
        // right with the king or rook off its usual square is dropped here;
        // castling_dropped_in_standard can list such rights.
        if (r != NoSquare && castling_king_ok(*this, c) && (chess960 || standard_castling(*this, c, r)))
            add_castling_right(c, r);
    }
    if (i < n)
        ++i;

    // 4. En passant square, kept only if a capture onto it is possible.
    state->ep_square = NoSquare;
    if (i < n) {
        char col = fen[i++];
        // For "-" only that one character is consumed; read_number then skips the space before the
        // halfmove clock.
        if (col >= 'a' && col <= 'h' && i < n) {
            char row = fen[i++];
            Color us = side_to_move_, them = opponent(us);
            if ((row == '6' && us == White) || (row == '3' && us == Black)) {
                Square e = make_square(col - 'a', row - '1');
                // The squares a pawn of the other side would attack from e are those from which
                // our pawns capture onto it. With White to move and e6 given, a white pawn must
                // stand on d5 or f5, a black one on e5, and both e6 and e7 must be empty, as they
                // are after e7-e5.
                if ((PawnAttackTable[them][e] & pieces(us, Pawn)) &&
                    (pieces(them, Pawn) & SquareMask[e + pawn_push(them)]) &&
                    !(pieces() & (SquareMask[e] | SquareMask[e + pawn_push(us)])))
                    state->ep_square = e;
            }
        }
    }

    // 5. Counters.
    state->halfmove_clock = read_number(fen, i);
    int fullmove = read_number(fen, i);
    // Plies count from 0 at White's first move, and a move number of 0 or 1 gives 0. Move 10 with
    // Black to move gives 2 * 9 + 1 = 19.
    game_ply_ = 2 * (fullmove - 1) > 0 ? 2 * (fullmove - 1) : 0;
    game_ply_ += side_to_move_ == Black;

    owner_ = owner;
    chess960_mode = chess960;
    // Comes last, when the pieces, side to move, castling rights, en passant square and counters
    // are all in place.
    init_record();
    return *this;
}

void Position::add_castling_right(Color c, Square rook) {
    Square k = king_square(c);
    // The side follows from where the rook stands relative to the king, not from the letter in the
    // FEN, so Chess960 setups work the same way.
    int cr = k < rook ? king_side_right(c) : queen_side_right(c);
    state->castling_rights |= cr;
    // The king's square collects the bits of every right its colour has, while a rook's square
    // gets only the bit of its own right.
    castling_mask[k] |= cr;
    castling_mask[rook] |= cr;
    castling_rook_[cr] = rook;
    Square kt = relative_square(c, cr & KingSide ? SqG1 : SqC1);
    Square rt = relative_square(c, cr & KingSide ? SqF1 : SqD1);
    // All squares that king and rook cross or land on, without their own two, which in Chess960
    // can lie on the path or be a target. King e1 with rook h1 gives f1 and g1; with rook a1 it
    // gives b1, c1 and d1.
    castling_path[cr] =
        (between(rook, rt) | between(k, kt) | SquareMask[rt] | SquareMask[kt]) & ~(SquareMask[k] | SquareMask[rook]);
}

// Builds a position from a material code, with the first side getting colour c. "KRPvKR" for White
// becomes "8/kr6/8/8/8/8/KRP5/8 w - - 0 10": the second side on rank 7, the first on rank 2, and
// White to move whatever c is.
Position& Position::set_from_code(const std::string& code, Color c, PositionState* record) {
    size_t second_king = code.find('K', 1);
    std::string weak = second_king == std::string::npos ? std::string() : code.substr(second_king);
    // The first side ends at the 'v' or at the second king, whichever comes first. When neither is
    // found, both searches give npos and the whole code is taken.
    size_t strong_end = std::min(code.find('v'), second_king);
    std::string strong = code.substr(0, std::min(strong_end, code.size()));
    // Each side has one rank, so at most 8 pieces are kept. A full rank is then followed by the
    // digit 0, which set_from_fen accepts as a step of no squares.
    if (weak.size() > 8)
        weak.resize(8);
    if (strong.size() > 8)
        strong.resize(8);
    std::string& lower = c == White ? weak : strong;
    for (char& ch : lower)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    std::string fen = "8/" + weak + char('0' + 8 - int(weak.size())) + "/8/8/8/8/" + strong +
                      char('0' + 8 - int(strong.size())) + "/8 w - - 0 10";
    return set_from_fen(fen, false, record, nullptr);
}

std::string Position::to_fen() const {
    std::string fen = placement_text(board);
    fen += side_to_move_ == White ? " w " : " b ";
    // The order is that of the FEN field, White before Black and king side first; the test j < 2
    // below relies on it to choose the case.
    const int rights[4] = {WhiteKingSide, WhiteQueenSide, BlackKingSide, BlackQueenSide};
    const char letters[4] = {'K', 'Q', 'k', 'q'};
    bool any = false;
    for (int j = 0; j < 4; ++j) {
        if (!can_castle(rights[j]))
            continue;
        any = true;
        // Chess960 names the rook by its file, since K or Q could be ambiguous with two rooks on
        // one side of the king. A white rook on h1 gives 'H', a black one on a8 gives 'a'.
        if (chess960_mode)
            fen += char((j < 2 ? 'A' : 'a') + file_of(castling_rook_[rights[j]]));
        else
            fen += letters[j];
    }
    if (!any)
        fen += '-';
    fen += ' ';
    fen += state->ep_square == NoSquare ? std::string("-") : square_text(state->ep_square);
    fen += ' ';
    fen += std::to_string(state->halfmove_clock);
    fen += ' ';
    // Inverse of the ply computation in set_from_fen: ply 19 with Black to move gives 1 + 18 / 2 =
    // 10.
    fen += std::to_string(1 + (game_ply_ - (side_to_move_ == Black ? 1 : 0)) / 2);
    return fen;
}

std::string Position::board_printout() const {
    const char* line = "\n +---+---+---+---+---+---+---+---+\n";
    std::string text = line;
    for (Rank r = Rank8; r >= Rank1; --r) {
        for (File f = FileA; f <= FileH; ++f) {
            text += " | ";
            text += PieceChars[board[make_square(f, r)]];
        }
        text += " | ";
        text += std::to_string(r + 1);
        text += line;
    }
    text += "   a   b   c   d   e   f   g   h\n";
    text += "\nFen: ";
    text += to_fen();
    char hex[17];
    // Highest four bits first, with the shift going from 60 down to 0, so leading zeros are kept
    // and the key always has 16 digits.
    for (int d = 0; d < 16; ++d)
        hex[d] = "0123456789ABCDEF"[(state->key >> (60 - 4 * d)) & 15];
    hex[16] = '\0';
    text += "\nKey: ";
    text += hex;
    text += "\nCheckers: ";
    // Works on a copy, because pop_lsb removes each square from the set it is given.
    for (Bitboard b = state->checkers; b;) {
        text += square_text(pop_lsb(b));
        text += ' ';
    }
    return text;
}
// Mirrors the board top to bottom and swaps the colours by rewriting the FEN and reading it back,
// so everything derived from the position is rebuilt by set_from_fen.
void Position::flip_sides() {
    std::string fen = to_fen();
    size_t p1 = fen.find(' ');
    std::string placement = fen.substr(0, p1);
    size_t p2 = fen.find(' ', p1 + 1);
    std::string side = fen.substr(p1 + 1, p2 - p1 - 1);
    size_t p3 = fen.find(' ', p2 + 1);
    std::string castling = fen.substr(p2 + 1, p3 - p2 - 1);
    size_t p4 = fen.find(' ', p3 + 1);
    std::string ep = fen.substr(p3 + 1, p4 - p3 - 1);
    std::string rest = fen.substr(p4);

    std::string f;
    size_t start = 0;
    while (start <= placement.size()) {
        size_t slash = placement.find('/', start);
        if (slash == std::string::npos)
            slash = placement.size();
        std::string rank = placement.substr(start, slash - start);
        rank += f.empty() ? " " : "/";
        // Each rank goes in front of those already read, which reverses their order. The first one
        // read ends up last and so carries the space that closes the field: "a/b/c" becomes "c/b/a
        // ".
        f = rank.append(f);
        start = slash + 1;
    }
    // Written in upper case because the loop below swaps the case of the whole text, turning "B"
    // into the 'b' a FEN needs. The same swap changes the colour of the pieces and castling
    // letters.
    f += side == "w" ? "B " : "W ";
    f += castling + " ";
    for (char& ch : f) {
        unsigned char u = static_cast<unsigned char>(ch);
        ch = std::islower(u) ? char(std::toupper(u)) : char(std::tolower(u));
    }
    // The en passant field is added after the case swap, since its file letter must stay lower
    // case. Only the rank changes, so e3 becomes e6.
    if (ep != "-" && ep.size() == 2)
        ep[1] = ep[1] == '3' ? '6' : '3';
    f += ep + rest;
    // The current record is reused and wiped. That is possible because all that is needed from it
    // is already in the text.
    set_from_fen(f, chess960_mode, state, owner_);
}

namespace {

// Largest move counter a FEN may carry; far beyond any real game, and small
// enough that the ply arithmetic cannot overflow.
constexpr long MaxFenCounter = 100000;

bool is_counter(const std::string& field) {
    // Six characters are enough for 100000, and the limit keeps stol from ever meeting a number
    // out of its range.
    if (field.empty() || field.size() > 6)
        return false;
    for (char ch : field)
        if (ch < '0' || ch > '9')
            return false;
    return std::stol(field) <= MaxFenCounter;
}

// Checks the fields of a FEN: a board of 8 ranks of 8 squares, the side to
// move, then optionally castling, en passant and the two move counters.
// Returns null when the text has that shape, else the reason.
const char* fen_field_error(const std::string& fen) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < fen.size()) {
        while (i < fen.size() && std::isspace(static_cast<unsigned char>(fen[i])))
            ++i;
        size_t start = i;
        while (i < fen.size() && !std::isspace(static_cast<unsigned char>(fen[i])))
            ++i;
        if (i > start)
            fields.emplace_back(fen, start, i - start);
    }
    if (fields.empty())
        return "the board is missing";

    const std::string_view pieces("PNBRQKpnbrqk");
    int ranks = 1, squares = 0;
    for (char ch : fields[0]) {
        if (ch == '/') {
            // A '/' closes a rank, so the count is checked here; the last rank has no '/' after it
            // and is checked after the loop. For the same reason the number of ranks starts at 1.
            if (squares != 8)
                return "a rank does not have 8 squares";
            ++ranks;
            squares = 0;
        } else if (ch >= '1' && ch <= '8')
            squares += ch - '0';
        else if (pieces.find(ch) != std::string_view::npos)
            ++squares;
        else
            return "the board holds a character that is no piece, digit or '/'";
        if (squares > 8)
            return "a rank does not have 8 squares";
    }
    if (squares != 8)
        return "a rank does not have 8 squares";
    if (ranks != 8)
        return "the board does not have 8 ranks";

    if (fields.size() < 2)
        return "the side to move is missing";
    if (fields[1] != "w" && fields[1] != "b")
        return "the side to move is neither w nor b";
    if (fields.size() > 2) {
        const std::string& castling = fields[2];
        bool letters = castling.size() <= 4;
        // '-' is not among the letters, so a lone "-" is accepted by the comparison below, while a
        // mixture such as "K-" is refused.
        for (char ch : castling)
            letters &= std::string_view("KQkqABCDEFGHabcdefgh").find(ch) != std::string_view::npos;
        if (castling != "-" && !letters)
            return "the castling field is neither - nor castling letters";
    }
    if (fields.size() > 3) {
        const std::string& ep = fields[3];
        bool square = ep.size() == 2 && ep[0] >= 'a' && ep[0] <= 'h' && (ep[1] == '3' || ep[1] == '6');
        if (ep != "-" && !square)
            return "the en passant field is neither - nor a square on the third or sixth rank";
    }
    if (fields.size() > 4 && !is_counter(fields[4]))
        return "the halfmove clock is not a number from 0 to 100000";
    if (fields.size() > 5 && !is_counter(fields[5]))
        return "the fullmove number is not a number from 0 to 100000";
    if (fields.size() > 6)
        return "text follows the move counters";
    return nullptr;
}

}  // namespace

// Checks run from cheap to costly: the shape of the text, the piece counts, then a real setup for
// castling and check. The first failure ends it and is written to reason, which may be null.
bool fen_is_playable(const std::string& fen, bool chess960, std::string* reason) {
    auto fail = [&](const char* why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (const char* error = fen_field_error(fen))
        return fail(error);

    // Placement, checked on the text because setup ignores what does not fit.
    const std::string_view chars(PieceChars);
    // Indexed by piece code; the slot at colour * 8 holds the total number of pieces of that
    // colour.
    int counts[PieceSlots] = {};
    bool occupied[64] = {};
    int cursor = SqA8;
    size_t i = 0;
    for (; i < fen.size() && !std::isspace(static_cast<unsigned char>(fen[i])); ++i) {
        char ch = fen[i];
        size_t idx;
        if (ch >= '0' && ch <= '9') {
            cursor += ch - '0';
        } else if (ch == '/') {
            cursor -= 16;
        } else if ((idx = chars.find(ch)) != std::string_view::npos) {
            if (cursor < 0 || cursor > 63 || occupied[cursor])
                return fail("piece placement runs off the board");
            occupied[cursor] = true;
            Piece pc = Piece(idx);
            if (type_of(pc) == Pawn && (rank_of(cursor) == Rank1 || rank_of(cursor) == Rank8))
                return fail("pawn on the first or last rank");
            ++counts[pc];
            ++counts[color_of(pc) * 8];
            ++cursor;
        }
        if (cursor < -1000 || cursor > 1000)
            return fail("piece placement runs off the board");
    }
    for (Color c : {White, Black}) {
        if (counts[make_piece(c, King)] != 1)
            return fail("each side needs exactly one king");
        if (counts[c * 8] > 16)
            return fail("more than 16 pieces of one colour");
        // Pieces beyond the starting set can only come from promotions, each of which uses up a
        // pawn. Three queens and three knights make 2 + 1 = 3 extra pieces, which leaves room for
        // at most 5 pawns.
        int extra = 0;
        extra += counts[make_piece(c, Queen)] > 1 ? counts[make_piece(c, Queen)] - 1 : 0;
        for (PieceType pt : {Knight, Bishop, Rook})
            extra += counts[make_piece(c, pt)] > 2 ? counts[make_piece(c, pt)] - 2 : 0;
        if (counts[make_piece(c, Pawn)] + extra > 8)
            return fail("too many pieces of one kind");
    }

    PositionState st;
    Position pos;
    // Done only after the counts have passed, so both king squares looked up below are real.
    pos.set_from_fen(fen, chess960, &st, nullptr);

    // Castling letters: each must name a rook of its colour beside a king on the first rank.
    size_t j = i + (i < fen.size() ? 1 : 0);
    if (j < fen.size())
        ++j;
    if (j < fen.size())
        ++j;
    for (; j < fen.size() && !std::isspace(static_cast<unsigned char>(fen[j])); ++j) {
        char ch = fen[j];
        if (ch == '-')
            continue;
        Color c = std::islower(static_cast<unsigned char>(ch)) ? Black : White;
        char u = char(std::toupper(static_cast<unsigned char>(ch)));
        if (u != 'K' && u != 'Q' && (u < 'A' || u > 'H'))
            continue;
        // A right that names a real rook but belongs to Chess960 only does not fail here, even
        // when chess960 is false; set_from_fen merely leaves it out.
        if (castling_rook_for(pos, c, u) == NoSquare || !castling_king_ok(pos, c))
            return fail("castling right without its rook");
    }

    Color them = opponent(pos.side_to_move());
    // If the side to move already attacks the other king, it could capture it, which no legal game
    // allows.
    if (pos.attackers_of(pos.king_square(them)) & pos.pieces(pos.side_to_move()))
        return fail("the side not to move is in check");
    return true;
}

// Reads the FEN under both rules and returns the rights only the Chess960 reading keeps, as file
// letters. With a white king on f1 and a rook on h1, "K" gives "H"; an empty result means nothing
// was dropped.
std::string castling_dropped_in_standard(const std::string& fen) {
    PositionState st960, st;
    Position pos960, pos;
    pos960.set_from_fen(fen, true, &st960, nullptr);
    pos.set_from_fen(fen, false, &st, nullptr);
    std::string letters;
    for (int cr : {WhiteKingSide, WhiteQueenSide, BlackKingSide, BlackQueenSide})
        if (pos960.can_castle(cr) && !pos.can_castle(cr))
            letters += char((cr & WhiteCastling ? 'A' : 'a') + file_of(pos960.castling_rook(cr)));
    return letters;
}

}  // namespace orvane::board
