// The per-device cache of pipe memory blocks: what it keeps, what it gives back to the
// system, and that the allocation hook still reaches it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/alloc.h"
#include "platform/block_cache.h"

namespace {
constexpr size_t kBlock = size_t(2) << 20;
bool FailAll(size_t, unsigned long) { return true; }

struct HookReset {
    ~HookReset() { platform::SetAllocFailHook(nullptr); }
};
}  // namespace

TEST(BlockCache, KeepsUpToItsNeedAndHandsTheSameBlocksOutAgain) {
    platform::BlockCache cache(kBlock);
    void* a = cache.Take();
    void* b = cache.Take();
    void* c = cache.Take();
    ASSERT_TRUE(a && b && c);
    // Every byte is usable (and the block is aligned to its size, so it can be a huge page).
    std::memset(a, 0x5A, kBlock);
    EXPECT_EQ(static_cast<uint8_t*>(a)[kBlock - 1], 0x5A);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % kBlock, 0u);

    cache.Keep(2);
    cache.Give(a);
    cache.Give(b);
    cache.Give(c);   // beyond the need: back to the system
    EXPECT_EQ(cache.Held(), 2u);
    std::vector<void*> again = {cache.Take(), cache.Take()};
    EXPECT_EQ(cache.Held(), 0u);
    EXPECT_TRUE((again[0] == a || again[0] == b) && (again[1] == a || again[1] == b) && again[0] != again[1]);
    // Kept contents are not cleared: the pipe overwrites before it reads.
    cache.Give(again[0]);
    cache.Give(again[1]);

    cache.Keep(1);   // a smaller need trims at once
    EXPECT_EQ(cache.Held(), 1u);
    cache.Release();   // the device closes
    EXPECT_EQ(cache.Held(), 0u);
    void* d = cache.Take();
    ASSERT_NE(d, nullptr);
    cache.Give(d);   // nothing is kept after Release until the next need
    EXPECT_EQ(cache.Held(), 0u);
}

TEST(BlockCache, AllocationHookFailsTakeEvenWithAKeptBlock) {
    HookReset reset;
    platform::BlockCache cache(kBlock);
    cache.Keep(1);
    cache.Give(cache.Take());
    ASSERT_EQ(cache.Held(), 1u);
    platform::SetAllocFailHook(&FailAll);
    EXPECT_EQ(cache.Take(), nullptr);
    EXPECT_EQ(cache.Held(), 1u);
}

namespace {
// Pages of [p, p + size) present in memory.
size_t PresentPages(void* p, size_t size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((size + page - 1) / page);
    if (mincore(p, size, in.data()) != 0) return 0;
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}
}  // namespace

// Filled blocks arrive present, are kept as they come back, and the hook (which Fill does
// not ask) still fails a Take.
TEST(BlockCache, FillMakesBlocksPresentAndKeepsThem) {
    HookReset reset;
    platform::BlockCache cache(kBlock);
    cache.Fill(3);
    ASSERT_EQ(cache.Held(), 3u);
    cache.Fill(2);   // already holds more: nothing mapped, nothing dropped
    EXPECT_EQ(cache.Held(), 3u);
    std::vector<void*> taken = {cache.Take(), cache.Take(), cache.Take()};
    for (void* b : taken) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(PresentPages(b, kBlock), kBlock / size_t(sysconf(_SC_PAGESIZE)));
    }
    for (void* b : taken) cache.Give(b);   // the fill's count is kept
    EXPECT_EQ(cache.Held(), 3u);

    cache.Release();
    platform::SetAllocFailHook(&FailAll);
    cache.Fill(1);
    EXPECT_EQ(cache.Held(), 1u);
    EXPECT_EQ(cache.Take(), nullptr);
}
