// Memory blocks of one size kept for reuse: mapped once (as huge pages where the size
// allows), handed out again job after job, so a job does not pay again the page faults
// of the buffers the last one touched. One cache per open device; it guards itself.
#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

namespace platform {
class BlockCache {
public:
    explicit BlockCache(size_t blockSize);
    ~BlockCache();   // unmaps what it keeps; every block given out must be back
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    size_t BlockSize() const { return blockSize_; }
    // A block of BlockSize bytes: a kept one (its touched pages present), else a new mapping.
    // nullptr when memory fails. Counts as one allocation for the allocation hook.
    void* Take();
    // Back for the next taker; blocks beyond the number to keep are unmapped.
    void Give(void* block);
    // How many blocks to keep as they come back (what the next job takes at its start).
    // Kept blocks beyond it are unmapped now.
    void Keep(size_t blocks);
    // Holds at least `blocks` blocks with their pages present (mapped and faulted in now)
    // and keeps that many as they come back; fewer when memory fails. The allocation hook is
    // not asked: Take still asks it for each block handed out.
    void Fill(size_t blocks);
    // Unmaps every kept block and keeps none until Keep or Fill is called again.
    void Release();
    size_t Held();

private:
    void TrimLocked(std::vector<void*>* out);
    void Unmap(void* block) const;

    const size_t blockSize_;
    std::mutex mu_;
    std::vector<void*> free_;   // guarded by mu_
    size_t keep_ = 0;           // guarded by mu_
};

// A fresh mapping of `size` bytes (a multiple of the page size), aligned to 2 MiB and
// marked for huge pages when the size is a multiple of that, its pages made present when
// `populate`; nullptr on failure. The allocation hook is not asked.
void* MapPresent(size_t size, bool populate);
void UnmapPresent(void* block, size_t size);
}  // namespace platform
