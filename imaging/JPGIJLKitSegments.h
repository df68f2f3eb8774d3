// A baseline JFIF whose restart intervals are whole MCU rows, decoded a segment at a time on
// worker threads. A segment (whole groups of eight restart intervals, some 256 lines) is a
// JPEG of its own: the file's header with the segment's height, then the segment's
// entropy-coded data, whose own restart markers start again at RST0. Each slot holds a
// segment decoded ahead of the reader, two slots more than the workers; a slot read to its
// end takes the segment as many on as there are slots, so the reader takes the lines in order
// while the workers decode the segments ahead. The worker threads are the process's, shared
// by every decoder: a page starts none. The pixels are those of one decoder reading the whole
// file: DC prediction starts afresh at every restart marker, and chroma is replicated (no
// filter reaches across rows).
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "JPGIJLKitError.h"

class IjlSegmentDecoder {
public:
    // nullptr when the file does not qualify (no restart interval of whole MCU rows, a scan
    // of some of its components, a marker other than the expected restart markers before its
    // end, too short to split), or when the machine has no two threads to spare: the caller
    // decodes it as one. `header` has read the file's header; `data` must stay until the
    // decoder goes.
    static IjlSegmentDecoder* Open(const uint8_t* data, size_t size, const jpeg_decompress_struct& header);
    ~IjlSegmentDecoder();  // withdraws its queued segments, waits for those being decoded
    IjlSegmentDecoder(const IjlSegmentDecoder&) = delete;
    IjlSegmentDecoder& operator=(const IjlSegmentDecoder&) = delete;

    // The next `lines` lines into dst, `bytesPerLine` apart; the warnings of every segment
    // first read here are added to *warnings. A kit result: a segment that failed to decode
    // fails the call that reaches it.
    int32_t Lines(uint8_t* dst, int64_t bytesPerLine, int32_t lines, int32_t* warnings);

private:
    struct Geometry {
        uint32_t width = 0, height = 0, channels = 0;
        uint32_t intervals = 0, perSegment = 0, segments = 0;
        uint32_t segmentLines = 0;  // perSegment intervals; the last segment may have fewer
        size_t stride = 0;          // bytes between a slot's rows
        size_t heightPos = 0, sosEnd = 0, eoi = 0;  // the frame's height field, entropy data, end marker
    };
    // A segment's buffer. `free`: the reader is done with it; `ready`: `segment` is decoded in it.
    struct Slot {
        std::unique_ptr<uint8_t[]> pixels;  // from the buffer pool, back to it when the decoder goes
        std::vector<uint8_t> jfif;          // the segment's header; the task's, like the pixels
        std::vector<uint8_t> scratch;       // a gray segment's row of blocks; the task's
        uint32_t segment = 0;
        bool ready = false, counted = false;
        int32_t result = 0, warnings = 0;
    };
    friend class SegmentWorkers;

    IjlSegmentDecoder(const uint8_t* data, const Geometry& g, std::vector<size_t> restarts, uint32_t slots);
    // A worker's task: segment `segment` into slot `slot`.
    void Run(uint32_t slot, uint32_t segment);
    int32_t Decode(uint32_t segment, std::vector<uint8_t>* jfif, std::vector<uint8_t>* scratch, uint8_t* out,
                   int32_t* warnings) const;
    uint32_t SegmentLines(uint32_t segment) const;
    size_t SlotBytes() const;
    void GiveBuffers();

    // Fixed at construction; read by every thread.
    const uint8_t* data_;
    const Geometry g_;
    const std::vector<size_t> restarts_;  // offset of the marker that ends interval i
    const uint32_t slotCount_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Slot> slots_;  // flags guarded by mu_; pixels and jfif used by the slot's task
                               // while it runs (posted, not yet ready), by the reader while ready
    int64_t awaited_ = -1;     // the segment the reader waits for, or -1; guarded by mu_
    uint32_t nextLine_ = 0;    // the reader's
};
