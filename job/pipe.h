// Byte ring between the threads of a scan job: one writer, one reader, blocking on
// both sides, kept in a ring of memory blocks that grows up to a maximum or, when
// memory is short at creation, in one anonymous temporary file.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "job/setup_failure.h"
#include "platform/temp_file.h"

namespace platform {
class BlockCache;
}

constexpr int64_t kPipeBlockSize = 0x200000;   // 2 MiB

class Pipe {
public:
    // memoryUsageDivider and hardLimit are the job's PipeMemoryUsageDivider and
    // PipeDiskModeHardLimit. blockSize is the memory block and sizing grain (2 MiB;
    // tests use small blocks to reach every ring position cheaply). `blocks`, when given and
    // of the same block size, supplies the memory blocks and takes them back (it must
    // outlive the pipe). Throws SetupFailure (Alloc, with the reason) when the storage cannot be set up.
    Pipe(uint32_t memoryUsageDivider, uint64_t hardLimit, int64_t minimum, int64_t maximum,
         int64_t blockSize = kPipeBlockSize, platform::BlockCache* blocks = nullptr);
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Writer side. Write waits for free space; a write larger than the maximum grows
    // the ring past it rather than wait forever (failing with RZ_ERR_NO_MEMORY when even an
    // empty pipe cannot get the memory, or when the file is too small).
    // `batch`: more bytes of the same stream follow soon (image data), so a reader that
    // asked for a batch (SetReadBatch) is not woken for these until it fills; every other
    // write wakes a reader whose bytes are present.
    bool Write(uint32_t count, const void* source, bool batch = false);   // false: aborted or failed
    // For a writer that fills the ring itself (a device read straight into it): `count`
    // bytes of room, contiguous in memory at the write position, without waiting; null
    // when the ring cannot give them now (file mode, a block end in the way, too little
    // free space): then Write as usual. The reader sees nothing until Commit; a Write or
    // a new Reserve gives the room up.
    uint8_t* Reserve(uint32_t count);
    // As Reserve, but when the ring cannot give `count` bytes at once, the room it can give
    // at the write position (up to its block's end) if that is at least `least`. *got: the
    // room given, or on null the room there was (0 in file mode, when stopped or full).
    uint8_t* Reserve(uint32_t count, uint32_t least, uint32_t* got);
    // Makes the reserved bytes readable as writes of `pieces` (sizes in order, together at
    // most the room) would have, with one wake of the reader. false: aborted, failed, or
    // no such room.
    bool Commit(const uint32_t* pieces, int count, bool batch = false);
    bool WaitFree(int64_t size);
    bool WaitFreeAndPageCount(int64_t size, uint32_t page);
    bool WaitLowUsage();
    bool IsHighUsage();
    bool IsBufferFull(uint32_t size);
    // More room, for a writer whose reader takes nothing until it has written more than the
    // pipe holds: one block in memory while the storage is below the memory limit (a block
    // more staying within `cap`); past that limit the unread bytes move to a temporary file
    // of `cap` bytes. False when `cap` is reached or the block or the file cannot be had:
    // the pipe is then unchanged.
    bool Enlarge(int64_t cap);
    void IncreasePageCount();
    void SetMaximumPageCount(uint32_t count);

    // Reader side. A null destination discards the bytes. A read waits until count
    // bytes are present, so it never asks for more than earlier writes put in (packet
    // framing guarantees it).
    bool Read(uint32_t count, void* destination);
    void DecreasePageCount();
    // Makes Read fail at once instead of waiting when too few bytes are present.
    void SetNonBlockingRead(bool on);
    // A waiting reader is woken by batch writes only once `bytes` are present (or what it
    // asked for, if more): one wake per batch instead of one per packet. It still wakes at
    // once for any other write, when the writer ends, fails or waits for room, and
    // kReadBatchWait after its wait began it takes what it asked for. 0 (the default):
    // woken as soon as its bytes are present.
    void SetReadBatch(int64_t bytes);
    static constexpr std::chrono::milliseconds kReadBatchWait{2};

    // The writing thread has ended: nothing more will come. A reader that waits for more
    // bytes than the pipe holds, or comes to ask for them, gets false instead of waiting
    // for ever; what was written before is still read. A status other than 0 ends the
    // stream as failed (Status() then reports it, as for a failed write).
    void EndWriting(int32_t status = 0);
    bool WritingEnded();

    // Job tear-down: wakes both sides; every later Write, Read and wait returns false.
    void Abort();
    // 0, or the status that made Write or Read fail (temporary-file I/O: RZ_ERR_SYSTEM; a
    // write the pipe can never hold: RZ_ERR_NO_MEMORY). A failed pipe stops both sides.
    int32_t Status();

    struct Sizes {
        int64_t total, free, data, maximum, minimum, blockSize, memoryLimit;
        uint32_t pageCount, maximumPageCount;
        bool fileMode;
        uint32_t touchedBlocks;   // ring blocks written at least once
        uint64_t written;         // bytes ever written
    };
    Sizes GetSizes();

private:
    struct BlockNode {
        BlockNode* next;
        uint8_t* data;    // a free block's memory may be swapped by the writer (under Lock)
        bool touched;     // written at least once (writer, under Lock)
    };
    static constexpr int kMaxSpanBlocks = 64;
    // A memory write this long is copied in pieces that a reader waiting for its bytes
    // copies out behind it, so the two copies overlap instead of running one after the other.
    static constexpr int64_t kFollowMinimum = 256 << 10;
    static constexpr int64_t kFollowPiece = 64 << 10;
    uint32_t TouchedBlocks = 0;   // ring blocks with touched set (writer, under Lock)

