// Usage: record_openings RECORDS COUNT OUT.epd [SEED]
//
// Draws balanced early positions from a datagen record file as EPD match
// openings: positions of plies 10 to 13 (just after the random opening plies)
// whose search score is within +-50 internal units, each position once,
// shuffled by SEED (default 5); the first COUNT are written. With 1000 such
// openings a match at fixed nodes plays 2000 different games.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/network/datagen/record.h"

using namespace orvane;
using namespace orvane::tools;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: record_openings RECORDS COUNT OUT.epd [SEED]\n");
        return 1;
    }
    const size_t count = size_t(std::max(0, std::atoi(argv[2])));
    const uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 5;
    std::vector<Record> records;
    if (!read_records(argv[1], records)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> picked;
    std::set<std::string> seen;
    for (const Record& r : records) {
        if (r.ply < 10 || r.ply > 13 || std::abs(int(r.score)) > 50)
            continue;
        std::string fen = record_fen(r);
        // The same position reached by another move order counts once.
        if (seen.insert(fen.substr(0, fen.rfind(' ', fen.rfind(' ') - 1))).second)
            picked.push_back(fen);
    }
    std::mt19937_64 rng(seed);
    std::shuffle(picked.begin(), picked.end(), rng);
    picked.resize(std::min(count, picked.size()));
    FILE* out = std::fopen(argv[3], "w");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    for (const std::string& fen : picked)
        std::fprintf(out, "%s\n", fen.c_str());
    std::fclose(out);
    std::printf("%zu candidates, %zu written to %s\n", seen.size(), picked.size(), argv[3]);
    return 0;
}
