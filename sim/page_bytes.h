// Storage of an encoded page: large blocks mapped from the system, so pages that come and go
// on several encoder threads leave no freed memory resident in their threads' heaps, and
// room reserved but never written is never resident. Freed blocks are kept, up to a bound,
// for the pages that follow; the rest go back to the system.
#pragma once
#include "sim/sim_export.h"
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace sim {
RZ_SIM_EXPORT void* MapPageBytes(size_t n);   // nullptr on failure
RZ_SIM_EXPORT void UnmapPageBytes(void* p, size_t n);

template <class T>
struct PageBytesAllocator {
    using value_type = T;
    // Smaller blocks come from the heap as usual.
    static constexpr size_t kMapFrom = size_t(1) << 20;
    PageBytesAllocator() = default;
    template <class U>
    PageBytesAllocator(const PageBytesAllocator<U>&) {}
    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMapFrom) return static_cast<T*>(::operator new(bytes));
        void* p = MapPageBytes(bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMapFrom) ::operator delete(p);
        else UnmapPageBytes(p, bytes);
    }
    // Growing leaves new bytes as they are: mapped pages stay untouched, and so not
    // resident, until the encoder writes them.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U>
    bool operator==(const PageBytesAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const PageBytesAllocator<U>&) const { return false; }
};

using PageBytes = std::vector<uint8_t, PageBytesAllocator<uint8_t>>;
}  // namespace sim
