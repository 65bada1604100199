// The board: piece placement, side to move, per-ply records, hash keys, FEN, make/unmake and queries.
#include "board/position.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/movegen.h"

namespace orvane::board {

Key PieceSquareKey[PieceSlots][64];
Key EnPassantKey[8];
Key CastlingKey[CastlingSlots];
Key SideKey;
Key NoPawnsKey;
Key CycleKeys[8192];
Move CycleMoves[8192];

namespace {

constexpr Piece KeyedPieces[12] = {WhitePawn, WhiteKnight, WhiteBishop, WhiteRook, WhiteQueen, WhiteKing,
                                   BlackPawn, BlackKnight, BlackBishop, BlackRook, BlackQueen, BlackKing};

// Pieces of one code the piece list can hold (one slot stays NoSquare).
constexpr int MaxPiecesOfCode = 15;

// Rook square named by a castling letter (already upper-cased) for colour c,
// or NoSquare when the letter is not a castling letter or no rook of c
// stands where it points.
Square castling_rook_for(const Position& pos, Color c, char u) {
    Piece rook = make_piece(c, Rook);
    if (u == 'K') {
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
    return pos.piece_count[king] == 1 && relative_rank_of(c, pos.king_square(c)) == Rank1;
}

// Reads a decimal integer after optional whitespace; 0 when missing.
int read_number(const std::string& text, size_t& i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (value < 100000000)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    return int(negative ? -value : value);
}

}  // namespace

void init_keys() {
    Rng64 rng(1070372);
    for (Piece pc : KeyedPieces)
        for (Square s = 0; s < 64; ++s)
            PieceSquareKey[pc][s] = rng.next();
    for (File f = FileA; f <= FileH; ++f)
        EnPassantKey[f] = rng.next();
    for (int cr = 0; cr < CastlingSlots; ++cr)
        CastlingKey[cr] = rng.next();
    SideKey = rng.next();
    NoPawnsKey = rng.next();

    std::memset(CycleKeys, 0, sizeof(CycleKeys));
    std::memset(CycleMoves, 0, sizeof(CycleMoves));
    for (Piece pc : KeyedPieces) {
        if (type_of(pc) == Pawn)
            continue;
        for (Square s1 = 0; s1 < 64; ++s1)
            for (Square s2 = s1 + 1; s2 < 64; ++s2) {
                if (!(attacks_of(type_of(pc), s1, 0) & SquareMask[s2]))
                    continue;
                Move move = make_move(s1, s2);
                Key k = PieceSquareKey[pc][s1] ^ PieceSquareKey[pc][s2] ^ SideKey;
                int i = cycle_h1(k);
                while (true) {
                    std::swap(CycleKeys[i], k);
                    std::swap(CycleMoves[i], move);
                    if (move == NoMove)
                        break;
                    i = i == cycle_h1(k) ? cycle_h2(k) : cycle_h1(k);
                }
            }
    }
}

std::string square_text(Square s) {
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
    return write_placement([pieces](Square s) { return pieces[s] == NoPiece ? '\0' : PieceChars[pieces[s]]; });
}

// ---------------------------------------------------------------------------
// Board updates

// Packed scores add modulo 2^32 (each half is read back as 16 bits); a board
// set up from arbitrary text may hold dozens of queens, whose sum must not be
// a signed overflow.
namespace {
Score wrapping_add(Score a, Score b) { return Score(unsigned(a) + unsigned(b)); }
}  // namespace

void Position::put_piece(Piece pc, Square s) {
    Bitboard b = SquareMask[s];
    board[s] = pc;
    type_sets[AllPieces] |= b;
    type_sets[type_of(pc)] |= b;
    color_sets[color_of(pc)] |= b;
    list_index[s] = piece_count[pc];
    piece_list[pc][piece_count[pc]++] = s;
    piece_count[color_of(pc) * 8]++;
    psq_score_ = wrapping_add(psq_score_, psq[pc][s]);
}

void Position::remove_piece(Square s) {
    Piece pc = board[s];
    Bitboard b = SquareMask[s];
    type_sets[AllPieces] ^= b;
    type_sets[type_of(pc)] ^= b;
    color_sets[color_of(pc)] ^= b;
    Square last = piece_list[pc][--piece_count[pc]];
    list_index[last] = list_index[s];
    piece_list[pc][list_index[last]] = last;
    piece_list[pc][piece_count[pc]] = NoSquare;
    piece_count[color_of(pc) * 8]--;
    psq_score_ = wrapping_add(psq_score_, -psq[pc][s]);
}

void Position::move_piece(Square from, Square to) {
    Piece pc = board[from];
    Bitboard b = SquareMask[from] | SquareMask[to];
    type_sets[AllPieces] ^= b;
    type_sets[type_of(pc)] ^= b;
    color_sets[color_of(pc)] ^= b;
    board[from] = NoPiece;
    board[to] = pc;
    list_index[to] = list_index[from];
    piece_list[pc][list_index[to]] = to;
    psq_score_ = wrapping_add(psq_score_, psq[pc][to] - psq[pc][from]);
}

// ---------------------------------------------------------------------------
// Setup

Position& Position::set_from_fen(const std::string& fen, bool chess960, PositionState* record, PositionOwner* owner) {
    const bool keep_record_changes = record_changes;
    std::memset(static_cast<void*>(this), 0, sizeof(Position));
    std::memset(static_cast<void*>(record), 0, sizeof(PositionState));
    record_changes = keep_record_changes;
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
            ++cursor;
        }
        if (cursor < -1000)
            cursor = -1000;
        if (cursor > 1000)
            cursor = 1000;
    }

