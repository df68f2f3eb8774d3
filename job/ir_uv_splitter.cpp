/*
 * Splits each sheet's IR+UV page, which holds three bytes a pixel, into a separate IR page and UV
 * page, while normal pages pass straight through to the output pipe. Run reads packets one at a
 * time and hands image packets to HandleImage. For an IR+UV page, SplitImage gathers whole lines
 * into ir_ and uv_ and keeps any partial line in line_ for the next packet. Other packets are
 * copied into both queues. Nothing queued is written until the sheet's release-unit packet; Drain
 * then empties the IR queue before the UV queue. irUvPage_ flips at each sheet end, so pages
 * alternate between normal and IR+UV unless the scan mode itself is IR or UV.
 */
#include "job/ir_uv_splitter.h"

#include <algorithm>
#include <cstring>

#include "core/debug_print.h"
#include "device/scan_parameter.h"
#include "job/packet_image_info.h"
#include "job/packet_io.h"
#include "job/pipe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace {
// True for the IR or UV mode. Then every page is IR+UV and the normal/IR+UV alternation is turned
// off.
bool IrUvMode(uint32_t scanMode) {
    const uint32_t m = ScanModeLow24(scanMode);
    return m == kModeIR || m == kModeUV;
}
// The application pages of a form: form 8 adds an IR page to each sheet, 9 a UV page, 10
// both; with the IR or UV mode itself the sheet's own page is that plane.
bool WantsIr(uint32_t scanMode) {
    return ScanForm::Of(scanMode).IrPage() || ScanModeLow24(scanMode) == kModeIR;
}
bool WantsUv(uint32_t scanMode) {
    return ScanForm::Of(scanMode).UvPage() || ScanModeLow24(scanMode) == kModeUV;
}
}  // namespace

namespace {
// Scalar path over n pixels: byte 0 of each pixel is dropped. It also handles the tail the SIMD
// path leaves.
void GatherBytes(const uint8_t* in, size_t n, uint8_t* ir, uint8_t* uv) {
    for (size_t i = 0; i < n; ++i) {
        ir[i] = in[3 * i + 1];
        uv[i] = in[3 * i + 2];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// 16 pixels (48 bytes) a step: byte shuffles pick each plane out of the three loads.
__attribute__((target("ssse3"))) size_t GatherSsse3(const uint8_t* in, size_t n, uint8_t* ir, uint8_t* uv) {
    const __m128i irA = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i irB = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i irC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i uvA = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i uvB = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i uvC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    size_t i = 0;
    // Each step reads bytes 3i to 3i+47, which stay inside the 3n input because i+16 <= n. The
    // return value is a multiple of 16: for n = 40, two steps cover 32 pixels and GatherBytes does
    // the last 8.
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i + 32));
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, irA), _mm_shuffle_epi8(b, irB)),
                                       _mm_shuffle_epi8(c, irC));
        const __m128i u = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, uvA), _mm_shuffle_epi8(b, uvB)),
                                       _mm_shuffle_epi8(c, uvC));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ir + i), r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + i), u);
    }
    return i;
}

bool HasSsse3() {
    // The function-local static runs the CPU query once, and C++11 makes its initialisation
    // thread-safe.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif
}  // namespace

void GatherIrUv(const uint8_t* in, uint32_t pixels, uint32_t lines, uint8_t* ir, uint8_t* uv) {
    // The product is taken in size_t so pixels times lines cannot wrap at 32 bits.
    const size_t n = size_t(pixels) * lines;
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasSsse3()) done = GatherSsse3(in, n, ir, uv);
#endif
    GatherBytes(in + 3 * done, n - done, ir + done, uv + done);
}

IrUvSplitter::IrUvSplitter(const IrUvSettings& settings, std::function<bool()> readCancel)
    : s_(settings),
      readCancel_(std::move(readCancel)),
      alwaysIrUv_(IrUvMode(settings.scanMode)),
      wantIr_(WantsIr(settings.scanMode)),
      wantUv_(WantsUv(settings.scanMode)),
      irUvPage_(alwaysIrUv_),
      lineBytes_(3ull * settings.pixelNum) {
    // The work area is at least 4096 bytes, even when the setting is 0.
    work_.resize(std::max<uint32_t>(s_.workAreaSize, 4096));
    line_.resize(size_t(lineBytes_));
    // A packet plus a carried partial line gives at most work/3P + 1 lines.
    const size_t side = work_.size() / 3 + s_.pixelNum;
    // For a 4096-byte work area and P = 100, each plane gets 1365 + 100 = 1465 bytes. The worst
    // case is 1 finished carried line plus 13 whole lines, which is 1400 bytes.
    ir_.resize(side);
    uv_.resize(side);
}

