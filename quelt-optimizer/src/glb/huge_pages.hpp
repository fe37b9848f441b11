// Large buffers that are filled right after they are allocated. Internal to
// the glb module.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace quelt_optimizer {

// Asks the kernel to back the untouched buffer with transparent huge pages:
// it then faults the buffer in 2 MiB at a time instead of 4 KiB. Filling
// fresh memory costs mostly those faults (on virtual machines above all), so
// a model of a few hundred MB reads and imports several times faster. Only
// advice: where huge pages are off, nothing changes.
inline void prefer_huge_pages(void* data, size_t size) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (data == nullptr || size < 2 * kHuge) return;
    const auto first = reinterpret_cast<uintptr_t>(data);
    const uintptr_t start = (first + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (first + size) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace quelt_optimizer
