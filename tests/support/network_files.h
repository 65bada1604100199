// The network files of the repository that tests load by name, beside the one built into the program.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace orvane::test {

// The HalfKP network kept in the repository, so that the HalfKP code stays
// tested whatever format the built-in network has.
inline const std::string HalfKPNetworkFile = std::string(ORVANE_SOURCE_DIR) + "/nnue/thirteenth.nnue";

// The file the build embeds when the repository holds one.
inline const std::string BuiltInNetworkFile = std::string(ORVANE_SOURCE_DIR) + "/nnue/default.nnue";

// The whole file, empty when it cannot be read.
inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orvane::test
