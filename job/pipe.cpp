#include "job/pipe.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <thread>

#include "core/debug_print.h"
#include "core/status.h"
#include "platform/alloc.h"
#include "platform/block_cache.h"
#include "platform/memory_status.h"

// Pipe traces run on every transfer: format nothing unless level 2 is on.
#define PIPE_TRACE(fmt, ...)                                                   \
    do {                                                                       \
        if (DebugEnabled(2)) DebugPrint(2, "Pipe=%x " fmt, Id(), ##__VA_ARGS__); \
    } while (0)

namespace {
// Smallest multiple of grain strictly greater than v (negative sizes count as 0).
int64_t RoundToGrain(int64_t v, int64_t grain) {
    if (v < 0) v = 0;
    if (v > INT64_MAX - 2 * grain) v = INT64_MAX - 2 * grain;
    return ((v + grain) / grain) * grain;
}
// Smallest multiple of grain at or above v.
int64_t RoundUp(int64_t v, int64_t grain) { return ((v + grain - 1) / grain) * grain; }

// A reader behind a writer that is copying: the next piece is microseconds away, unless the
// writer lost its processor, when this one gives its own up, and then sleeps a little so
// that a writer kept off the processor for long does not cost a processor of yields.
void SpinWait(unsigned spins) {
    if (spins >= 1024) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return;
    }
    if (spins >= 256) {
        std::this_thread::yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

Pipe::Pipe(uint32_t memoryUsageDivider, uint64_t hardLimit, int64_t minimum, int64_t maximum,
           int64_t blockSize, platform::BlockCache* blocks)
    : BlockSize(blockSize > 0 ? blockSize : kPipeBlockSize),
      MemoryUsageDivider(memoryUsageDivider),
      HardLimit(hardLimit),
      Grain(blockSize > 0 ? blockSize : kPipeBlockSize),
      Blocks(blocks && blocks->BlockSize() == size_t(Grain) ? blocks : nullptr) {
    UpdateMemoryLimit();
    SetSize(minimum, maximum);
}

Pipe::~Pipe() { FreeStorage(); }

unsigned Pipe::Id() const { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)); }

void Pipe::UpdateMemoryLimit() {
    uint64_t avail = platform::AvailablePhysicalMemory();
    uint64_t share = avail / (MemoryUsageDivider ? MemoryUsageDivider : 1);
    uint64_t limit = share < HardLimit ? share : HardLimit;
    MemoryLimit = limit > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(limit);
}

void Pipe::SetSize(int64_t minimum, int64_t maximum) {
    MaximumAllocateSize = RoundToGrain(maximum, Grain);
    MinimizeAllocateSize = RoundToGrain(minimum, Grain);
    if (MaximumAllocateSize < MinimizeAllocateSize) MaximumAllocateSize = MinimizeAllocateSize;
    PIPE_TRACE("Allocate size = %" PRId64 " ~ %" PRId64, minimum, maximum);
    Reset();
}

Pipe::BlockNode* Pipe::NewNode() {
    auto* node = static_cast<BlockNode*>(platform::Alloc(sizeof(BlockNode)));
    if (!node) return nullptr;
    node->data = static_cast<uint8_t*>(Blocks ? Blocks->Take() : platform::Alloc(size_t(BlockSize)));
    if (!node->data) {
        platform::Free(node);
        return nullptr;
    }
    node->next = node;
    node->touched = false;
    return node;
}

void Pipe::FreeNode(BlockNode* node) {
    if (node->touched) --TouchedBlocks;
    if (Blocks)
        Blocks->Give(node->data);
    else
        platform::Free(node->data);
    platform::Free(node);
}

void Pipe::Reset() {
    PageCount = 0;
    WaitPage = 0;
    FreeStorage();
    int64_t storage = 0;
    if (MinimizeAllocateSize <= MemoryLimit) {
        if (MemoryLimit < MaximumAllocateSize) MaximumAllocateSize = MemoryLimit;
        BlockSize = Grain;
        BlockRing = NewNode();
        if (!BlockRing) throw SetupFailure{SetupFailure::Alloc, RZ_ERR_NO_MEMORY, "bad allocation"};
        BlockNode* last = BlockRing;
        storage = BlockSize;
        // Always two blocks, then more until the minimum is held.
        while (storage < 2 * BlockSize || storage < MinimizeAllocateSize) {
            BlockNode* node = NewNode();
            if (!node) {
                FreeStorage();
                throw SetupFailure{SetupFailure::Alloc, RZ_ERR_NO_MEMORY, "bad allocation"};
            }
            node->next = last->next;
            last->next = node;
            last = node;
            storage += BlockSize;
        }
        ReadBlock = WriteBlock = BlockRing;
    } else {
        MinimizeAllocateSize = MaximumAllocateSize;
        BlockSize = MaximumAllocateSize;
        BlockRing = nullptr;
        ReadBlock = WriteBlock = nullptr;
        CreateTempFile(MaximumAllocateSize);
        storage = MaximumAllocateSize;
    }
    TotalBufferSize = FreeSize = storage;
    DataSize = 0;
    DataSeen.store(0, std::memory_order_relaxed);
    FreeKnown = DataKnown = 0;
    Written = StreamEnd = 0;
    Copied.store(0, std::memory_order_relaxed);
    ReadOffset = WriteOffset = 0;
    ReadWaitSize = WriteWaitSize = 0;
    PIPE_TRACE("Reset Total=%" PRId64 " Free=%" PRId64 " Data=%" PRId64, TotalBufferSize, FreeSize,
               DataSize);
}

void Pipe::CreateTempFile(int64_t size) {
    const char* error = nullptr;
    if (!TempFile.Create(uint64_t(size), &error)) {
        PIPE_TRACE("%s", error);
        throw SetupFailure{SetupFailure::Alloc, RZ_ERR_NO_MEMORY, error};
    }
    FileMode = true;
}

void Pipe::CloseTempFile() {
    TempFile.Close();
    FileMode = false;
}

void Pipe::FreeStorage() {
    if (BlockRing) {
        BlockNode* node = BlockRing;
        do {
            BlockNode* next = node->next;
            FreeNode(node);
            node = next;
        } while (node != BlockRing);
    }
    BlockRing = nullptr;
    ReadBlock = WriteBlock = nullptr;
    if (FileMode) CloseTempFile();
}

// Unread bytes run from the read offset of the write block to its end and around the
// ring: a block linked in after the write block would land inside them. This covers
// the exactly full ring too (equal offsets with data).
bool Pipe::ReaderAheadInWriteBlock() const {
    return ReadBlock == WriteBlock &&
           (ReadOffset > WriteOffset || (ReadOffset == WriteOffset && DataSize > 0));
}

void Pipe::GrowFor(uint32_t count) {
    const int64_t n = count;
    // A write that the maximum could never hold grows past it, or it would wait forever.
    int64_t limit = MaximumAllocateSize;
    if (RoundUp(n, BlockSize) > limit) limit = RoundUp(n, BlockSize);
    while (TotalBufferSize < limit) {
        if (ReaderAheadInWriteBlock() && ReadOffset - WriteOffset < n) {
            PIPE_TRACE("write & read in same block %x, Write offset %" PRId64 " Read offset %" PRId64
                       " data size %" PRId64,
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(WriteBlock)), WriteOffset,
                       ReadOffset, DataSize);
            PIPE_TRACE("graw size skipped (Need wait), write & read in same block and may overran existed data");
            return;
        }
        BlockNode* next = WriteBlock->next;
        bool grow = next == ReadBlock ? (BlockSize - WriteOffset) <= n : n > FreeSize;
        if (!grow) return;
        BlockNode* node = NewNode();
        if (!node) return;   // the writer waits for free space instead
        node->next = next;
        WriteBlock->next = node;
        TotalBufferSize += BlockSize;
        FreeSize += BlockSize;
        PIPE_TRACE("Write graw size Total=%" PRId64 " Free=%" PRId64 " Data=%" PRId64, TotalBufferSize,
                   FreeSize, DataSize);
    }
}

