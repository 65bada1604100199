// The wide network format: piece-square inputs by king bucket, one wide first layer, an output per material bucket.
#pragma once

#include <cstdint>
#include <istream>

#include "board/types.h"

namespace orvane::nnue {

// Inputs per perspective: 12 pieces (kings included) x 64 squares, repeated
// for each region of the own king; the board is mirrored left to right so
// that the own king always stands on files a-d.
constexpr int WidePieceSquares = 12 * 64;
constexpr int KingBuckets = 4;
constexpr int WideFeatureCount = KingBuckets * WidePieceSquares;
constexpr int WideDimensions = 512;  // first-layer sums per perspective
constexpr int WideMaxActive = 32;    // every piece of the board, kings included
constexpr int MaterialBuckets = 8;   // one output per range of the piece count

// Integer scales: first-layer values are the float model's times
// WideActivationMax, where the squared clipped activation saturates; output
// weights are times WideWeightScale; the output times WideOutputScale / (
// WideActivationMax x WideWeightScale) is internal units.
constexpr int WideActivationMax = 255;
constexpr int WideWeightScale = 64;
constexpr int WideOutputScale = 400;

// Told apart from the HalfKP format by its first word; the hash of the file
// is that of its two parts combined, as in the HalfKP format.
constexpr uint32_t WideFileVersion = 0x4F570001;
constexpr uint32_t WideFirstLayerHash = 0x6B1D4A27;
constexpr uint32_t WideOutputHash = 0x1C93E5F1;
constexpr uint32_t WideFileHash = WideFirstLayerHash ^ WideOutputHash;
constexpr const char* WideDescription =
    "Features=KingBuckets(4,mirrored)[3072->512x2],Network=SquaredClippedReLU[1024]->1 of 8 by piece count";

// The parameters: first-layer biases and the weights of each feature,
// feature by feature; output weights per material bucket, the side to
// move's 512 first, then its opponent's; output biases.
struct WideNetwork {
    alignas(64) int16_t biases[WideDimensions];
    alignas(64) int16_t weights[WideFeatureCount * WideDimensions];
    alignas(64) int8_t output_weights[MaterialBuckets][2 * WideDimensions];
    alignas(64) int32_t output_biases[MaterialBuckets];
    // The output weights sign-extended to int16 once at load for the vector code.
    alignas(64) int16_t output_weights_wide[MaterialBuckets][2 * WideDimensions];
};

// Material bucket of a position with `pieces` pieces on the board (kings included).
inline int material_bucket(int pieces) {
    int b = (pieces - 2) / 4;
    return b < 0 ? 0 : b > MaterialBuckets - 1 ? MaterialBuckets - 1 : b;
}

// Whether a king on `king` (seen from its own side) has the board mirrored
// left to right: on files e-h.
inline bool wide_mirrored(Square king) { return (king & 7) >= 4; }

// Slot of perspective `p` with its king on `king`: twice the king bucket,
// plus one when mirrored. The slot selects the feature rows in use, so a
// king move that keeps it is an incremental update.
inline int wide_king_slot(Color p, Square king) {
    Square own = p == White ? king : Square(king ^ 56);
    bool mirror = wide_mirrored(own);
    Square s = mirror ? Square(own ^ 7) : own;
    // Regions seen from the own side, files a-d: the back rank's corner (a1,
    // b1), the rest of the back rank, the second rank, everything from the
    // third rank up (where kings stand mostly in endgames).
    int bucket = s >= 16 ? 3 : s >= 8 ? 2 : (s & 7) >= 2 ? 1 : 0;
    return 2 * bucket + (mirror ? 1 : 0);
}
constexpr int WideKingSlots = 2 * KingBuckets;

// Feature of piece `pc` on `s` for perspective `p`, whose king slot is `slot`.
inline int wide_feature_index(Color p, int slot, Piece pc, Square s) {
    int flip = (p == White ? 0 : 56) ^ (slot & 1 ? 7 : 0);
    int side = color_of(pc) == p ? 0 : 1;
    return (slot >> 1) * WidePieceSquares + side * 384 + (type_of(pc) - 1) * 64 + (s ^ flip);
}

// Sign-extends the output weights into their int16 copy; the loader calls it,
// and so must code that writes the int8 weights directly.
void widen_output_weights(WideNetwork& net);

// Reads the rest of a wide network file after its version word; false on a
// wrong hash, a short read or anything after the end.
bool read_wide_network(std::istream& in, WideNetwork& net);

}  // namespace orvane::nnue
