#include "platform/block_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/alloc.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace platform {
namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

void* MapPresent(size_t size, bool populate) {
    if (size == 0) return nullptr;
    // A block the size of a huge page, aligned to it, can be one huge page: one fault
    // instead of 512. Map twice the size and cut the unaligned ends off.
    const bool huge = size % kHugePage == 0;
    const size_t span = huge ? size + kHugePage : size;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(raw);
    if (huge) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        const size_t head = (kHugePage - at % kHugePage) % kHugePage;
        if (head) munmap(p, head);
        if (kHugePage - head) munmap(p + head + size, kHugePage - head);
        p += head;
        madvise(p, size, MADV_HUGEPAGE);
    }
    if (populate && madvise(p, size, MADV_POPULATE_WRITE) != 0) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        for (size_t i = 0; i < size; i += page) static_cast<volatile uint8_t*>(p)[i] = 0;
    }
    return p;
}

void UnmapPresent(void* block, size_t size) {
    if (block) munmap(block, size);
}

BlockCache::BlockCache(size_t blockSize) : blockSize_(blockSize) {}

BlockCache::~BlockCache() { Release(); }

void BlockCache::Unmap(void* block) const { UnmapPresent(block, blockSize_); }

void* BlockCache::Take() {
    if (AllocShouldFail(blockSize_)) return nullptr;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!free_.empty()) {
            void* block = free_.back();
            free_.pop_back();
            return block;
        }
    }
    // Not made present here: a ring holds more than most roads write (a JPEG page in a
    // ring sized for the raw page), and memory never touched should not count. A huge
    // page faults in once; a kept block keeps what was touched of it.
    return MapPresent(blockSize_, false);
}

void BlockCache::Give(void* block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (free_.size() < keep_ && free_.size() < free_.capacity()) {
            free_.push_back(block);
            return;
        }
    }
    Unmap(block);
}

void BlockCache::TrimLocked(std::vector<void*>* out) {
    while (free_.size() > keep_) {
        out->push_back(free_.back());
        free_.pop_back();
    }
}

void BlockCache::Keep(size_t blocks) {
    std::vector<void*> drop;
    {
        std::lock_guard<std::mutex> g(mu_);
        keep_ = blocks;
        // Room for every kept block now, so Give never allocates (it runs in tear-down).
        try {
            free_.reserve(blocks);
        } catch (const std::bad_alloc&) {
            keep_ = free_.capacity();
        }
        drop.reserve(free_.size() > keep_ ? free_.size() - keep_ : 0);
        TrimLocked(&drop);
    }
    for (void* block : drop) Unmap(block);
}

void BlockCache::Fill(size_t blocks) {
    size_t missing = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (keep_ < blocks) keep_ = blocks;
        try {
            free_.reserve(keep_);
        } catch (const std::bad_alloc&) {
            keep_ = free_.capacity();
        }
        if (free_.size() < blocks && free_.size() < keep_) missing = std::min(blocks, keep_) - free_.size();
    }
    // Faulted in outside the lock: a job may take and give blocks meanwhile.
    for (size_t i = 0; i < missing; ++i) {
        void* block = MapPresent(blockSize_, true);
        if (!block) return;
        Give(block);
    }
}

void BlockCache::Release() {
    std::vector<void*> drop;
    {
        std::lock_guard<std::mutex> g(mu_);
        keep_ = 0;
        drop.swap(free_);
    }
    for (void* block : drop) Unmap(block);
}

size_t BlockCache::Held() {
    std::lock_guard<std::mutex> g(mu_);
    return free_.size();
}
}  // namespace platform