void Pipe::Fail(std::unique_lock<std::mutex>& held, int32_t status, const char* what) {
    if (FailStatus == 0) FailStatus = status;
    PIPE_TRACE("%s failed, status %d", what, int(status));
    held.unlock();
    ReadReadyEvent.notify_all();
    WriteReadyEvent.notify_all();
}

// Walks n bytes of the ring from (block, offset), handing each contiguous piece to
// piece(block, offset, size) and stopping at the first it refuses. Leaves (block,
// offset) just past the last byte, moved on to the next block where a block ends.
// A file-mode pipe is one block, so the offset wraps to its start.
template <class Piece>
bool Pipe::WalkRing(BlockNode*& block, int64_t& offset, int64_t n, Piece piece) const {
    const auto wrap = [&] {
        if (offset != BlockSize) return;
        offset = 0;
        if (block) block = block->next;
    };
    for (int64_t left = n; left > 0;) {
        wrap();
        const int64_t chunk = BlockSize - offset < left ? BlockSize - offset : left;
        if (!piece(block, offset, chunk)) return false;
        offset += chunk;
        left -= chunk;
    }
    wrap();
    return true;
}

// Under Lock, by the writer before it copies n bytes at the write position: each block
// those bytes enter that no write has touched yet swaps its memory with a free block
// that one has. The writer then keeps to the few blocks a reader that keeps up frees
// behind it (resident, and recently in the cache) instead of faulting in and walking the
// whole ring. Free blocks are the writer's alone: the reader copies only counted bytes and
// those of a write under way, whose blocks are swapped before the write begins.
void Pipe::PreferTouchedBlocks(int64_t n) {
    if (FileMode || !WriteBlock || n <= 0 || ReaderAheadInWriteBlock()) return;
    BlockNode* span[2 + kMaxSpanBlocks];
    int count = 0;
    BlockNode* node = WriteBlock;
    for (int64_t end = WriteOffset + n;; end -= BlockSize, node = node->next) {
        // A write that reaches into the read block (a nearly full ring) or is longer than
        // this looks at is left as it comes.
        if (count == int(sizeof span / sizeof span[0]) || (node == ReadBlock && count > 0)) return;
        span[count++] = node;
        if (end <= BlockSize) break;
    }
    BlockNode* spare = node->next;   // free blocks run from here to the read block
    for (int i = 0; i < count; ++i) {
        BlockNode* x = span[i];
        // The write block's head holds bytes written before (perhaps unread), the read
        // block unread ones: their memory stays.
        const bool holdsBytes = (x == WriteBlock && WriteOffset > 0) || (x == ReadBlock && DataSize != 0);
        if (x->touched) continue;
        if (!holdsBytes) {
            while (spare != ReadBlock && spare != WriteBlock && !spare->touched) spare = spare->next;
            if (spare != ReadBlock && spare != WriteBlock) {
                // The touched memory moves to x: the count stays.
                std::swap(x->data, spare->data);
                spare->touched = false;
                spare = spare->next;
                x->touched = true;
                continue;
            }
        }
        x->touched = true;
        ++TouchedBlocks;
    }
}