    void SetSize(int64_t minimum, int64_t maximum);
    void Reset();
    void UpdateMemoryLimit();
    void CreateTempFile(int64_t size);
    // Under the three locks: the storage becomes a file of `size` bytes holding the unread
    // bytes from its start. False (nothing changed) when it cannot be made or filled.
    bool MoveToFile(int64_t size);
    void CloseTempFile();
    void FreeStorage();
    BlockNode* NewNode();
    void FreeNode(BlockNode* node);
    void GrowFor(uint32_t count);
    bool ReaderAheadInWriteBlock() const;
    void RewindIfEmpty();
    void PreferTouchedBlocks(int64_t n);
    template <class Piece>
    bool WalkRing(BlockNode*& block, int64_t& offset, int64_t n, Piece piece) const;
    bool WriterWakeTest();
    // Under Lock, by the writer: a long write of n bytes begins; a reader waiting for bytes
    // it brings is woken to follow it.
    bool BeginFollowedWrite(int64_t n);
    // The writer's memory copy of n bytes at (block, offset); a followed write, starting at
    // stream position `at`, shows its progress in Copied.
    void CopyIn(BlockNode*& block, int64_t& offset, int64_t n, const uint8_t* src, bool followed, uint64_t at);
    // Under Lock: a reader may copy n bytes with a destination while the write bringing them runs.
    bool CanFollow(int64_t n) const { return StreamEnd != 0 && DataSize + int64_t(StreamEnd - Written) >= n; }
    // The reader's copy of n bytes from (block, offset), starting at stream position `at`,
    // each as soon as the writer has copied it in.
    void CopyBehindWriter(BlockNode* block, int64_t offset, int64_t n, uint64_t at, uint8_t* dst) const;
    // Under Lock, which it releases: the write position moves past n new bytes, and a
    // reader waiting for bytes now present is woken.
    void PublishWrite(std::unique_lock<std::mutex>& held, BlockNode* block, int64_t offset, int64_t n, bool batch);
    // Under Lock, before the writer waits: a reader whose bytes are present is woken.
    void WakeReaderBeforeWriterWaits();
    bool Stopped() const { return Aborted || FailStatus != 0; }
    void Fail(std::unique_lock<std::mutex>& held, int32_t status, const char* what);
    unsigned Id() const;

    BlockNode* BlockRing = nullptr;
    int64_t TotalBufferSize = 0;
    int64_t FreeSize = 0;
    int64_t DataSize = 0;
    int64_t MaximumAllocateSize = 0;
    int64_t MinimizeAllocateSize = 0;
    int64_t BlockSize;
    uint32_t MemoryUsageDivider;
    uint64_t HardLimit;
    BlockNode* ReadBlock = nullptr;
    int64_t ReadOffset = 0;
    BlockNode* WriteBlock = nullptr;
    int64_t WriteOffset = 0;
    std::condition_variable ReadReadyEvent;
    std::condition_variable WriteReadyEvent;
    int64_t ReadWaitSize = 0;    // bytes the waiting reader needs (0: none waits)
    int64_t ReadWaitWant = 0;    // bytes that wake it on a batch write: its batch, or its need
    int64_t ReadBatch = 0;       // SetReadBatch
    int64_t WriteWaitSize = 0;
    int64_t Reserved = 0;   // room handed out by Reserve at the write position
    // What each side last saw under Lock of what only the other side can add to: a floor
    // under the free bytes (the writer's own) and under the unread bytes (the reader's own).
    int64_t FreeKnown = 0;
    int64_t DataKnown = 0;
    std::atomic<int64_t> DataSeen{0};   // DataSize as last published, read by the writer without Lock
    // Stream positions (bytes ever written): Written counts published bytes (under Lock);
    // Copied, bytes the writer has copied into the ring, at least Written (the writer stores
    // it after each piece of a followed write, release, and at each publish); StreamEnd, the
    // end of the followed write being copied (under Lock; 0: none).
    uint64_t Written = 0;
    std::atomic<uint64_t> Copied{0};
    uint64_t StreamEnd = 0;
    bool ReadWaitFollows = false;   // the waiting reader would follow a long write (under Lock)
    std::mutex Lock;
    // Held by Write, Reserve and Commit: what one writing thread left, the next one sees
    // even where a write looks at its own fields without Lock. Order: before Lock.
    std::mutex WriteLock;
    // Held by Read around its copy; Enlarge takes it to move unread bytes safely.
    // Order: ReadCopyLock before Lock.
    std::mutex ReadCopyLock;
    platform::TempFile TempFile;
    bool FileMode = false;
    int64_t MemoryLimit = 0;
    uint32_t MaximumPageCount = 0;
    uint32_t PageCount = 0;
    uint32_t WaitPage = 0;
    bool NonBlockingRead = false;   // reader's own flag
    bool Aborted = false;
    bool WriterEnded = false;
    int32_t FailStatus = 0;
    const int64_t Grain;
    platform::BlockCache* const Blocks;   // null: blocks from the heap
};
