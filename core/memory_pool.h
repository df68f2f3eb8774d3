// Record pool: every record handed to the application comes from here and stays
// valid until RZMemFree or RZTerminateDriver.
#pragma once
#include <cstdint>
#include <mutex>

class MemoryPool {
public:
    struct Row {
        uint32_t inUse;   // 1 when the row holds a block
        void* block;
        uint32_t size;    // bytes asked for, so a refill can tell whether a text fits
    };
    static constexpr uint32_t kGrowth = 10;

    MemoryPool() = default;
    ~MemoryPool() { FreeAll(); }
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // A block of size bytes (not cleared); nullptr when memory is exhausted, the
    // pool then unchanged.
    void* Alloc(uint32_t size);
    // Ignores nullptr and blocks the pool did not hand out (or already took back).
    void Free(void* block);
    // Frees every block and the table; only when no other driver call runs.
    void FreeAll();

    uint32_t Capacity() const { return m_capacity; }
    uint32_t Used() const { return m_used; }
    // Row index of a block, -1 when the pool does not hold it.
    int RowOf(const void* block);
    // Size asked for when the block was allocated; 0 when the pool does not hold it.
    uint32_t SizeOf(const void* block);

private:
    std::mutex m_lock;
    Row* m_table = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
};
