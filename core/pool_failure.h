// Thrown by the record builders when the record pool has no block for a record or one of
// its texts; each builder catches it, gives back what it took and answers RZ_ERR_NO_MEMORY.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/memory_pool.h"

struct PoolFailure {};

// A block of size bytes from pool; throws PoolFailure when there is none.
inline void* TakeFromPool(MemoryPool* pool, size_t size) {
    void* p = pool ? pool->Alloc(static_cast<uint32_t>(size)) : nullptr;
    if (!p) throw PoolFailure{};
    return p;
}