// Under Lock, by the writer: an empty ring starts again at the head of its write block,
// so a stream that never fills the ring keeps to the few blocks it needs at once (hot in
// the cache, and the untouched rest never becomes resident) instead of walking them all.
// Only the writer may move the positions of an empty ring: its own copy runs outside the
// lock, and a reader copies only bytes that are counted in DataSize or belong to the write
// under way (which this one follows).
void Pipe::RewindIfEmpty() {
    if (DataSize != 0 || FileMode || !WriteBlock) return;
    ReadBlock = WriteBlock;
    ReadOffset = WriteOffset = 0;
}

bool Pipe::Write(uint32_t count, const void* source, bool batch) {
    PIPE_TRACE("Write==>");
    const int64_t n = count;
    std::lock_guard<std::mutex> writer(WriteLock);
    // Room the writer knows to be free (only the reader frees more meanwhile), inside the
    // touched block it writes in and short of its end, on a ring that holds bytes: nothing
    // to grow, swap, wrap or rewind, so the copy needs no first look under Lock.
    if (n > 0 && n < kFollowMinimum && n <= FreeKnown && !FileMode && WriteBlock && WriteBlock->touched &&
        WriteOffset + n < BlockSize && DataSeen.load(std::memory_order_relaxed) != 0) {
        Reserved = 0;
        PIPE_TRACE("start to write data");
        PIPE_TRACE("Memory Write Copy to %x+%" PRId64 " size=%" PRId64,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(WriteBlock->data)), WriteOffset, n);
        std::memcpy(WriteBlock->data + WriteOffset, source, size_t(n));
        std::unique_lock<std::mutex> lk(Lock);
        if (Stopped()) return false;
        PublishWrite(lk, WriteBlock, WriteOffset + n, n, batch);
        return true;
    }
    std::unique_lock<std::mutex> lk(Lock);
    Reserved = 0;
    RewindIfEmpty();
    for (;;) {
        if (Stopped()) return false;
        if (n == 0) return true;
        if (!FileMode) GrowFor(count);
        if (n <= FreeSize) break;
        if (n > TotalBufferSize && DataSize == 0) {
            // Empty and still too small: nothing will ever make room (file, or no memory).
            Fail(lk, RZ_ERR_NO_MEMORY, "Write (too large for the pipe)");
            return false;
        }
        // More than the storage holds: wait until it is empty and try to grow again.
        WriteWaitSize = n > TotalBufferSize ? TotalBufferSize : n;
        PIPE_TRACE("Need to wait free for size=%" PRId64, WriteWaitSize);
        WakeReaderBeforeWriterWaits();
        WriteReadyEvent.wait(lk, [this] { return WriteWaitSize == 0 || Stopped(); });
        WriteWaitSize = 0;
    }
    PreferTouchedBlocks(n);
    const bool followed = !FileMode && n >= kFollowMinimum;
    const bool wakeReader = followed && BeginFollowedWrite(n);
    BlockNode* block = WriteBlock;
    int64_t offset = WriteOffset;
    const uint64_t at = Written;
    lk.unlock();
    if (wakeReader) ReadReadyEvent.notify_one();

    PIPE_TRACE("start to write data");
    const uint8_t* src = static_cast<const uint8_t*>(source);
    bool written = true;
    if (FileMode) {
        written = WalkRing(block, offset, n, [&](BlockNode*, int64_t off, int64_t chunk) {
            PIPE_TRACE("file Write to offset %" PRId64 " size=%" PRId64, off, chunk);
            int err = 0;
            if (!TempFile.WriteAt(src, size_t(chunk), uint64_t(off), &err)) return false;
            src += chunk;
            return true;
        });
    } else {
        CopyIn(block, offset, n, src, followed, at);
    }

    lk.lock();
    if (!written) {
        Fail(lk, RZ_ERR_SYSTEM, "Write file");
        return false;
    }
    PublishWrite(lk, block, offset, n, batch);
    return true;
}