void IrUvSplitter::Dump(const char* kind, const void* data, size_t size) const {
    DumpOrDelete(s_.dumpPrefix.c_str(), data, size, "-DeIRUVRaw%03u_%s.raw", unsigned(page_), kind);
}

void IrUvSplitter::PushPages(const PacketHeader& irH, const uint8_t* ir, const PacketHeader& uvH, const uint8_t* uv,
                             uint32_t size) {
    if (wantIr_) Push(irQueue_, irH, ir, size);
    if (wantUv_) Push(uvQueue_, uvH, uv, size);
}

// The payload is copied, so a queued packet outlives later reuse of work_, ir_ and uv_. dwSize is
// set to the copied length.
void IrUvSplitter::Push(Queue& q, const PacketHeader& h, const uint8_t* data, uint32_t size) {
    Queued p;
    p.header = h;
    p.header.dwSize = size;
    p.payload.assign(data, data + size);
    q.push_back(std::move(p));
}

// Stops after the queue's release-unit packet. On a write failure it returns false and leaves the
// remaining packets in the queue.
bool IrUvSplitter::Drain(Queue& q, Pipe& mainOut) {
    while (!q.empty()) {
        // The packet is moved out before pop_front, which destroys the front element.
        const Queued p = std::move(q.front());
        q.pop_front();
        if (!WritePacket(mainOut, p.header, p.payload.data())) return false;
        if (p.header.type == ReleaseUnitPacket) break;
    }
    return true;
}

// Example with P = 100 (300-byte lines): a 700-byte packet gives 2 lines (200 bytes a plane) and
// carries 100 bytes. A following 500-byte packet takes 200 bytes to finish that line, then 1 more
// whole line, leaving carried_ at 0.
void IrUvSplitter::SplitImage(PacketHeader h, const uint8_t* data, uint32_t size) {
    const uint32_t P = s_.pixelNum;
    uint32_t lines = 0;
    // With pixelNum 0 nothing is split. Only packets that carry a status or the last-image flag
    // are pushed, with size 0.
    if (lineBytes_ == 0) {
        size = 0;
    } else if (carried_ > 0) {
        // Finish the line the previous packet began.
        const uint32_t take = uint32_t(std::min<uint64_t>(lineBytes_ - carried_, size));
        std::memcpy(line_.data() + carried_, data, take);
        carried_ += take;
        data += take;
        size -= take;
        if (carried_ == lineBytes_) {
            GatherIrUv(line_.data(), P, 1, ir_.data(), uv_.data());
            lines = 1;
            carried_ = 0;
        }
    }
    // If the carried line is still unfinished, all of the input went into it, so nothing remains
    // to gather.
    if (lineBytes_ != 0 && carried_ == 0) {
        const uint32_t whole = uint32_t(size / lineBytes_);
        GatherIrUv(data, P, whole, ir_.data() + size_t(lines) * P, uv_.data() + size_t(lines) * P);
        lines += whole;
        carried_ = uint32_t(size - whole * lineBytes_);
        std::memcpy(line_.data(), data + whole * lineBytes_, carried_);
    }
    const uint32_t out = lines * P;
    // Both sizes become the byte count of a single plane.
    h.dwSize = h.dwEffectiveSize = out;
    // A packet that completes no line carries nothing worth a packet.
    if (out == 0 && !h.blLastImagePacket && h.lStatusLong == 0 && h.lMessageStatusLong == 0) return;
    PushPages(h, ir_.data(), uv_.data(), out);
    Dump("IR", ir_.data(), out);
    Dump("UV", uv_.data(), out);
}

