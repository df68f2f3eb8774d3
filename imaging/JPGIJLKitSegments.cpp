#include "JPGIJLKitSegments.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <system_error>
#include <thread>

#include "JPGIJLKit.h"
#include "JPGQXJpegCrop.h"
// After the kit's headers, which bring <jpeglib.h>.
#include <jerror.h>

namespace {
constexpr uint32_t kMaxThreads = 8;  // the process's workers, for every decoder
// Segments of one decoder at once beyond the workers: a worker that ends a segment finds the
// next one queued instead of sleeping until the reader frees its slot.
constexpr uint32_t kSlotsAhead = 2;
constexpr uint32_t kSegmentMinLines = 256;

// Segment buffers of decoders gone, kept for the next page's decoder: fresh memory for each
// page would be faulted in again, page after page. Process-wide, at most kKeptBytes.
class BufferPool {
public:
    static BufferPool& instance() {
        static BufferPool pool;
        return pool;
    }
    // A buffer of at least n bytes (not cleared).
    std::unique_ptr<uint8_t[]> take(size_t n) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (size_t i = 0; i < kept_.size(); ++i)
                if (kept_[i].size >= n && kept_[i].size <= 2 * n) {
                    std::unique_ptr<uint8_t[]> b = std::move(kept_[i].bytes);
                    total_ -= kept_[i].size;
                    kept_.erase(kept_.begin() + ptrdiff_t(i));
                    return b;
                }
        }
        return std::unique_ptr<uint8_t[]>(new uint8_t[n]);
    }
    void give(std::unique_ptr<uint8_t[]> b, size_t n) {
        std::lock_guard<std::mutex> lock(mu_);
        // The newest are kept: the next page is most likely the same as the last.
        while (!kept_.empty() && total_ + n > kKeptBytes) {
            total_ -= kept_.front().size;
            kept_.erase(kept_.begin());
        }
        if (n > kKeptBytes) return;
        kept_.push_back({std::move(b), n});
        total_ += n;
    }

private:
    static constexpr size_t kKeptBytes = size_t(32) << 20;
    struct Kept {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size;
    };
    std::mutex mu_;
    std::vector<Kept> kept_;  // oldest first; guarded by mu_
    size_t total_ = 0;        // guarded by mu_
};

// The restart markers of the entropy-coded data from `from`, numbered in turn, then the end
// marker. False at anything else: fill bytes, another marker, or data without an end.
bool findMarkers(const uint8_t* d, size_t size, size_t from, std::vector<size_t>* restarts, size_t* eoi) {
    for (size_t p = from; p + 1 < size;) {
        const void* ff = std::memchr(d + p, 0xFF, size - 1 - p);
        if (!ff) return false;
        p = size_t(static_cast<const uint8_t*>(ff) - d);
        const uint8_t m = d[p + 1];
        if (m == 0xD9) {
            *eoi = p;
            return true;
        }
        if (m >= 0xD0 && m <= 0xD7) {
            if (size_t(m - 0xD0) != restarts->size() % 8) return false;
            restarts->push_back(p);
        } else if (m != 0x00) {
            return false;
        }
        p += 2;
    }
    return false;
}

// A segment's file read in pieces where they lie: its own header, then the segment's
// entropy-coded data in the page's file, then an end marker; no copy of the data. Past the
// end, as libjpeg's memory source: a warning and an end marker again.
struct SegmentSource {
    jpeg_source_mgr pub;  // first: libjpeg's pointer is this struct's
    struct Piece {
        const uint8_t* bytes;
        size_t size;
    } pieces[3];
    uint32_t next = 0;  // the piece that the next fill gives
    static constexpr JOCTET kEnd[2] = {0xFF, JPEG_EOI};