bool Pipe::BeginFollowedWrite(int64_t n) {
    StreamEnd = Written + uint64_t(n);
    return ReadWaitSize != 0 && ReadWaitFollows && DataSize + n >= ReadWaitSize;
}

void Pipe::CopyIn(BlockNode*& block, int64_t& offset, int64_t n, const uint8_t* src, bool followed, uint64_t at) {
    WalkRing(block, offset, n, [&](BlockNode* b, int64_t off, int64_t chunk) {
        PIPE_TRACE("Memory Write Copy to %x+%" PRId64 " size=%" PRId64,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(b->data)), off, chunk);
        if (!followed) {
            std::memcpy(b->data + off, src, size_t(chunk));
            src += chunk;
            return true;
        }
        for (int64_t done = 0; done < chunk;) {
            const int64_t k = std::min(kFollowPiece, chunk - done);
            std::memcpy(b->data + off + done, src, size_t(k));
            src += k;
            done += k;
            Copied.store(at += uint64_t(k), std::memory_order_release);
        }
        return true;
    });
}

void Pipe::CopyBehindWriter(BlockNode* block, int64_t offset, int64_t n, uint64_t at, uint8_t* dst) const {
    uint64_t have = Copied.load(std::memory_order_acquire);
    WalkRing(block, offset, n, [&](BlockNode* b, int64_t off, int64_t chunk) {
        for (int64_t done = 0; done < chunk;) {
            for (unsigned spins = 0; have <= at; have = Copied.load(std::memory_order_acquire)) SpinWait(spins++);
            const int64_t k = std::min(chunk - done, int64_t(have - at));
            PIPE_TRACE("Read Copy from %x+%" PRId64 " size=%" PRId64,
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(b->data)), off + done, k);
            std::memcpy(dst, b->data + off + done, size_t(k));
            dst += k;
            done += k;
            at += uint64_t(k);
        }
        return true;
    });
}

