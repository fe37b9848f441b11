// Allocator for the simplifier's large working lists.
//
// One simplification of a few hundred thousand triangles touches tens of
// megabytes of fresh memory. With 4 KiB pages that is thousands of page
// faults, and on virtualised machines those can cost more than the
// simplification itself. Blocks of 2 MiB and more are therefore aligned to
// 2 MiB and offered to the kernel for transparent huge pages, which cuts the
// faults by up to 512 where the kernel allows it and changes nothing where it
// does not. Every block is still owned by the list that asked for it.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace Simplify {

// Throws std::bad_alloc when the memory is not there; never returns null.
void* allocate_working_bytes(std::size_t bytes);
void free_working_bytes(void* block) noexcept;

template <class T>
struct WorkingAllocator {
    using value_type = T;

    WorkingAllocator() = default;
    template <class U>
    WorkingAllocator(const WorkingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned working records");
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_working_bytes(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { free_working_bytes(p); }

    template <class U>
    bool operator==(const WorkingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace Simplify
