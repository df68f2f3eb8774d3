/*
 * Tracks every block handed out in a growable table of rows, each holding the block, its requested
 * size and an in-use flag. Alloc grows a full table by ten rows and copies the old rows over. It
 * commits the new table only after the block itself has been allocated, so a failure leaves the
 * pool as it was. Free, RowOf and SizeOf search the rows linearly under the same mutex.
 */
#include "core/memory_pool.h"

#include <cstring>

#include "platform/alloc.h"

void* MemoryPool::Alloc(uint32_t size) {
    std::lock_guard<std::mutex> g(m_lock);
    Row* table = m_table;
    uint32_t capacity = m_capacity;
    if (m_used == m_capacity) {
        table = static_cast<Row*>(platform::AllocZero(sizeof(Row) * (size_t(capacity) + kGrowth)));
        if (!table) return nullptr;
        if (m_table) std::memcpy(table, m_table, sizeof(Row) * capacity);
        capacity += kGrowth;
    }
    // At least one byte, so a zero-size record is not mistaken for a failure.
    void* block = platform::Alloc(size ? size : 1);
    if (!block) {
        // The enlarged table is discarded when the block cannot be had, keeping the old table and
        // capacity.
        if (table != m_table) platform::Free(table);
        return nullptr;
    }
    if (table != m_table) {
        platform::Free(m_table);
        m_table = table;
        m_capacity = capacity;
    }
    // The first free row is used, so rows released by Free are reused before later ones.
    for (uint32_t i = 0; i < m_capacity; ++i) {
        if (!m_table[i].inUse) {
            m_table[i].inUse = 1;
            m_table[i].block = block;
            m_table[i].size = size;
            ++m_used;
            return block;
        }
    }
    platform::Free(block);   // unreachable: used < capacity here
    return nullptr;
}

void MemoryPool::Free(void* block) {
    std::lock_guard<std::mutex> g(m_lock);
    // A block the pool does not hold matches no row and is left alone.
    if (!m_table || !block) return;
    for (uint32_t i = 0; i < m_capacity; ++i) {
        if (m_table[i].inUse && m_table[i].block == block) {
            platform::Free(block);
            m_table[i].block = nullptr;
            m_table[i].inUse = 0;
            m_table[i].size = 0;
            --m_used;
            return;
        }
    }
}

// Takes no lock, so it must only run when no other call is using the pool; FreeAll also leaves the
// pool empty for reuse.
void MemoryPool::FreeAll() {
    for (uint32_t i = 0; i < m_capacity; ++i) {
        if (m_table[i].inUse) platform::Free(m_table[i].block);
    }
    platform::Free(m_table);
    m_table = nullptr;
    m_capacity = 0;
    m_used = 0;
}

int MemoryPool::RowOf(const void* block) {
    std::lock_guard<std::mutex> g(m_lock);
    for (uint32_t i = 0; i < m_capacity; ++i)
        if (m_table[i].inUse && m_table[i].block == block) return static_cast<int>(i);
    return -1;
}

uint32_t MemoryPool::SizeOf(const void* block) {
    std::lock_guard<std::mutex> g(m_lock);
    for (uint32_t i = 0; i < m_capacity; ++i)
        if (m_table[i].inUse && m_table[i].block == block) return m_table[i].size;
    return 0;
}