void Pipe::PublishWrite(std::unique_lock<std::mutex>& held, BlockNode* block, int64_t offset, int64_t n, bool batch) {
    WriteBlock = block;
    WriteOffset = offset;
    Written += uint64_t(n);
    StreamEnd = 0;
    Copied.store(Written, std::memory_order_release);
    DataSize += n;
    FreeSize -= n;
    FreeKnown = FreeSize;
    DataSeen.store(DataSize, std::memory_order_relaxed);
    const bool wake = ReadWaitSize != 0 && DataSize >= (batch ? ReadWaitWant : ReadWaitSize);
    if (wake) ReadWaitSize = 0;
    held.unlock();
    if (wake) {
        PIPE_TRACE("Set read data ready");
        ReadReadyEvent.notify_one();
    }
}

uint8_t* Pipe::Reserve(uint32_t count) {
    uint32_t got = 0;
    return Reserve(count, count, &got);
}

uint8_t* Pipe::Reserve(uint32_t count, uint32_t least, uint32_t* got) {
    std::lock_guard<std::mutex> writer(WriteLock);
    std::lock_guard<std::mutex> lk(Lock);
    Reserved = 0;
    *got = 0;
    if (Stopped() || FileMode || !WriteBlock || count == 0 || least == 0 || least > count) return nullptr;
    RewindIfEmpty();
    GrowFor(count);
    // Free bytes run on from the write position, so these are free and in one block.
    const int64_t room = std::min({int64_t(count), FreeSize, BlockSize - WriteOffset});
    *got = uint32_t(std::max<int64_t>(room, 0));
    if (room < int64_t(least)) return nullptr;
    PreferTouchedBlocks(room);
    Reserved = room;
    return WriteBlock->data + WriteOffset;
}

bool Pipe::Commit(const uint32_t* pieces, int count, bool batch) {
    std::lock_guard<std::mutex> writer(WriteLock);
    std::unique_lock<std::mutex> lk(Lock);
    int64_t n = 0;
    for (int i = 0; i < count; ++i) n += pieces[i];
    if (Stopped() || Reserved == 0 || n > Reserved) return false;
    Reserved = 0;
    int64_t offset = WriteOffset;
    for (int i = 0; i < count; ++i) {
        PIPE_TRACE("Write==>");
        PIPE_TRACE("start to write data");
        PIPE_TRACE("Memory Write Copy to %x+%" PRId64 " size=%" PRId64,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(WriteBlock->data)), offset, int64_t(pieces[i]));
        offset += pieces[i];
    }
    BlockNode* block = WriteBlock;
    if (offset == BlockSize) {
        offset = 0;
        block = block->next;
    }
    PublishWrite(lk, block, offset, n, batch);
    return true;
}

// Under Lock: releases a waiting writer whose space (and page condition) is met. An
// empty pipe holds no page whatever the count says, so it releases the writer too.
bool Pipe::WriterWakeTest() {
    if (WriteWaitSize != 0 && FreeSize >= WriteWaitSize &&
        (WaitPage == 0 || PageCount <= WaitPage || DataSize == 0)) {
        WriteWaitSize = 0;
        WaitPage = 0;
        return true;
    }
    return false;
}

