// Fixed index tables of the Syzygy position encoding: king pairs, triangles, binomials and pawn placements.
#include "tablebases/encoding.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace orvane::tablebases {

// Builds the number tables that turn king, piece and pawn squares into parts of a table index.
// init_encoding_tables fills them in an order that matters: the king pairs read TriangleIndex, and
// the leading pawn sums read Choose and PawnSquareIndex. Until it has run the arrays hold only
// zeros, so init_tablebases calls it before it registers tables for position_index to use.
int BelowDiagonalIndex[64];
int TriangleIndex[64];
int KingPairIndex[10][64];
uint64_t Choose[6][64];
int PawnSquareIndex[64];
uint64_t LeadPawnIndex[6][64];
uint64_t LeadPawnGroupSize[6][4];

namespace {

bool kings_touch(Square a, Square b) {
    return std::abs(file_of(a) - file_of(b)) <= 1 && std::abs(rank_of(a) - rank_of(b)) <= 1;
}

}  // namespace

void init_encoding_tables() {
    int code = 0;
    for (Square s = 0; s < 64; ++s)
        BelowDiagonalIndex[s] = diagonal_offset(s) < 0 ? code++ : 0;

    code = 0;
    for (Square s = 0; s < 64; ++s)
        TriangleIndex[s] = 0;
    // Squares off the diagonal get the low numbers because leading_group_index gives those six a
    // block of 6 * 63 * 62 codes and places the diagonal cases after it.
    for (Square s = 0; s <= 27; ++s)  // up to d4
        if (diagonal_offset(s) < 0 && file_of(s) <= 3)
            TriangleIndex[s] = code++;
    for (Square s = 0; s <= 27; ++s)
        if (diagonal_offset(s) == 0 && file_of(s) <= 3)
            TriangleIndex[s] = code++;

    // King pairs: the first king in the triangle; pairs with both kings on the
    // diagonal get the last codes.
    for (auto& row : KingPairIndex)
        for (int& v : row)
            v = 0;
    std::vector<std::pair<int, Square>> both_on_diagonal;
    code = 0;
    for (int idx = 0; idx < 10; ++idx)
        for (Square s1 = 0; s1 <= 27; ++s1) {
            bool in_triangle = file_of(s1) <= 3 && diagonal_offset(s1) <= 0;
            if (!in_triangle || TriangleIndex[s1] != idx || (idx == 0 && s1 != SqB1))
                continue;
            for (Square s2 = 0; s2 < 64; ++s2) {
                if (kings_touch(s1, s2))
                    continue;
                // With the first king on the diagonal, a reflection brings the second one below
                // it, so squares above need no code.
                if (diagonal_offset(s1) == 0 && diagonal_offset(s2) > 0)
                    continue;
                if (diagonal_offset(s1) == 0 && diagonal_offset(s2) == 0)
                    both_on_diagonal.emplace_back(idx, s2);
                else
                    KingPairIndex[idx][s2] = code++;
            }
        }
    for (auto [idx, s2] : both_on_diagonal)
        KingPairIndex[idx][s2] = code++;

    for (auto& row : Choose)
        for (uint64_t& v : row)
            v = 0;
    // Pascal's rule: Choose[2][4] = 3 + 3 = 6. Entries with k > n stay 0, which the lowest
    // placements of a group rely on.
    Choose[0][0] = 1;
    for (int n = 1; n < 64; ++n)
        for (int k = 0; k < 6 && k <= n; ++k)
            Choose[k][n] = (k > 0 ? Choose[k - 1][n - 1] : 0) + (k < n ? Choose[k][n - 1] : 0);

    for (Square s = 0; s < 64; ++s)
        PawnSquareIndex[s] = 0;
    int available = 47;
    for (File f = 0; f < 4; ++f)
        for (Rank r = Rank2; r <= Rank7; ++r) {
            Square s = make_square(f, r);
            PawnSquareIndex[s] = available--;
            PawnSquareIndex[s ^ 7] = available--;
        }

    for (auto& row : LeadPawnIndex)
        for (uint64_t& v : row)
            v = 0;
    for (int n = 1; n <= 5; ++n)
        for (File f = 0; f < 4; ++f) {
            uint64_t idx = 0;
            for (Rank r = Rank2; r <= Rank7; ++r) {
                Square s = make_square(f, r);
                LeadPawnIndex[n][s] = idx;
                // The other n - 1 pawns stand on squares of lower PawnSquareIndex, so this many
                // placements share the leading square. For n = 2, a2 starts at 0, a3 at 47 and a4
                // at 92.
                idx += Choose[n - 1][PawnSquareIndex[s]];
            }
            LeadPawnGroupSize[n][f] = idx;
        }
}

}  // namespace orvane::tablebases