    static void Init(j_decompress_ptr) {}
    static void Term(j_decompress_ptr) {}
    static boolean Fill(j_decompress_ptr d) {
        SegmentSource* s = reinterpret_cast<SegmentSource*>(d->src);
        while (s->next < 3 && s->pieces[s->next].size == 0) ++s->next;
        if (s->next < 3) {
            s->pub.next_input_byte = s->pieces[s->next].bytes;
            s->pub.bytes_in_buffer = s->pieces[s->next].size;
            ++s->next;
            return TRUE;
        }
        WARNMS(d, JWRN_JPEG_EOF);
        s->pub.next_input_byte = kEnd;
        s->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    static void Skip(j_decompress_ptr d, long n) {
        jpeg_source_mgr* src = d->src;
        while (n > 0) {
            if (size_t(n) <= src->bytes_in_buffer) {
                src->next_input_byte += n;
                src->bytes_in_buffer -= size_t(n);
                return;
            }
            n -= long(src->bytes_in_buffer);
            src->bytes_in_buffer = 0;
            Fill(d);
        }
    }
    SegmentSource(const uint8_t* header, size_t headerSize, const uint8_t* data, size_t dataSize) {
        pieces[0] = {header, headerSize};
        pieces[1] = {data, dataSize};
        pieces[2] = {kEnd, 2};
        pub.next_input_byte = nullptr;
        pub.bytes_in_buffer = 0;
        pub.init_source = Init;
        pub.fill_input_buffer = Fill;
        pub.skip_input_data = Skip;
        pub.resync_to_restart = jpeg_resync_to_restart;
        pub.term_source = Term;
    }
};

// One segment's file through libjpeg, in a frame of its own for the error handler's longjmp.
// Rows `stride` apart. A gray segment (one component sampled 1x1) is written in whole blocks:
// `stride` at least the width in whole blocks, room for the lines rounded up to whole block
// rows, and `scratch` for one row of blocks (DCTSIZE rows `stride` apart).
int32_t decodeFrame(jpeg_decompress_struct* d, KitError* err, SegmentSource* src, uint8_t* out, size_t stride,
                    uint8_t* scratch, uint32_t width, uint32_t lines, uint32_t channels) {
    if (setjmp(err->jump)) return err->code;
    jpeg_create_decompress(d);
    d->src = &src->pub;
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return kIjlNoImage;
    d->out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    d->do_fancy_upsampling = FALSE;  // as the whole file's decoder
    // Gray samples are the inverse DCT's own: taken as it writes them, libjpeg's pass over
    // every row into the caller's (a conversion that only copies) is saved.
    const bool raw = channels == 1;
    d->raw_data_out = raw ? TRUE : FALSE;
    jpeg_start_decompress(d);
    if (d->output_width != width || d->output_height != lines || uint32_t(d->output_components) != channels)
        return kIjlBadProperties;
    JSAMPROW rows[16];
    if (raw) {
        // One component sampled 1x1 (Open admits no other gray file) of the width checked
        // above: each row of blocks is the width in whole blocks, which `stride` holds.
        // The transform writes eight rows a block at a time: into a row of blocks that stays
        // in the cache, then copied on whole (written straight into the segment's buffer,
        // every block's rows missed the cache: slower than libjpeg's own copy).
        for (uint32_t k = 0; k < DCTSIZE; ++k) rows[k] = scratch + k * stride;
        JSAMPARRAY planes[1] = {rows};
        while (d->output_scanline < lines) {
            uint8_t* at = out + size_t(d->output_scanline) * stride;
            if (jpeg_read_raw_data(d, planes, DCTSIZE) == 0) return kIjlEof;
            std::memcpy(at, scratch, stride * DCTSIZE);
        }
    }
    while (d->output_scanline < lines) {
        const uint32_t n = std::min<uint32_t>(16, lines - d->output_scanline);
        for (uint32_t k = 0; k < n; ++k) rows[k] = out + (d->output_scanline + k) * stride;
        if (jpeg_read_scanlines(d, rows, n) == 0) return kIjlEof;
    }
    // Data left at the segment's end is damage, as the whole file's decoder finds it at the
    // restart marker that follows.
    ijlKitFinish(d, err);
    return kIjlOk;
}
}  // namespace