bool Pipe::Read(uint32_t count, void* destination) {
    const int64_t n = count;
    std::unique_lock<std::mutex> copy(ReadCopyLock, std::defer_lock);
    std::unique_lock<std::mutex> lk(Lock, std::defer_lock);
    // Bytes the reader knows to be present (only the writer adds more meanwhile): the read
    // position of a ring that holds them moves for no one else (a rewind needs an empty
    // ring, Enlarge the copy lock), so the copy needs no first look under Lock.
    copy.lock();   // DataKnown is the reading side's own: read it under the side's lock
    const bool known = n > 0 && n <= DataKnown;
    // Set once the bytes are in the destination, copied behind the long write that brings
    // them: the read still ends only once that write is published, as any other.
    bool followed = false;
    for (; !known;) {
        if (!copy.owns_lock()) copy.lock();
        lk.lock();
        if (Stopped()) return false;
        if (DataSize >= n) break;
        const bool mayFollow = destination && !followed && !NonBlockingRead;
        if (mayFollow && CanFollow(n)) {
            // The copy lock stays held: Enlarge cannot move these bytes meanwhile (only the
            // writer enlarges, and it is inside the write until it publishes).
            BlockNode* block = ReadBlock;
            const int64_t offset = ReadOffset;
            const uint64_t at = Written - uint64_t(DataSize);
            lk.unlock();
            CopyBehindWriter(block, offset, n, at, static_cast<uint8_t*>(destination));
            followed = true;
            continue;
        }
        copy.unlock();   // never wait holding it: the writer's Enlarge needs it
        if (WriterEnded) {
            lk.unlock();
            PIPE_TRACE("Writer ended, %" PRId64 " of %" PRId64 " bytes left", DataSize, n);
            return false;
        }
        if (NonBlockingRead) {
            lk.unlock();
            PIPE_TRACE("Not enough data for read package header!!");
            return false;
        }
        const auto ready = [this] { return ReadWaitSize == 0 || Stopped() || WriterEnded; };
        const bool batching = ReadBatch > n;
        ReadWaitSize = n;
        ReadWaitWant = batching ? ReadBatch : n;
        if (!batching || !ReadReadyEvent.wait_for(lk, kReadBatchWait, ready)) {
            // No batch, or it did not fill in time: the bytes asked for are enough, and a
            // long write that brings them is followed.
            ReadWaitWant = n;
            ReadWaitFollows = mayFollow;
            if (DataSize < n) ReadReadyEvent.wait(lk, [&] { return ready() || (ReadWaitFollows && CanFollow(n)); });
        }
        ReadWaitSize = ReadWaitWant = 0;
        ReadWaitFollows = false;
        lk.unlock();
    }
    if (n == 0) return true;
    BlockNode* block = ReadBlock;
    int64_t offset = ReadOffset;
    if (!known) lk.unlock();

    uint8_t* dst = followed ? nullptr : static_cast<uint8_t*>(destination);
    const bool read = WalkRing(block, offset, n, [&](BlockNode* at, int64_t off, int64_t chunk) {
        if (!dst) return true;   // skipping: only the position moves
        if (FileMode) {
            PIPE_TRACE("Read file from offset %" PRId64 " size=%" PRId64, off, chunk);
            int err = 0;
            if (!TempFile.ReadAt(dst, size_t(chunk), uint64_t(off), &err)) return false;
        } else {
            PIPE_TRACE("Read Copy from %x+%" PRId64 " size=%" PRId64,
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(at->data)), off, chunk);
            std::memcpy(dst, at->data + off, size_t(chunk));
        }
        dst += chunk;
        return true;
    });

    lk.lock();
    if (!read) {
        Fail(lk, RZ_ERR_SYSTEM, "Read file");
        return false;
    }
    if (known && Stopped()) return false;   // a read after Abort or a failure takes nothing
    ReadBlock = block;
    ReadOffset = offset;
    DataSize -= n;
    FreeSize += n;
    DataKnown = DataSize;
    DataSeen.store(DataSize, std::memory_order_relaxed);
    bool wake = WriterWakeTest();
    lk.unlock();
    copy.unlock();
    if (wake) {
        PIPE_TRACE("Set write data ready");
        WriteReadyEvent.notify_one();
    }
    return true;
}

bool Pipe::WaitFree(int64_t size) {
    std::unique_lock<std::mutex> lk(Lock);
    if (Stopped()) return false;
    // More than the storage can never be free; wait for an empty pipe instead.
    if (size > TotalBufferSize) size = TotalBufferSize;
    if (size != 0 && size > FreeSize) {
        PIPE_TRACE("need to wait ");
        WakeReaderBeforeWriterWaits();
        WriteWaitSize = size;
        WriteReadyEvent.wait(lk, [this] { return WriteWaitSize == 0 || Stopped(); });
        WriteWaitSize = 0;
    }
    return !Stopped();
}

bool Pipe::WaitFreeAndPageCount(int64_t size, uint32_t page) {
    std::unique_lock<std::mutex> lk(Lock);
    if (Stopped()) return false;
    if (size > TotalBufferSize) size = TotalBufferSize;
    if (size != 0 && size > FreeSize && PageCount > page) {
        PIPE_TRACE("need to wait free %" PRId64 " and page count %u", size, page);
        WakeReaderBeforeWriterWaits();
        WriteWaitSize = size;
        WaitPage = page;
        WriteReadyEvent.wait(lk, [this] { return WriteWaitSize == 0 || Stopped(); });
        WriteWaitSize = 0;
        WaitPage = 0;
    }
    return !Stopped();
}

