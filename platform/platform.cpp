// The platform services that need no operating-system call: aligned heap blocks and the folders noted at start-up.
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace orvane::platform {

// ---------------------------------------------------------------------------
// Live page blocks: releasing and measuring a block needs its rounded size.

namespace {

struct PageBlock {
    void* address;
    size_t size;
};
std::mutex page_blocks_mutex;
// Made on first use and never destroyed: static objects of other files
// (evaluation tables, say) take and release blocks while the program starts
// and exits, in an order between files that nothing fixes.
std::vector<PageBlock>& page_blocks() {
    static std::vector<PageBlock>* blocks = new std::vector<PageBlock>();
    return *blocks;
}

}  // namespace

void record_page_block(void* address, size_t size) {
    std::lock_guard<std::mutex> lock(page_blocks_mutex);
    page_blocks().push_back({address, size});
}

size_t forget_page_block(void* address) {
    std::lock_guard<std::mutex> lock(page_blocks_mutex);
    std::vector<PageBlock>& blocks = page_blocks();
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].address == address) {
            size_t size = blocks[i].size;
            blocks[i] = blocks.back();
            blocks.pop_back();
            return size;
        }
    return 0;
}

size_t mapped_block_size(const void* address) {
    std::lock_guard<std::mutex> lock(page_blocks_mutex);
    for (const PageBlock& b : page_blocks())
        if (b.address == address)
            return b.size;
    return 0;
}

// The registry stays locked throughout, so no block is unmapped while its
// pages are given memory.
void populate_page_blocks() {
    std::lock_guard<std::mutex> lock(page_blocks_mutex);
    for (const PageBlock& b : page_blocks())
        populate_block(b.address, b.size);
}

// ---------------------------------------------------------------------------
// Aligned heap blocks

void* aligned_block_alloc(size_t alignment, size_t size) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (size == 0)
        return nullptr;
    size_t align = alignment < 16 ? 16 : alignment;
    if (size > SIZE_MAX - align)
        return nullptr;
    void* block = std::malloc(size + align);
    if (!block)
        return nullptr;
    // First multiple of `align` at least one pointer past the block's start;
    // the word just before it keeps the block's own address for the release.
    uintptr_t start = uintptr_t(block) + sizeof(void*);
    uintptr_t result = (start + align - 1) & ~uintptr_t(align - 1);
    reinterpret_cast<void**>(result)[-1] = block;
    return reinterpret_cast<void*>(result);
}

void aligned_block_free(void* address) {
    if (address)
        std::free(reinterpret_cast<void**>(address)[-1]);
}

// ---------------------------------------------------------------------------
// Folders noted at start-up

namespace {

std::string program_dir, working_dir, launch_dir;

}  // namespace

void init_paths(const char* program_path) {
    std::string path = program_path ? program_path : "";
    working_dir = current_directory();
    program_dir = program_directory_of(path);
    launch_dir = launch_directory_of(path, working_dir);
}

const std::string& program_directory() { return program_dir; }
const std::string& working_directory() { return working_dir; }
const std::string& launch_directory() { return launch_dir; }

}  // namespace orvane::platform
