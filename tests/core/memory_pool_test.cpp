/*
 * Exercises MemoryPool, which hands out blocks tracked in a row table. The table grows ten rows at
 * a time, and a freed row is handed out again before any new one. FreeAll empties the table and
 * leaves the pool usable. Freeing a pointer the pool never gave, null, or a block already freed
 * leaves the counts alone. An allocation made to fail through platform::SetAllocFailHook leaves
 * capacity, count and rows as they were.
 */
#include <gtest/gtest.h>

#include "core/memory_pool.h"
#include "platform/alloc.h"

namespace {

TEST(MemoryPool, GrowsByTenRowsKeepingEarlierRows) {
    MemoryPool pool;
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(pool.Alloc(16));
    EXPECT_EQ(pool.Capacity(), 10u);
    blocks.push_back(pool.Alloc(16));
    EXPECT_EQ(pool.Capacity(), 20u);
    EXPECT_EQ(pool.Used(), 11u);
    // The eleventh block lands in row 10 of the grown table, and rows 0 to 9 keep their indices
    // across the growth.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(pool.RowOf(blocks[i]), i);
}

TEST(MemoryPool, FreedRowIsReusedFirst) {
    MemoryPool pool;
    void* b[5];
    for (auto& p : b) p = pool.Alloc(8);
    pool.Free(b[2]);
    EXPECT_EQ(pool.Used(), 4u);
    void* again = pool.Alloc(8);
    // Row 2 was the only free row, so the next allocation takes it rather than a new row 5.
    EXPECT_EQ(pool.RowOf(again), 2);
    EXPECT_EQ(pool.Used(), 5u);
}

TEST(MemoryPool, ForeignNullAndDoubleFreesChangeNothing) {
    MemoryPool pool;
    void* a = pool.Alloc(4);
    void* b = pool.Alloc(4);
    int local;
    pool.Free(&local);
    pool.Free(nullptr);
    EXPECT_EQ(pool.Used(), 2u);
    pool.Free(a);
    pool.Free(a);
    EXPECT_EQ(pool.Used(), 1u);
    EXPECT_EQ(pool.RowOf(b), 1);
    MemoryPool empty;
    empty.Free(b);   // no table yet
    EXPECT_EQ(pool.RowOf(b), 1);
}

TEST(MemoryPool, ZeroSizeIsABlockNotAFailure) {
    MemoryPool pool;
    EXPECT_NE(pool.Alloc(0), nullptr);
}

TEST(MemoryPool, FreeAllReleasesEverything) {
    MemoryPool pool;
    for (int i = 0; i < 25; ++i) pool.Alloc(100);
    pool.FreeAll();   // leak checking proves the blocks went back
    EXPECT_EQ(pool.Capacity(), 0u);
    EXPECT_EQ(pool.Used(), 0u);
    EXPECT_NE(pool.Alloc(1), nullptr) << "usable again";
}

unsigned long g_failAt;
// Fails the allocation whose running count equals g_failAt, whatever its size.
bool FailAt(size_t, unsigned long n) { return n == g_failAt; }

TEST(MemoryPool, AllocationFailureLeavesThePoolUnchanged) {
    MemoryPool pool;
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(pool.Alloc(8));
    for (unsigned long k : {0ul, 1ul}) {   // 0: the grown table, 1: the block
        g_failAt = k;
        platform::SetAllocFailHook(FailAt);
        EXPECT_EQ(pool.Alloc(8), nullptr);
        // The hook is cleared before the checks so that nothing done afterwards fails as well.
        platform::SetAllocFailHook(nullptr);
        EXPECT_EQ(pool.Capacity(), 10u);
        EXPECT_EQ(pool.Used(), 10u);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(pool.RowOf(blocks[i]), i);
    }
}

}  // namespace