bool Pipe::IsHighUsage() {
    std::lock_guard<std::mutex> lk(Lock);
    bool high = (MaximumAllocateSize - TotalBufferSize + FreeSize) < MinimizeAllocateSize ||
                (MaximumPageCount != 0 && PageCount >= MaximumPageCount);
    PIPE_TRACE("Free size (%" PRId64 ") + MaximumAllocateSize(%" PRId64 ") - TotalBufferSize(%" PRId64
               ") : MinimizeAllocateSize(%" PRId64 ")",
               FreeSize, MaximumAllocateSize, TotalBufferSize, MinimizeAllocateSize);
    PIPE_TRACE("PageCount=%u MaximumPageCount=%u", PageCount, MaximumPageCount);
    PIPE_TRACE("<==IsHighUsage ret=%d", high ? 1 : 0);
    return high;
}

bool Pipe::WaitLowUsage() {
    int64_t low;
    bool pageLimited;
    {
        std::lock_guard<std::mutex> lk(Lock);
        int64_t span = MaximumAllocateSize - MinimizeAllocateSize;
        if (span < MinimizeAllocateSize) span = MinimizeAllocateSize;
        low = TotalBufferSize < span ? TotalBufferSize : span;
        pageLimited = MaximumPageCount != 0 && PageCount >= MaximumPageCount;
        PIPE_TRACE("Low size = %" PRId64 " ", low);
    }
    if (low == 0) return true;
    return pageLimited ? WaitFreeAndPageCount(low, 1) : WaitFree(low);
}

bool Pipe::IsBufferFull(uint32_t size) {
    std::lock_guard<std::mutex> lk(Lock);
    return FreeSize < int64_t(size);
}

bool Pipe::Enlarge(int64_t cap) {
    std::lock_guard<std::mutex> writer(WriteLock);
    std::lock_guard<std::mutex> copy(ReadCopyLock);
    std::lock_guard<std::mutex> lk(Lock);
    if (Stopped()) return false;
    const bool memory = !FileMode && WriteBlock;
    if (memory && TotalBufferSize < MemoryLimit) {
        if (TotalBufferSize > cap - BlockSize) {
            PIPE_TRACE("Enlarge refused: storage %" PRId64 " at the cap %" PRId64, TotalBufferSize, cap);
            return false;
        }
        BlockNode* node = NewNode();
        if (!node) return false;
        const bool move = ReaderAheadInWriteBlock();
        node->next = WriteBlock->next;
        WriteBlock->next = node;
        if (move) {
            // The unread tail of the write block continues past its end: carry it into the
            // new block at the same offset, so the free span becomes the write block's rest
            // plus the new block's head and the unread bytes stay in order.
            std::memcpy(node->data + ReadOffset, WriteBlock->data + ReadOffset, size_t(BlockSize - ReadOffset));
            ReadBlock = node;
            PIPE_TRACE("Enlarge moved %" PRId64 " unread bytes", BlockSize - ReadOffset);
        }
        TotalBufferSize += BlockSize;
        FreeSize += BlockSize;
        FreeKnown = FreeSize;
        PIPE_TRACE("Graw size Total=%" PRId64 " Free=%" PRId64 " Data=%" PRId64, TotalBufferSize, FreeSize, DataSize);
        return true;
    }
    // Past the memory the job lets a pipe hold (or a file already): a larger file takes the
    // bytes over, within the cap.
    if (cap <= TotalBufferSize) {
        PIPE_TRACE("Enlarge refused: storage %" PRId64 " at the cap %" PRId64, TotalBufferSize, cap);
        return false;
    }
    return MoveToFile(cap);
}