bool IrUvSplitter::HandleImage(Pipe& in, PacketHeader h, Pipe& mainOut) {
    if (prevType_ != ImagePacket) {
        ++page_;
        carried_ = 0;
        Dump("Normal", nullptr, 0);
        Dump("IR", nullptr, 0);
        Dump("UV", nullptr, 0);
    }
    DebugPrint(1, "DeIRUVThread: Get Image Packet size=%d", int(h.dwSize));
    DebugPrint(1, "DeIRUVThread: Effective size=%d", int(h.dwEffectiveSize));
    DebugPrint(1, "DeIRUVThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
    // Once cancelled, image payloads are read and dropped rather than forwarded or queued.
    if (cancelled_) return SkipPacketPayload(in, h);
    if (!ReadPayloadWithin(in, &h, work_.data(), uint32_t(work_.size()))) return false;
    if (h.dwSize == 0) {   // above the work area: an error on every page it belongs to
        if (!irUvPage_) return WritePacket(mainOut, h, nullptr);
        PushPages(h, nullptr, nullptr, 0);
        return true;
    }
    // Normal pages skip the queues and go out at once, ahead of the sheet's IR and UV pages.
    if (!irUvPage_) {
        Dump("Normal", work_.data(), std::min(h.dwEffectiveSize, h.dwSize));
        return WritePacket(mainOut, h, work_.data());
    }
    // The smaller of the two sizes is used, so bytes beyond the effective size are never split.
    SplitImage(h, work_.data(), std::min(h.dwEffectiveSize, h.dwSize));
    return true;
}

bool IrUvSplitter::Run(Pipe& in, Pipe& mainOut) {
    for (;;) {
        PacketHeader h;
        if (!ReadPacketHeader(in, &h)) return false;
        DebugPrint(1, irUvPage_ ? "DeIRUVThread: Image = IR + UV" : "DeIRUVThread: Image = Normal");
        // prev is kept for the end-of-sheet test below.
        const uint32_t prev = prevType_;
        prevType_ = h.type;
        if (IsImagePacket(h)) {
            if (!HandleImage(in, h, mainOut)) return false;
            continue;
        }
        DebugPrint(1, "DeIRUVThread: Forward Packet (Type=%d)", int(h.type));
        if (!ReadPayloadWithin(in, &h, work_.data(), uint32_t(work_.size()))) return false;
        bool finished = false;
        if (h.type == ReleaseUnitPacket) {
            // Cancel is sampled only at release-unit packets, so it takes effect from the next
            // page onward.
            cancelled_ = readCancel_ && readCancel_();
            finished = h.blJobFinished != 0;
        }
        if (!irUvPage_) {
            if (!WritePacket(mainOut, h, work_.data())) return false;
        } else if (h.type == ReleaseUnitPacket) {
            // Only the sheet's last page ends with its real paper and job state.
            PacketHeader irEnd = h;
            // When a UV page still follows, the IR page's end reports paper present and the job
            // not finished.
            if (wantUv_) {
                irEnd.bADFStatus = kAdfPaperPresent;
                irEnd.blJobFinished = 0;
            }
            PushPages(irEnd, nullptr, h, nullptr, 0);
            // IR before UV gives the order normal page, IR page, UV page for each sheet.
            if (!Drain(irQueue_, mainOut) || !Drain(uvQueue_, mainOut)) return false;
        } else if (h.type == ImageInfoPacket && h.dwSize == kImageInfoPayloadSize) {
            ImageInfoPayload info;
            std::memcpy(&info, work_.data(), sizeof info);
            info.dwImageSize /= 3;
            info.dwBytesPerLine /= 3;
            info.dwImageScanMode = kImageTypeInfrared;
            ImageInfoPayload uvInfo = info;
            uvInfo.dwImageScanMode = kImageTypeUltraviolet;
            PushPages(h, reinterpret_cast<const uint8_t*>(&info), reinterpret_cast<const uint8_t*>(&uvInfo),
                      sizeof info);
        } else {
            // The same payload goes into both queues. Push copies it separately for each.
            PushPages(h, work_.data(), work_.data(), h.dwSize);
        }
        // A sheet ends at the release-unit packet after its end of page.
        if (h.type == ReleaseUnitPacket && prev == EopPacket && !alwaysIrUv_) irUvPage_ = !irUvPage_;
        // Reached only after the finishing release-unit packet has been written or queued and
        // drained.
        if (finished) return true;
    }
}
