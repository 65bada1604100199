// Usage: datastats FILE ...
//
// Counts what record files hold, one tab-separated line per file and one for
// all of them together: records, games, distinct positions, the bytes of a
// partial record at the end (an interrupted write) and the records that do
// not decode to a sound position. Games are counted where the ply does not
// rise from one record to the next (a game's records are written in ply
// order and the next game starts again after its random plies). Positions
// are the same when their pieces, side to move, castling rights and en
// passant square are (the clocks, scores and results aside); they are told
// apart by a 64-bit hash, so two positions in billions may count as one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/network/datagen/record.h"
#include "tools/network/splitmix.h"

using namespace orvane;
using namespace orvane::tools;

namespace {

bool sound(const uint8_t* b) {
    Record r = decode_record(b);
    int n = __builtin_popcountll(r.occupied);
    if (n < 2 || n > 32 || r.result < -1 || r.result > 1 || r.flags > 31 || r.ep_square > 64)
        return false;
    int kings[2] = {0, 0};
    for (int i = 0; i < 32; ++i) {
        int code = (r.pieces[i / 2] >> (4 * (i % 2))) & 15;
        if (i >= n) {
            if (code != 0)
                return false;
            continue;
        }
        if (code == 0 || code == 7 || code == 8 || code == 15)
            return false;
        if ((code & 7) == 6)
            ++kings[code >> 3];
    }
    return kings[0] == 1 && kings[1] == 1;
}

uint64_t position_hash(const uint8_t* b) {
    uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 24; i += 8) {
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        h = splitmix_mix(h ^ w);
    }
    return splitmix_mix(h ^ (uint64_t(b[24]) | uint64_t(b[25]) << 8));
}

struct Counts {
    uint64_t records = 0, games = 0, distinct = 0, partial = 0, bad = 0;
};

void print(const std::string& name, const Counts& c) {
    std::printf("%s\t%llu\t%llu\t%llu\t%llu\t%llu\n", name.c_str(), (unsigned long long)c.records,
                (unsigned long long)c.games, (unsigned long long)c.distinct, (unsigned long long)c.partial,
                (unsigned long long)c.bad);
}

uint64_t count_distinct(std::vector<uint64_t>& hashes) {
    std::sort(hashes.begin(), hashes.end());
    return uint64_t(std::unique(hashes.begin(), hashes.end()) - hashes.begin());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: datastats FILE ...\n");
        return 2;
    }
    std::printf("file\trecords\tgames\tdistinct\tpartial_bytes\tunsound\n");
    Counts total;
    std::vector<uint64_t> all;
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        FILE* f = std::fopen(argv[i], "rb");
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            ++failed;
            continue;
        }
        Counts c;
        std::vector<uint64_t> hashes;
        static uint8_t buffer[RecordSize * 65536];
        int previous_ply = -1;
        size_t got;
        size_t carry = 0;
        while ((got = std::fread(buffer + carry, 1, sizeof buffer - carry, f)) > 0) {
            size_t have = carry + got, whole = have / RecordSize;
            for (size_t k = 0; k < whole; ++k) {
                const uint8_t* b = buffer + k * RecordSize;
                int ply = b[30] | (b[31] << 8);
                c.games += ply <= previous_ply || previous_ply < 0;
                previous_ply = ply;
                c.bad += !sound(b);
                hashes.push_back(position_hash(b));
            }
            c.records += whole;
            carry = have - whole * RecordSize;
            std::memmove(buffer, buffer + whole * RecordSize, carry);
        }
        std::fclose(f);
        c.partial = carry;
        all.insert(all.end(), hashes.begin(), hashes.end());
        c.distinct = count_distinct(hashes);
        print(argv[i], c);
        total.records += c.records;
        total.games += c.games;
        total.partial += c.partial;
        total.bad += c.bad;
    }
    total.distinct = count_distinct(all);
    print("total", total);
    return failed ? 1 : 0;
}