    // 2. Side to move and the separator.
    side_to_move_ = Black;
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
        if (r != NoSquare && castling_king_ok(*this, c))
            add_castling_right(c, r);
    }
    if (i < n)
        ++i;

    // 4. En passant square, kept only if a capture onto it is possible.
    state->ep_square = NoSquare;
    if (i < n) {
        char col = fen[i++];
        if (col >= 'a' && col <= 'h' && i < n) {
            char row = fen[i++];
            Color us = side_to_move_, them = opponent(us);
            if ((row == '6' && us == White) || (row == '3' && us == Black)) {
                Square e = make_square(col - 'a', row - '1');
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
    game_ply_ = 2 * (fullmove - 1) > 0 ? 2 * (fullmove - 1) : 0;
    game_ply_ += side_to_move_ == Black;

    owner_ = owner;
    chess960_mode = chess960;
    init_record();
    return *this;
}

void Position::add_castling_right(Color c, Square rook) {
    Square k = king_square(c);
    int cr = k < rook ? king_side_right(c) : queen_side_right(c);
    state->castling_rights |= cr;
    castling_mask[k] |= cr;
    castling_mask[rook] |= cr;
    castling_rook_[cr] = rook;
    Square kt = relative_square(c, cr & KingSide ? SqG1 : SqC1);
    Square rt = relative_square(c, cr & KingSide ? SqF1 : SqD1);
    castling_path[cr] =
        (between(rook, rt) | between(k, kt) | SquareMask[rt] | SquareMask[kt]) & ~(SquareMask[k] | SquareMask[rook]);
}

void Position::compute_check_info() {
    PositionState* st = state;
    Square wk = king_square(White), bk = king_square(Black);
    if (wk == NoSquare || bk == NoSquare) {
        // Only reachable for text that fen_is_playable rejects.
        std::memset(st->king_blockers, 0, sizeof(st->king_blockers));
        std::memset(st->pinning_sliders, 0, sizeof(st->pinning_sliders));
        std::memset(st->checking_squares, 0, sizeof(st->checking_squares));
        return;
    }
    PinInfo w = pin_blockers(pieces(Black), wk);
    st->king_blockers[White] = w.blockers;
    st->pinning_sliders[Black] = w.pinners;
    PinInfo b = pin_blockers(pieces(White), bk);
    st->king_blockers[Black] = b.blockers;
    st->pinning_sliders[White] = b.pinners;

    Color them = opponent(side_to_move_);
    Square q = king_square(them);
    st->checking_squares[Pawn] = PawnAttackTable[them][q];
    st->checking_squares[Knight] = StepAttacks[Knight][q];
    st->checking_squares[Bishop] = bishop_attacks(q, pieces());
    st->checking_squares[Rook] = rook_attacks(q, pieces());
    st->checking_squares[Queen] = st->checking_squares[Bishop] | st->checking_squares[Rook];
    st->checking_squares[King] = 0;
}

void Position::init_record() {
    PositionState* st = state;
    st->key = 0;
    st->material_key = 0;
    st->pawn_key = NoPawnsKey;
    st->non_pawn_material[White] = st->non_pawn_material[Black] = 0;
    Square k = king_square(side_to_move_);
    st->checkers = k == NoSquare ? 0 : attackers_of(k) & pieces(opponent(side_to_move_));
    compute_check_info();

    for (Square s = 0; s < 64; ++s) {
        Piece pc = board[s];
        if (pc == NoPiece)
            continue;
        st->key ^= PieceSquareKey[pc][s];
        if (type_of(pc) == Pawn)
            st->pawn_key ^= PieceSquareKey[pc][s];
        else if (type_of(pc) != King)
            st->non_pawn_material[color_of(pc)] += MaterialValue[MgPhase][pc];
    }
    if (st->ep_square != NoSquare)
        st->key ^= EnPassantKey[file_of(st->ep_square)];
    if (side_to_move_ == Black)
        st->key ^= SideKey;
    st->key ^= CastlingKey[st->castling_rights];
    for (Piece pc : KeyedPieces)
        for (int n = 0; n < piece_count[pc]; ++n)
            st->material_key ^= PieceSquareKey[pc][n];
}

Position& Position::set_from_code(const std::string& code, Color c, PositionState* record) {
    size_t second_king = code.find('K', 1);
    std::string weak = second_king == std::string::npos ? std::string() : code.substr(second_king);
    size_t strong_end = std::min(code.find('v'), second_king);
    std::string strong = code.substr(0, std::min(strong_end, code.size()));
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
    const int rights[4] = {WhiteKingSide, WhiteQueenSide, BlackKingSide, BlackQueenSide};
    const char letters[4] = {'K', 'Q', 'k', 'q'};
    bool any = false;
    for (int j = 0; j < 4; ++j) {
        if (!can_castle(rights[j]))
            continue;
        any = true;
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
    for (int d = 0; d < 16; ++d)
        hex[d] = "0123456789ABCDEF"[(state->key >> (60 - 4 * d)) & 15];
    hex[16] = '\0';
    text += "\nKey: ";
    text += hex;
    text += "\nCheckers: ";
    for (Bitboard b = state->checkers; b;) {
        text += square_text(pop_lsb(b));
        text += ' ';
    }
    return text;
}

// ---------------------------------------------------------------------------
// Make and unmake

void Position::apply_move(Move m, PositionState& ns, bool gives_check) {
    // Only the owning thread writes its counter: a relaxed load and store keep
    // the pool's concurrent reads race-free without a locked instruction.
    if (owner_)
        owner_->nodes_count.store(owner_->nodes_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    std::memcpy(static_cast<void*>(&ns), state, offsetof(PositionState, key));
    ns.prior = state;
    Key k = state->key ^ SideKey;
    state = &ns;

    ++game_ply_;
    ++ns.halfmove_clock;
    ++ns.null_distance;
    ns.accumulator.computed = false;
    PieceChangeList& dp = ns.changed_pieces;
    dp.count = 1;
    const bool net = record_changes;

    Color us = side_to_move_, them = opponent(us);
    Square from = move_from(m), to = move_to(m);
    MoveKind kind = move_kind(m);
    Piece pc = board[from];
    Piece captured = kind == EnPassantMove ? make_piece(them, Pawn) : board[to];

    if (kind == CastlingMove) {
        bool king_side = to > from;
        Square kt = relative_square(us, king_side ? SqG1 : SqC1);
        Square rt = relative_square(us, king_side ? SqF1 : SqD1);
        Piece rook = make_piece(us, Rook);
        if (net) {
            dp.count = 2;
            dp.piece[0] = pc, dp.from[0] = from, dp.to[0] = kt;
            dp.piece[1] = rook, dp.from[1] = to, dp.to[1] = rt;
        }
        remove_piece(from);
        remove_piece(to);
        board[from] = board[to] = NoPiece;
        put_piece(pc, kt);
        put_piece(rook, rt);
        k ^= PieceSquareKey[rook][to] ^ PieceSquareKey[rook][rt];
        captured = NoPiece;
        to = kt;
    }

    if (captured != NoPiece) {
        Square cs = kind == EnPassantMove ? to - pawn_push(us) : to;
        if (type_of(captured) == Pawn)
            ns.pawn_key ^= PieceSquareKey[captured][cs];
        else
            ns.non_pawn_material[them] -= MaterialValue[MgPhase][captured];
        if (net) {
            dp.count = 2;
            dp.piece[1] = captured, dp.from[1] = cs, dp.to[1] = NoSquare;
        }
        remove_piece(cs);
        if (kind == EnPassantMove)
            board[cs] = NoPiece;
        k ^= PieceSquareKey[captured][cs];
        ns.material_key ^= PieceSquareKey[captured][piece_count[captured]];
        if (owner_ && owner_->material_records)
            __builtin_prefetch(owner_->material_records +
                               (ns.material_key & owner_->material_mask) * owner_->material_record_bytes);
        ns.halfmove_clock = 0;
    }

    k ^= PieceSquareKey[pc][from] ^ PieceSquareKey[pc][to];

    if (ns.ep_square != NoSquare) {
        k ^= EnPassantKey[file_of(ns.ep_square)];
        ns.ep_square = NoSquare;
    }

    if (ns.castling_rights) {
        int x = castling_mask[from] | castling_mask[to];
        if (x) {
            k ^= CastlingKey[ns.castling_rights];
            ns.castling_rights &= ~x;
            k ^= CastlingKey[ns.castling_rights];
        }
    }

    if (kind != CastlingMove) {
        if (net)
            dp.piece[0] = pc, dp.from[0] = from, dp.to[0] = to;
        move_piece(from, to);
    }

    if (type_of(pc) == Pawn) {
        if ((to ^ from) == 16 && (PawnAttackTable[us][to - pawn_push(us)] & pieces(them, Pawn))) {
            ns.ep_square = to - pawn_push(us);
            k ^= EnPassantKey[file_of(ns.ep_square)];
        } else if (kind == PromotionMove) {
            Piece p = make_piece(us, promoted_type(m));
            remove_piece(to);
            put_piece(p, to);
            if (net) {
                dp.to[0] = NoSquare;
                dp.piece[dp.count] = p, dp.from[dp.count] = NoSquare, dp.to[dp.count] = to;
                ++dp.count;
            }
            k ^= PieceSquareKey[pc][to] ^ PieceSquareKey[p][to];
            ns.pawn_key ^= PieceSquareKey[pc][to];
            ns.material_key ^= PieceSquareKey[p][piece_count[p] - 1] ^ PieceSquareKey[pc][piece_count[pc]];
            ns.non_pawn_material[us] += MaterialValue[MgPhase][p];
        }
        ns.pawn_key ^= PieceSquareKey[pc][from] ^ PieceSquareKey[pc][to];
        ns.halfmove_clock = 0;
    }

    ns.captured = captured;
    ns.key = k;
    ns.checkers = gives_check ? attackers_of(king_square(them)) & pieces(us) : 0;
    side_to_move_ = them;
    compute_check_info();

    ns.repeat_distance = 0;
    int e = ns.halfmove_clock < ns.null_distance ? ns.halfmove_clock : ns.null_distance;
    if (e >= 4) {
        const PositionState* p = ns.prior->prior;
        for (int i = 4; i <= e; i += 2) {
            p = p->prior->prior;
            if (p->key == ns.key) {
                ns.repeat_distance = p->repeat_distance ? -i : i;
                break;
            }
        }
    }
}

void Position::retract_move(Move m) {
    Color us = opponent(side_to_move_);
    side_to_move_ = us;
    Square from = move_from(m), to = move_to(m);
    MoveKind kind = move_kind(m);

    if (kind == CastlingMove) {
        bool king_side = to > from;
        Square kt = relative_square(us, king_side ? SqG1 : SqC1);
        Square rt = relative_square(us, king_side ? SqF1 : SqD1);
        remove_piece(kt);
        remove_piece(rt);
        board[kt] = board[rt] = NoPiece;
        put_piece(make_piece(us, King), from);
        put_piece(make_piece(us, Rook), to);
    } else {
        if (kind == PromotionMove) {
            remove_piece(to);
            put_piece(make_piece(us, Pawn), to);
        }
        move_piece(to, from);
        Piece captured = state->captured;
        if (captured != NoPiece)
            put_piece(captured, kind == EnPassantMove ? to - pawn_push(us) : to);
    }
    state = state->prior;
    --game_ply_;
}

void Position::apply_null_move(PositionState& ns) {
    if (record_changes)
        std::memcpy(static_cast<void*>(&ns), state, sizeof(PositionState));
    else
        std::memcpy(static_cast<void*>(&ns), state, offsetof(PositionState, accumulator));
    ns.prior = state;
    ns.changed_pieces.count = 0;
    state = &ns;
    if (ns.ep_square != NoSquare) {
        ns.key ^= EnPassantKey[file_of(ns.ep_square)];
        ns.ep_square = NoSquare;
    }
    ns.key ^= SideKey;
    ++ns.halfmove_clock;
    ns.null_distance = 0;
    side_to_move_ = opponent(side_to_move_);
    compute_check_info();
    ns.repeat_distance = 0;
}

void Position::retract_null_move() {
    state = state->prior;
    side_to_move_ = opponent(side_to_move_);
}

// ---------------------------------------------------------------------------
// Attacks and pins

PinInfo Position::pin_blockers(Bitboard sliders, Square s) const {
    PinInfo result{0, 0};
    Bitboard snipers = sliders & ((StepAttacks[Rook][s] & type_pieces(Rook, Queen)) |
                                  (StepAttacks[Bishop][s] & type_pieces(Bishop, Queen)));
    Bitboard occupancy = pieces() ^ snipers;
    Bitboard own = color_sets[color_of(board[s])];
    while (snipers) {
        Square p = pop_lsb(snipers);
        Bitboard b = between(s, p) & occupancy;
        if (b && !more_than_one(b)) {
            result.blockers |= b;
            if (b & own)
                result.pinners |= SquareMask[p];
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Queries

bool Position::is_pseudo_legal(Move m) const {
    Color us = side_to_move_;
    Square from = move_from(m), to = move_to(m);
    if (move_kind(m) != NormalMove)
        return LegalMoveList(*this).contains(m);
    if ((m >> 12) & 3)
        return false;
    Piece pc = board[from];
    if (pc == NoPiece || color_of(pc) != us)
        return false;
    if (pieces(us) & SquareMask[to])
        return false;

    if (type_of(pc) == Pawn) {
        if ((Rank8BB | Rank1BB) & SquareMask[to])
            return false;
        bool capture = (PawnAttackTable[us][from] & pieces(opponent(us)) & SquareMask[to]) != 0;
        bool single = from + pawn_push(us) == to && empty(to);
        bool dbl = from + 2 * pawn_push(us) == to && relative_rank_of(us, from) == Rank2 && empty(to) &&
                   empty(to - pawn_push(us));
        if (!capture && !single && !dbl)
            return false;
    } else if (!(attacks_of(type_of(pc), from, pieces()) & SquareMask[to])) {
        return false;
    }

    if (state->checkers) {
        if (type_of(pc) != King) {
            if (more_than_one(state->checkers))
                return false;
            if (!((between(lsb(state->checkers), king_square(us)) | state->checkers) & SquareMask[to]))
                return false;
        } else if (attackers_of(to, pieces() ^ SquareMask[from]) & pieces(opponent(us))) {
            return false;
        }
    }
    return true;
}

bool Position::move_gives_check(Move m) const {
    Color us = side_to_move_;
    Square from = move_from(m), to = move_to(m);
    Square k = king_square(opponent(us));

    if (state->checking_squares[type_of(board[from])] & SquareMask[to])
        return true;
    if ((state->king_blockers[opponent(us)] & SquareMask[from]) && !aligned(from, to, k))
        return true;

    switch (move_kind(m)) {
        case NormalMove:
            return false;
        case PromotionMove:
            return (attacks_of(promoted_type(m), to, pieces() ^ SquareMask[from]) & SquareMask[k]) != 0;
        case EnPassantMove: {
            Square c = make_square(file_of(to), rank_of(from));
            Bitboard occ = (pieces() ^ SquareMask[from] ^ SquareMask[c]) | SquareMask[to];
            return (rook_attacks(k, occ) & pieces(us, Rook, Queen)) ||
                   (bishop_attacks(k, occ) & pieces(us, Bishop, Queen));
        }
        default: {
            bool king_side = to > from;
            Square kt = relative_square(us, king_side ? SqG1 : SqC1);
            Square rt = relative_square(us, king_side ? SqF1 : SqD1);
            return (StepAttacks[Rook][rt] & SquareMask[k]) &&
                   (rook_attacks(rt, (pieces() ^ SquareMask[from] ^ SquareMask[to]) | SquareMask[rt] | SquareMask[kt]) &
                    SquareMask[k]);
        }
    }
}

bool Position::exchange_at_least(Move m, Value threshold) const {
    if (move_kind(m) != NormalMove)
        return 0 >= threshold;
    Square from = move_from(m), to = move_to(m);

    int swap = MaterialValue[MgPhase][board[to]] - threshold;
    if (swap < 0)
        return false;
    swap = MaterialValue[MgPhase][board[from]] - swap;
    if (swap <= 0)
        return true;

    Bitboard occ = pieces() ^ SquareMask[from] ^ SquareMask[to];
    Color stm = color_of(board[from]);
    Bitboard attackers = attackers_of(to, occ);
    int res = 1;
    const Bitboard diagonal = type_pieces(Bishop, Queen), straight = type_pieces(Rook, Queen);

    while (true) {
        stm = opponent(stm);
        attackers &= occ;
        Bitboard mine = attackers & pieces(stm);
        if (!mine)
            break;
        if (state->pinning_sliders[opponent(stm)] & occ) {
            mine &= ~state->king_blockers[stm];
            if (!mine)
                break;
        }
        res ^= 1;

        Bitboard bb;
        if ((bb = mine & type_sets[Pawn])) {
            if ((swap = PawnValueMg - swap) < res)
                break;
            occ ^= SquareMask[lsb(bb)];
            attackers |= bishop_attacks(to, occ) & diagonal;
        } else if ((bb = mine & type_sets[Knight])) {
            if ((swap = KnightValueMg - swap) < res)
                break;
            occ ^= SquareMask[lsb(bb)];
        } else if ((bb = mine & type_sets[Bishop])) {
            if ((swap = BishopValueMg - swap) < res)
                break;
            occ ^= SquareMask[lsb(bb)];
            attackers |= bishop_attacks(to, occ) & diagonal;
        } else if ((bb = mine & type_sets[Rook])) {
            if ((swap = RookValueMg - swap) < res)
                break;
            occ ^= SquareMask[lsb(bb)];
            attackers |= rook_attacks(to, occ) & straight;
        } else if ((bb = mine & type_sets[Queen])) {
            if ((swap = QueenValueMg - swap) < res)
                break;
            occ ^= SquareMask[lsb(bb)];
            attackers |= (bishop_attacks(to, occ) & diagonal) | (rook_attacks(to, occ) & straight);
        } else {
            return (attackers & ~pieces(stm)) ? (res ^ 1) != 0 : res != 0;
        }
    }
    return res != 0;
}

Key Position::predicted_key(Move m) const {
    Square from = move_from(m), to = move_to(m);
    Piece pc = board[from];
    Key k = state->key ^ SideKey ^ PieceSquareKey[pc][to] ^ PieceSquareKey[pc][from];
    if (board[to] != NoPiece)
        k ^= PieceSquareKey[board[to]][to];
    return k;
}

bool Position::draw_by_rule(int ply) const {
    if (state->halfmove_clock > 99 && (!in_check() || LegalMoveList(*this).size() != 0))
        return true;
    return state->repeat_distance != 0 && state->repeat_distance < ply;
}

bool Position::upcoming_repetition(int ply) const {
    const PositionState* st = state;
    int e = st->halfmove_clock < st->null_distance ? st->halfmove_clock : st->null_distance;
    if (e < 3)
        return false;
    const PositionState* p = st->prior;
    for (int i = 3; i <= e; i += 2) {
        p = p->prior->prior;
        Key d = st->key ^ p->key;
        int j;
        if (CycleKeys[j = cycle_h1(d)] != d && CycleKeys[j = cycle_h2(d)] != d)
            continue;
        Move mv = CycleMoves[j];
        Square s1 = move_from(mv), s2 = move_to(mv);
        if (between(s1, s2) & pieces())
            continue;
        if (ply > i)
            return true;
        Square s = empty(s1) ? s2 : s1;
        if (color_of(board[s]) != side_to_move_)
            continue;
        if (p->repeat_distance)
            return true;
    }
    return false;
}

bool Position::repeated_since_reset() const {
    const PositionState* st = state;
    int e = st->halfmove_clock < st->null_distance ? st->halfmove_clock : st->null_distance;
    for (int n = e - 3; n > 0 && st; --n, st = st->prior)
        if (st->repeat_distance)
            return true;
    return false;
}

bool Position::king_zone_trapped() const {
    Color us = side_to_move_;
    Bitboard theirs = pieces(opponent(us));
    Bitboard attackers = 0, free = 0;
    Bitboard remaining = StepAttacks[King][king_square(us)];
    while (remaining) {
        Square z = pop_lsb(remaining);
        Bitboard a = attackers_of(z) & theirs;
        if (a) {
            for (Bitboard y = a; y;) {
                Square sq = pop_lsb(y);
                if (!(remaining & SquareMask[sq]) || more_than_one(a))
                    attackers |= SquareMask[sq];
            }
        } else if (!(pieces(us) & SquareMask[z])) {
            free |= SquareMask[z];
        }
    }
    int na = popcount(attackers), nf = popcount(free);
    return (na > 1 && nf <= 1) || (na > 0 && nf == 0);
}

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
        f = rank.append(f);
        start = slash + 1;
    }
    f += side == "w" ? "B " : "W ";
    f += castling + " ";
    for (char& ch : f) {
        unsigned char u = static_cast<unsigned char>(ch);
        ch = std::islower(u) ? char(std::toupper(u)) : char(std::tolower(u));
    }
    if (ep != "-" && ep.size() == 2)
        ep[1] = ep[1] == '3' ? '6' : '3';
    f += ep + rest;
    set_from_fen(f, chess960_mode, state, owner_);
}

// ---------------------------------------------------------------------------
// Validation of outside input

namespace {

// Largest move counter a FEN may carry; far beyond any real game, and small
// enough that the ply arithmetic cannot overflow.
constexpr long MaxFenCounter = 100000;

bool is_counter(const std::string& field) {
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
        int extra = 0;
        extra += counts[make_piece(c, Queen)] > 1 ? counts[make_piece(c, Queen)] - 1 : 0;
        for (PieceType pt : {Knight, Bishop, Rook})
            extra += counts[make_piece(c, pt)] > 2 ? counts[make_piece(c, pt)] - 2 : 0;
        if (counts[make_piece(c, Pawn)] + extra > 8)
            return fail("too many pieces of one kind");
    }

    PositionState st;
    Position pos;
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
        if (castling_rook_for(pos, c, u) == NoSquare || !castling_king_ok(pos, c))
            return fail("castling right without its rook");
    }

    Color them = opponent(pos.side_to_move());
    if (pos.attackers_of(pos.king_square(them)) & pos.pieces(pos.side_to_move()))
        return fail("the side not to move is in check");
    return true;
}

}  // namespace orvane::board