// The process's segment workers: a thread is started when a task finds none idle, up to
// WorkerLimit, and kept for the next page. Never destroyed, since a decoder may close after
// static destructors ran. A forked child has none of the parent's threads: it starts its own.
class SegmentWorkers {
public:
    // Half the hardware's threads (at most kMaxThreads): the reader, the job's other threads
    // and the application run beside them (a duplex page's two decoders on as many workers
    // as the hardware has took longer).
    static uint32_t WorkerLimit() {
        static const uint32_t limit = std::min(kMaxThreads, std::thread::hardware_concurrency() / 2);
        return limit;
    }
    static SegmentWorkers& Instance() {
        static SegmentWorkers* const workers = [] {
            auto* w = new SegmentWorkers;
            instance_ = w;
            pthread_atfork([] { instance_->mu_.lock(); }, [] { instance_->mu_.unlock(); }, [] { instance_->Forked(); });
            return w;
        }();
        return *workers;
    }

    // Queues the decode of `segment` into `slot` of d; false (nothing queued) when no worker
    // runs and none can be started, or there is no memory for the task.
    bool Post(IjlSegmentDecoder* d, uint32_t slot, uint32_t segment) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (idle_ <= queue_.size() && threads_ < limit_) {
                try {
                    std::thread(&SegmentWorkers::Work, this).detach();
                    ++threads_;
                } catch (const std::system_error&) {
                }
            }
            if (threads_ == 0) return false;
            try {
                queue_.push_back({d, slot, segment});
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        // Outside the lock: the worker woken does not wake only to wait for it.
        work_.notify_one();
        return true;
    }

    // Drops d's queued tasks and waits until none of its tasks runs.
    void Withdraw(const IjlSegmentDecoder* d) {
        std::unique_lock<std::mutex> lock(mu_);
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [d](const Task& t) { return t.decoder == d; }),
                     queue_.end());
        done_.wait(lock, [&] { return std::find(running_.begin(), running_.end(), d) == running_.end(); });
    }

private:
    struct Task {
        IjlSegmentDecoder* decoder;
        uint32_t slot, segment;
    };
    SegmentWorkers() : limit_(WorkerLimit()) {}

    void Work() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            const Task t = queue_.front();
            queue_.pop_front();
            running_.push_back(t.decoder);
            lock.unlock();
            t.decoder->Run(t.slot, t.segment);
            lock.lock();
            running_.erase(std::find(running_.begin(), running_.end(), t.decoder));
            done_.notify_all();
        }
    }

    // In a forked child, with mu_ held by the fork's prepare step: the parent's threads are
    // not here, and the lock and the conditions may still count them, so all starts afresh.
    void Forked() {
        new (&mu_) std::mutex;
        new (&work_) std::condition_variable;
        new (&done_) std::condition_variable;
        queue_.clear();
        running_.clear();
        threads_ = idle_ = 0;
    }

    static SegmentWorkers* instance_;
    const uint32_t limit_;
    std::mutex mu_;
    std::condition_variable work_, done_;
    std::deque<Task> queue_;                         // guarded by mu_
    std::vector<const IjlSegmentDecoder*> running_;  // the decoder of each running task; guarded by mu_
    uint32_t threads_ = 0, idle_ = 0;                // guarded by mu_
};
SegmentWorkers* SegmentWorkers::instance_ = nullptr;

