// Allocation with an injectable failure hook, so tests reach every out-of-memory path.
#pragma once
#include <cstddef>

namespace platform {
// malloc-like; returns nullptr when the hook says fail or memory is exhausted.
void* Alloc(size_t size);
void* AllocZero(size_t size);
void Free(void* p);
// Hook: return true to make the n-th call (counting from 0 since the hook was set) fail.
using AllocFailHook = bool (*)(size_t size, unsigned long callIndex);
void SetAllocFailHook(AllocFailHook hook);
}  // namespace platform
