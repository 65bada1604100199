// Network file format, the parameter blocks in memory, loading from disk or the built-in copy, and the verify step.
#include "nnue/network.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <streambuf>
#include <utility>

#include "nnue/file_reading.h"
#include "platform/notice.h"
#include "platform/platform.h"

extern "C" const unsigned char orvane_embedded_network[];
extern "C" const unsigned char orvane_embedded_network_end[];

namespace orvane::nnue {

FirstLayer* first_layer = nullptr;
HiddenLayers* hidden_layers = nullptr;
WideNetwork* wide_network = nullptr;

namespace {

std::string loaded_name = "None";
std::string name_being_loaded;
// What the last init asked for: the network it should have loaded.
bool use_requested = false;
std::string requested_name;

// A change of "Use NNUE" or "EvalFile" made while a search runs. Only the
// flag is read by the search (verify); the rest only by the command thread.
struct PendingInit {
    std::atomic<bool> waiting{false};
    bool use = false;
    std::string eval_file, launch_dir;
};
PendingInit pending;

// Presents the built-in bytes as an input stream without copying them.
struct MemoryBuffer : std::streambuf {
    MemoryBuffer(const unsigned char* data, size_t size) {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }
};

// Blocks that a load reads into; they replace the blocks in use only when the
// whole file was read, so a bad file never touches the network in force. Kept
// after a failed load for the next attempt.
FirstLayer* next_first_layer = nullptr;
HiddenLayers* next_hidden_layers = nullptr;
WideNetwork* next_wide_network = nullptr;

bool allocate_next_blocks() {
    // A fresh first-layer block comes zero-filled; a reading overwrites all of
    // it, so only one kept from a failed load is zeroed again. Not writing
    // the 22 MB twice matters at start-up.
    if (next_first_layer)
        std::memset(static_cast<void*>(next_first_layer), 0, sizeof(FirstLayer));
    else
        next_first_layer = static_cast<FirstLayer*>(platform::alloc_large_pages(sizeof(FirstLayer)));
    if (!next_hidden_layers)
        next_hidden_layers = static_cast<HiddenLayers*>(platform::aligned_block_alloc(64, sizeof(HiddenLayers)));
    if (!next_first_layer || !next_hidden_layers)
        return false;
    std::memset(static_cast<void*>(next_hidden_layers), 0, sizeof(HiddenLayers));
    return true;
}

// The HalfKP parameters after the version word.
bool read_parameters(std::istream& in, FirstLayer& first, HiddenLayers& h) {
    uint32_t hash;
    if (!read_hash_and_description(in, hash) || hash != FileHash)
        return false;

    uint32_t part_hash;
    if (!read_u32(in, part_hash) || part_hash != FirstLayerHash)
        return false;
    if (!read_i16_array(in, first.biases, HalfDimensions) ||
        !read_i16_array(in, first.weights, size_t(FeatureCount) * HalfDimensions))
        return false;

    if (!read_u32(in, part_hash) || part_hash != HiddenLayersHash)
        return false;
    if (!read_i32_array(in, h.biases1, HiddenSize) || !read_i8_array(in, &h.weights1[0][0], sizeof(h.weights1)) ||
        !read_i32_array(in, h.biases2, HiddenSize) || !read_i8_array(in, &h.weights2[0][0], sizeof(h.weights2)) ||
        !read_i32_array(in, &h.output_bias, 1) || !read_i8_array(in, h.output_weights, sizeof(h.output_weights)))
        return false;
    widen_hidden_weights(h);

    // Nothing may follow the last layer.
    return at_end(in);
}

// Largest |w[2k]| + |w[2k+1]| over the rows, the bound of one int16 pair product per unit of input.
template <int In>
int largest_pair(const int8_t (*weights)[In]) {
    int largest = 0;
    for (int i = 0; i < HiddenSize; ++i)
        for (int j = 0; j < In; j += 2)
            largest = std::max(largest, std::abs(int(weights[i][j])) + std::abs(int(weights[i][j + 1])));
    return largest;
}

}  // namespace

void widen_hidden_weights(HiddenLayers& h) {
    constexpr int NarrowLimit = 32767 / (4 * 127);
    h.narrow_sums1 = largest_pair<TransformedSize>(h.weights1) <= NarrowLimit;
    h.narrow_sums2 = largest_pair<HiddenSize>(h.weights2) <= NarrowLimit;
    for (int i = 0; i < HiddenSize; ++i) {
        for (int j = 0; j < TransformedSize; ++j)
            h.weights1_wide[i][j] = h.weights1[i][j];
        for (int j = 0; j < HiddenSize; ++j)
            h.weights2_wide[i][j] = h.weights2[i][j];
        for (int j = 0; j < TransformedSize; ++j)
            h.weights1_grouped[j / 4][i][j % 4] = h.weights1[i][j];
        for (int j = 0; j < HiddenSize; ++j)
            h.weights2_grouped[j / 4][i][j % 4] = h.weights2[i][j];
    }
}

const std::string& loaded_network_name() { return loaded_name; }

const unsigned char* embedded_network_data() { return orvane_embedded_network; }

size_t embedded_network_size() { return size_t(orvane_embedded_network_end - orvane_embedded_network); }

namespace {

// Reads a HalfKP file after its version word; on success its blocks replace
// the network in force, of either format.
bool load_halfkp(std::istream& stream) {
    if (!allocate_next_blocks() || !read_parameters(stream, *next_first_layer, *next_hidden_layers))
        return false;
    std::swap(first_layer, next_first_layer);
    std::swap(hidden_layers, next_hidden_layers);
    // The replaced blocks are not kept: one network's worth of memory in use.
    platform::free_large_pages(next_first_layer);
    platform::aligned_block_free(next_hidden_layers);
    next_first_layer = nullptr;
    next_hidden_layers = nullptr;
    platform::free_large_pages(wide_network);
    wide_network = nullptr;
    return true;
}

// The same for a file of the wide format.
bool load_wide(std::istream& stream) {
    // Every byte of the block is written by a reading that succeeds.
    if (!next_wide_network)
        next_wide_network = static_cast<WideNetwork*>(platform::alloc_large_pages(sizeof(WideNetwork)));
    if (!next_wide_network || !read_wide_network(stream, *next_wide_network))
        return false;
    std::swap(wide_network, next_wide_network);
    platform::free_large_pages(next_wide_network);
    next_wide_network = nullptr;
    platform::free_large_pages(first_layer);
    platform::aligned_block_free(hidden_layers);
    first_layer = nullptr;
    hidden_layers = nullptr;
    return true;
}

}  // namespace

bool load_network(const std::string& name, std::istream& stream) {
    name_being_loaded = name;
    uint32_t version;
    if (!read_u32(stream, version))
        return false;
    bool read = version == FileVersion ? load_halfkp(stream) : version == WideFileVersion && load_wide(stream);
    if (!read)
        return false;
    ++network_generation;
    loaded_name = name;
    return true;
}

void init_network(bool use, const std::string& eval_file, const std::string& launch_dir) {
    pending.waiting = false;
    use_requested = use;
    requested_name = eval_file;
    use_network = use;
    if (!use)
        return;

    const std::string directories[] = {"<internal>", "", launch_dir};
    for (const std::string& dir : directories) {
        if (loaded_name == eval_file)
            break;
        if (dir == "<internal>") {
            if (eval_file != DefaultNetworkName)
                continue;
            MemoryBuffer buffer(embedded_network_data(), embedded_network_size());
            std::istream stream(&buffer);
            load_network(eval_file, stream);
        } else if (platform::is_regular_file(dir + eval_file)) {
            // Only a regular file: a FIFO or device could keep the read waiting for ever.
            std::ifstream stream(dir + eval_file, std::ios::binary);
            if (stream)
                load_network(eval_file, stream);
        }
    }
    // With no network at all in memory, the built-in one takes the place of
    // the file that failed; without even that, the classical evaluation.
    if (loaded_name == "None") {
        MemoryBuffer buffer(embedded_network_data(), embedded_network_size());
        std::istream stream(&buffer);
        load_network(DefaultNetworkName, stream);
    }
    use_network = loaded_name != "None";
}

void init_network_later(bool use, const std::string& eval_file, const std::string& launch_dir) {
    pending.use = use;
    pending.eval_file = eval_file;
    pending.launch_dir = launch_dir;
    pending.waiting = true;
}

void init_pending_network() {
    if (pending.waiting)
        init_network(pending.use, pending.eval_file, pending.launch_dir);
}

void verify_network(const std::string& eval_file) {
    // A change that waits for the next search is checked when that search
    // starts; until then the request in force is the one last carried out.
    const std::string& name = pending.waiting ? requested_name : eval_file;
    if (use_requested && loaded_name != name) {
        const std::string in_force = use_network ? "the network " + loaded_name : "the classical evaluation";
        const std::string lines[] = {
            "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters compatible with the engine "
            "must be available.",
            "The option is set to true, but the network file " + name + " was not loaded successfully.",
            "The UCI option EvalFile might need to specify the full path, including the directory name, to the "
            "network file.",
            std::string("The default net can be downloaded from: ") + NetworkDownloadUrl + DefaultNetworkName,
            "The engine goes on with " + in_force + "."};
        for (const std::string& line : lines)
            platform::notice("info string ERROR: " + line);
    }
    if (use_network)
        platform::notice("info string NNUE evaluation using " + loaded_name + " enabled");
    else
        platform::notice("info string classical evaluation enabled");
}

}  // namespace orvane::nnue