IjlSegmentDecoder* IjlSegmentDecoder::Open(const uint8_t* data, size_t size, const jpeg_decompress_struct& h) {
    if (h.progressive_mode || h.arith_code || h.restart_interval == 0 || h.data_precision != 8) return nullptr;
    if ((h.num_components != 1 && h.num_components != 3) || h.comps_in_scan != h.num_components) return nullptr;
    uint32_t mcuW = 8, mcuH = 8;
    if (h.num_components == 1) {
        if (h.comp_info[0].h_samp_factor != 1 || h.comp_info[0].v_samp_factor != 1) return nullptr;
    } else {
        mcuW = 8 * uint32_t(h.max_h_samp_factor);
        mcuH = 8 * uint32_t(h.max_v_samp_factor);
    }
    Geometry g;
    g.width = h.image_width;
    g.height = h.image_height;
    g.channels = uint32_t(h.num_components);
    // Gray rows in whole blocks (decodeFrame); every segment but the file's last is whole
    // block rows, and the last is rounded up within a segment's room.
    g.stride = g.channels == 1 ? size_t((g.width + 7) / 8) * DCTSIZE : size_t(g.width) * 3;
    const uint32_t perRow = (g.width + mcuW - 1) / mcuW;
    if (perRow == 0 || h.restart_interval % perRow != 0) return nullptr;
    const uint32_t rowsPerInterval = h.restart_interval / perRow;
    const uint32_t mcuRows = (g.height + mcuH - 1) / mcuH;
    g.intervals = (mcuRows + rowsPerInterval - 1) / rowsPerInterval;
    const uint32_t intervalLines = rowsPerInterval * mcuH;
    // Whole groups of eight intervals: each segment's own markers start at RST0.
    const uint32_t group = 8 * intervalLines;
    g.perSegment = 8 * std::max<uint32_t>(1, (kSegmentMinLines + group - 1) / group);
    g.segments = (g.intervals + g.perSegment - 1) / g.perSegment;
    g.segmentLines = g.perSegment * intervalLines;
    const uint32_t workers = SegmentWorkers::WorkerLimit();
    if (g.segments < 2 || workers < 2) return nullptr;
    const uint32_t slots = std::min(g.segments, workers + kSlotsAhead);
    JpgStripLayout layout;
    if (!jpgQXScanStrip(data, size, size, &layout)) return nullptr;
    g.heightPos = size_t(layout.heightPos);
    g.sosEnd = size_t(layout.sosEnd);
    try {
        std::vector<size_t> restarts;
        if (!findMarkers(data, size, g.sosEnd, &restarts, &g.eoi) || restarts.size() != g.intervals - 1)
            return nullptr;
        std::unique_ptr<IjlSegmentDecoder> d(new IjlSegmentDecoder(data, g, std::move(restarts), slots));
        // The first segment of each slot; with no worker to be had, one decoder reads the file.
        for (uint32_t k = 0; k < slots; ++k)
            if (!SegmentWorkers::Instance().Post(d.get(), k, k)) return nullptr;
        return d.release();
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

IjlSegmentDecoder::IjlSegmentDecoder(const uint8_t* data, const Geometry& g, std::vector<size_t> restarts,
                                     uint32_t slots)
    : data_(data), g_(g), restarts_(std::move(restarts)), slotCount_(slots), slots_(slots) {
    try {
        for (Slot& s : slots_) s.pixels = BufferPool::instance().take(SlotBytes());
    } catch (...) {
        GiveBuffers();
        throw;
    }
}

size_t IjlSegmentDecoder::SlotBytes() const {
    return size_t(g_.segmentLines) * g_.stride;
}

void IjlSegmentDecoder::GiveBuffers() {
    for (Slot& s : slots_)
        if (s.pixels) BufferPool::instance().give(std::move(s.pixels), SlotBytes());
}

IjlSegmentDecoder::~IjlSegmentDecoder() {
    SegmentWorkers::Instance().Withdraw(this);
    GiveBuffers();
}

uint32_t IjlSegmentDecoder::SegmentLines(uint32_t segment) const {
    return std::min(g_.segmentLines, g_.height - segment * g_.segmentLines);
}

void IjlSegmentDecoder::Run(uint32_t k, uint32_t segment) {
    Slot& slot = slots_[k];
    int32_t warnings = 0;
    int32_t result;
    try {
        result = Decode(segment, &slot.jfif, &slot.scratch, slot.pixels.get(), &warnings);
    } catch (const std::bad_alloc&) {
        result = kIjlMemory;
    }
    bool awaited;
    {
        std::lock_guard<std::mutex> lock(mu_);
        slot.segment = segment;
        slot.result = result;
        slot.warnings = warnings;
        slot.ready = true;
        awaited = awaited_ == int64_t(segment);
    }
    // The reader waits for one segment at a time: the others' ends do not wake it.
    if (awaited) cv_.notify_all();
}

int32_t IjlSegmentDecoder::Decode(uint32_t s, std::vector<uint8_t>* jfif, std::vector<uint8_t>* scratch, uint8_t* out,
                                  int32_t* warnings) const {
    const uint32_t a = s * g_.perSegment, b = std::min(a + g_.perSegment, g_.intervals);
    const size_t start = a == 0 ? g_.sosEnd : restarts_[a - 1] + 2;
    const size_t end = b == g_.intervals ? g_.eoi : restarts_[b - 1];
    const uint32_t lines = SegmentLines(s);
    jfif->assign(data_, data_ + g_.sosEnd);
    // Before libjpeg holds memory: a failed allocation leaves nothing behind.
    if (g_.channels == 1) scratch->resize(g_.stride * DCTSIZE);
    (*jfif)[g_.heightPos] = uint8_t(lines >> 8);
    (*jfif)[g_.heightPos + 1] = uint8_t(lines);
    SegmentSource src(jfif->data(), jfif->size(), data_ + start, end - start);
    jpeg_decompress_struct d;
    KitError err;
    std::memset(&d, 0, sizeof(d));
    ijlKitInitError(&err);
    d.err = &err.pub;
    const int32_t result = decodeFrame(&d, &err, &src, out, g_.stride, scratch->data(), g_.width, lines, g_.channels);
    jpeg_destroy_decompress(&d);
    *warnings = err.warnings;
    return result;
}

int32_t IjlSegmentDecoder::Lines(uint8_t* dst, int64_t bytesPerLine, int32_t lines, int32_t* warnings) {
    const size_t rowBytes = size_t(g_.width) * g_.channels;
    const size_t stride = g_.stride;
    int32_t done = 0;
    while (done < lines) {
        if (nextLine_ >= g_.height) return kIjlEof;
        const uint32_t s = nextLine_ / g_.segmentLines;
        const uint32_t k = s % slotCount_;
        Slot& slot = slots_[k];
        {
            std::unique_lock<std::mutex> lock(mu_);
            awaited_ = int64_t(s);
            cv_.wait(lock, [&] { return slot.ready && slot.segment == s; });
            awaited_ = -1;
        }
        if (!slot.counted) {
            if (warnings) *warnings += slot.warnings;
            slot.counted = true;
        }
        if (slot.result != kIjlOk) return slot.result;
        const uint32_t within = nextLine_ - s * g_.segmentLines, have = SegmentLines(s);
        const uint32_t n = std::min<uint32_t>(have - within, uint32_t(lines - done));
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(dst + (done + int64_t(i)) * bytesPerLine, slot.pixels.get() + (within + i) * stride,
                        rowBytes);
        done += int32_t(n);
        nextLine_ += n;
        if (within + n == have) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                slot.ready = false;
                slot.counted = false;
            }
            // The slot takes the segment slotCount_ on; if it cannot be posted (no worker,
            // no memory), the read of that segment fails.
            const uint32_t next = s + slotCount_;
            if (next < g_.segments && !SegmentWorkers::Instance().Post(this, k, next)) {
                std::lock_guard<std::mutex> lock(mu_);
                slot.segment = next;
                slot.result = kIjlMemory;
                slot.ready = true;
            }
        }
    }
    return kIjlOk;
}
