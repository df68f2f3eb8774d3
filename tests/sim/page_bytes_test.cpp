// Encoded pages' storage: blocks given back serve the pages that follow, and what is kept
// for them stays bounded however many pages come and go.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <cstdio>
#include <utility>

#include "sim/page_bytes.h"
#include "support/resident_set.h"

namespace {
constexpr size_t kMiB = size_t(1) << 20;
using rztest::ResidentKiB;
using rztest::UnderSanitizer;

TEST(PageBytes, GivenBackBlocksServeTheNextPagesWhole) {
    void* a = sim::MapPageBytes(4 * kMiB);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5A, 4 * kMiB);
    sim::UnmapPageBytes(a, 4 * kMiB);
    // A smaller page takes it; given back, it is kept at its whole size for a page of that size.
    void* b = sim::MapPageBytes(3 * kMiB);
    EXPECT_EQ(b, a);
    std::memset(b, 0x33, 3 * kMiB);
    sim::UnmapPageBytes(b, 3 * kMiB);
    void* c = sim::MapPageBytes(4 * kMiB);
    EXPECT_EQ(c, a);
    std::memset(c, 0x77, 4 * kMiB);   // every byte of it is still mapped
    sim::UnmapPageBytes(c, 4 * kMiB);
    // One far smaller takes fresh memory instead of tying up a large block.
    void* d = sim::MapPageBytes(kMiB + 1);
    EXPECT_NE(d, a);
    sim::UnmapPageBytes(d, kMiB + 1);
}

TEST(PageBytes, WhatIsKeptStaysBounded) {
    if (UnderSanitizer()) GTEST_SKIP() << "resident set not meaningful under a sanitizer";
    const long before = ResidentKiB();
    std::deque<std::pair<void*, size_t>> live;
    for (int i = 0; i < 300; ++i) {
        const size_t n = kMiB + size_t(i % 11) * 913 * 1024;
        void* p = sim::MapPageBytes(n);
        ASSERT_NE(p, nullptr);
        std::memset(p, i, n);
        live.emplace_back(p, n);
        if (live.size() > 4) {
            sim::UnmapPageBytes(live.front().first, live.front().second);
            live.pop_front();
        }
    }
    for (const auto& b : live) sim::UnmapPageBytes(b.first, b.second);
    const long grown = ResidentKiB() - before;
    std::printf("resident set grew by %ld KiB\n", grown);
    EXPECT_LT(grown, long(72 * 1024));
}
}  // namespace
