#include "working_allocator.hpp"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Simplify {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* allocate_working_bytes(std::size_t bytes) {
    void* block = nullptr;
    if (bytes >= kHugePage && bytes <= std::numeric_limits<std::size_t>::max() - kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        block = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        // Only advice: a kernel without huge pages refuses it and the block
        // works as it is.
        if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
#endif
    } else {
        block = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void free_working_bytes(void* block) noexcept { std::free(block); }

}  // namespace Simplify
