#include "JPGIJLKitSegments.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "JPGIJLKit.h"
#include "JPGQXJpegCrop.h"

namespace {
constexpr uint32_t kMaxWorkers = 4;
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

// One segment's file through libjpeg, in a frame of its own for the error handler's longjmp.
int32_t decodeFrame(jpeg_decompress_struct* d, KitError* err, const uint8_t* jfif, size_t size, uint8_t* out,
                    uint32_t width, uint32_t lines, uint32_t channels) {
    if (setjmp(err->jump)) return err->code;
    jpeg_create_decompress(d);
    jpeg_mem_src(d, jfif, static_cast<unsigned long>(size));
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return kIjlNoImage;
    d->out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    d->do_fancy_upsampling = FALSE;  // as the whole file's decoder
    jpeg_start_decompress(d);
    if (d->output_width != width || d->output_height != lines || uint32_t(d->output_components) != channels)
        return kIjlBadProperties;
    const size_t rowBytes = size_t(width) * channels;
    JSAMPROW rows[16];
    while (d->output_scanline < lines) {
        const uint32_t n = std::min<uint32_t>(16, lines - d->output_scanline);
        for (uint32_t k = 0; k < n; ++k) rows[k] = out + (d->output_scanline + k) * rowBytes;
        if (jpeg_read_scanlines(d, rows, n) == 0) return kIjlEof;
    }
    return kIjlOk;
}
}  // namespace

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
    const uint32_t workers = std::min({kMaxWorkers, g.segments, std::thread::hardware_concurrency() / 2});
    if (g.segments < 2 || workers < 2) return nullptr;
    JpgStripLayout layout;
    if (!jpgQXScanStrip(data, size, size, &layout)) return nullptr;
    g.heightPos = size_t(layout.heightPos);
    g.sosEnd = size_t(layout.sosEnd);
    try {
        std::vector<size_t> restarts;
        if (!findMarkers(data, size, g.sosEnd, &restarts, &g.eoi) || restarts.size() != g.intervals - 1)
            return nullptr;
        return new IjlSegmentDecoder(data, g, std::move(restarts), workers);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {  // no thread to be had
    }
    return nullptr;
}

IjlSegmentDecoder::IjlSegmentDecoder(const uint8_t* data, const Geometry& g, std::vector<size_t> restarts,
                                     uint32_t workers)
    : data_(data), g_(g), restarts_(std::move(restarts)), workers_(workers), slots_(workers) {
    for (Slot& s : slots_) s.pixels = BufferPool::instance().take(SlotBytes());
    try {
        for (uint32_t w = 0; w < workers_; ++w) threads_.emplace_back(&IjlSegmentDecoder::Work, this, w);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_) t.join();
        GiveBuffers();
        throw;
    }
}

size_t IjlSegmentDecoder::SlotBytes() const {
    return size_t(g_.segmentLines) * g_.width * g_.channels;
}

void IjlSegmentDecoder::GiveBuffers() {
    for (Slot& s : slots_)
        if (s.pixels) BufferPool::instance().give(std::move(s.pixels), SlotBytes());
}

IjlSegmentDecoder::~IjlSegmentDecoder() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    GiveBuffers();
}

uint32_t IjlSegmentDecoder::SegmentLines(uint32_t segment) const {
    return std::min(g_.segmentLines, g_.height - segment * g_.segmentLines);
}

void IjlSegmentDecoder::Work(uint32_t w) {
    std::vector<uint8_t> jfif;
    Slot& slot = slots_[w];
    for (uint32_t s = w; s < g_.segments; s += workers_) {
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [&] { return stop_ || slot.free; });
            if (stop_) return;
            slot.free = false;
        }
        int32_t warnings = 0;
        int32_t result;
        try {
            result = Decode(s, &jfif, slot.pixels.get(), &warnings);
        } catch (const std::bad_alloc&) {
            result = kIjlMemory;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            slot.segment = s;
            slot.result = result;
            slot.warnings = warnings;
            slot.ready = true;
        }
        cv_.notify_all();
    }
}

int32_t IjlSegmentDecoder::Decode(uint32_t s, std::vector<uint8_t>* jfif, uint8_t* out, int32_t* warnings) const {
    const uint32_t a = s * g_.perSegment, b = std::min(a + g_.perSegment, g_.intervals);
    const size_t start = a == 0 ? g_.sosEnd : restarts_[a - 1] + 2;
    const size_t end = b == g_.intervals ? g_.eoi : restarts_[b - 1];
    const uint32_t lines = SegmentLines(s);
    jfif->assign(data_, data_ + g_.sosEnd);
    (*jfif)[g_.heightPos] = uint8_t(lines >> 8);
    (*jfif)[g_.heightPos + 1] = uint8_t(lines);
    jfif->insert(jfif->end(), data_ + start, data_ + end);
    jfif->push_back(0xFF);
    jfif->push_back(0xD9);
    jpeg_decompress_struct d;
    KitError err;
    std::memset(&d, 0, sizeof(d));
    ijlKitInitError(&err);
    d.err = &err.pub;
    const int32_t result = decodeFrame(&d, &err, jfif->data(), jfif->size(), out, g_.width, lines, g_.channels);
    jpeg_destroy_decompress(&d);
    *warnings = err.warnings;
    return result;
}

int32_t IjlSegmentDecoder::Lines(uint8_t* dst, int64_t bytesPerLine, int32_t lines, int32_t* warnings) {
    const size_t rowBytes = size_t(g_.width) * g_.channels;
    int32_t done = 0;
    while (done < lines) {
        if (nextLine_ >= g_.height) return kIjlEof;
        const uint32_t s = nextLine_ / g_.segmentLines;
        Slot& slot = slots_[s % workers_];
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [&] { return slot.ready && slot.segment == s; });
        }
        if (!slot.counted) {
            if (warnings) *warnings += slot.warnings;
            slot.counted = true;
        }
        if (slot.result != kIjlOk) return slot.result;
        const uint32_t within = nextLine_ - s * g_.segmentLines, have = SegmentLines(s);
        const uint32_t n = std::min<uint32_t>(have - within, uint32_t(lines - done));
        for (uint32_t k = 0; k < n; ++k)
            std::memcpy(dst + (done + int64_t(k)) * bytesPerLine, slot.pixels.get() + (within + k) * rowBytes,
                        rowBytes);
        done += int32_t(n);
        nextLine_ += n;
        if (within + n == have) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                slot.ready = false;
                slot.counted = false;
                slot.free = true;
            }
            cv_.notify_all();
        }
    }
    return kIjlOk;
}