bool Pipe::MoveToFile(int64_t size) {
    platform::TempFile file;
    const char* error = nullptr;
    if (!file.Create(uint64_t(size), &error)) {
        PIPE_TRACE("%s", error);
        return false;
    }
    // The unread bytes go to the file's start, in order.
    BlockNode* block = ReadBlock;
    int64_t offset = ReadOffset;
    int64_t at = 0;
    uint8_t* bounce = nullptr;   // a file's bytes pass through memory
    constexpr int64_t kBounce = 1 << 20;
    const bool copied = WalkRing(block, offset, DataSize, [&](BlockNode* b, int64_t off, int64_t chunk) {
        int err = 0;
        if (!FileMode) {
            if (!file.WriteAt(b->data + off, size_t(chunk), uint64_t(at), &err)) return false;
            at += chunk;
            return true;
        }
        if (!bounce && !(bounce = static_cast<uint8_t*>(platform::Alloc(size_t(kBounce))))) return false;
        for (int64_t done = 0; done < chunk;) {
            const int64_t k = std::min(kBounce, chunk - done);
            if (!TempFile.ReadAt(bounce, size_t(k), uint64_t(off + done), &err) ||
                !file.WriteAt(bounce, size_t(k), uint64_t(at), &err))
                return false;
            done += k;
            at += k;
        }
        return true;
    });
    platform::Free(bounce);
    if (!copied) {
        PIPE_TRACE("Enlarge could not move the unread bytes to a file");
        return false;
    }
    FreeStorage();
    TempFile = std::move(file);
    FileMode = true;
    BlockSize = MinimizeAllocateSize = MaximumAllocateSize = TotalBufferSize = size;
    FreeSize = size - DataSize;
    FreeKnown = FreeSize;
    ReadOffset = 0;
    WriteOffset = DataSize;
    Reserved = 0;
    PIPE_TRACE("Enlarge moved %" PRId64 " unread bytes to a file of %" PRId64, DataSize, size);
    return true;
}

void Pipe::SetMaximumPageCount(uint32_t count) {
    std::lock_guard<std::mutex> lk(Lock);
    MaximumPageCount = count;
    PIPE_TRACE("SetMaximumPageCount=%u", count);
}

void Pipe::IncreasePageCount() {
    std::lock_guard<std::mutex> lk(Lock);
    ++PageCount;
    PIPE_TRACE("IncreasePageCount after=%u", PageCount);
}

void Pipe::DecreasePageCount() {
    bool wake;
    {
        std::lock_guard<std::mutex> lk(Lock);
        if (PageCount) --PageCount;
        PIPE_TRACE("DecreasePageCount after=%u", PageCount);
        wake = WriterWakeTest();
    }
    if (wake) {
        PIPE_TRACE("Set write data ready");
        WriteReadyEvent.notify_one();
    }
}

void Pipe::SetNonBlockingRead(bool on) { NonBlockingRead = on; }

void Pipe::SetReadBatch(int64_t bytes) {
    std::lock_guard<std::mutex> lk(Lock);
    ReadBatch = std::max<int64_t>(bytes, 0);
}

void Pipe::WakeReaderBeforeWriterWaits() {
    // The batch will not fill while the writer waits: the reader takes what it asked for.
    if (ReadWaitSize == 0 || DataSize < ReadWaitSize) return;
    ReadWaitSize = 0;
    ReadReadyEvent.notify_one();   // it runs once this thread's wait gives up the lock
}

void Pipe::EndWriting(int32_t status) {
    {
        std::lock_guard<std::mutex> lk(Lock);
        WriterEnded = true;
        if (status != 0 && FailStatus == 0) FailStatus = status;
        PIPE_TRACE("End of writing, status %d", int(status));
    }
    ReadReadyEvent.notify_all();
}

bool Pipe::WritingEnded() {
    std::lock_guard<std::mutex> lk(Lock);
    return WriterEnded;
}

void Pipe::Abort() {
    {
        std::lock_guard<std::mutex> lk(Lock);
        Aborted = true;
        PIPE_TRACE("Abort");
    }
    ReadReadyEvent.notify_all();
    WriteReadyEvent.notify_all();
}

int32_t Pipe::Status() {
    std::lock_guard<std::mutex> lk(Lock);
    return FailStatus;
}

Pipe::Sizes Pipe::GetSizes() {
    std::lock_guard<std::mutex> lk(Lock);
    return Sizes{TotalBufferSize, FreeSize, DataSize, MaximumAllocateSize, MinimizeAllocateSize,
                 BlockSize, MemoryLimit, PageCount, MaximumPageCount, FileMode, TouchedBlocks, Written};
}
