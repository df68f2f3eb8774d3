// Allocation with an injectable failure hook, so tests reach every out-of-memory path.
#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace platform {
// malloc-like; returns nullptr when the hook says fail or memory is exhausted.
void* Alloc(size_t size);
void* AllocZero(size_t size);
void Free(void* p);
// Hook: return true to make the n-th call (counting from 0 since the hook was set) fail.
using AllocFailHook = bool (*)(size_t size, unsigned long callIndex);
void SetAllocFailHook(AllocFailHook hook);
// One allocation of `size` as the hook counts it: true when it is to fail. For allocators
// of their own (kept blocks, mappings) that answer the hook as Alloc does.
bool AllocShouldFail(size_t size);

// Objects on the same hooked heap: New throws std::bad_alloc when Alloc fails.
template <class T, class... Args>
T* New(Args&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "Alloc gives max_align_t alignment");
    void* p = Alloc(sizeof(T));
    if (!p) throw std::bad_alloc();
    try {
        return new (p) T(std::forward<Args>(args)...);
    } catch (...) {
        Free(p);
        throw;
    }
}

// New for callers that report a failure and go on: nullptr instead of std::bad_alloc.
template <class T, class... Args>
T* NewOrNull(Args&&... args) {
    try {
        return New<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Owner of a block from Alloc or AllocZero: frees it with Free.
struct FreeDeleter {
    void operator()(void* p) const { Free(p); }
};
template <class T>
using AllocPtr = std::unique_ptr<T, FreeDeleter>;

template <class T>
void Delete(T* object) {
    if (object) {
        object->~T();
        Free(object);
    }
}
}  // namespace platform
