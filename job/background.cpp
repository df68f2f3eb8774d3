/*
 * Reads the background lines for a scan job, converts them to the application's format and caches
 * them in the device context, then derives the front and rear padding colours. ReadBackground
 * reuses the cache only when the stored key, the pixel count, the gamma state and the failure flag
 * all allow it; otherwise it reallocates, and Fill reads one or two sides and converts each
 * through its stage chain. CountPaddingValues should run after ReadBackground, because it averages
 * the cached bytes. When there is no usable cache, it falls back to gamma-table entries.
 */
#include "job/background.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/debug_print.h"
#include "device/background_width.h"
#include "device/capability.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/duplex_modes.h"
#include "device/io_object.h"
#include "device/scan_method.h"
#include "device/scanner.h"
#include "improc/image_process_chain.h"
#include "improc/stage_descriptor.h"
#include "improc/stage_plan_trace.h"
#include "device/scan_parameter.h"
#include "platform/alloc.h"

namespace {
// These four modes are one-bit: ReadBackground builds no cache for them, and CountPaddingValues
// always takes their padding from the gamma tables.
bool OneBitMode(uint32_t mode) { return mode == kModeLineart || mode == kModeHalftone || mode == kModeLineartDynamic || mode == kModeErrorDiffusion; }

// Deleting first means the file holds only this call's bytes, not bytes added to earlier dumps of
// the same name.
void DumpAfresh(const char* name, const void* data, size_t size) {
    DeleteDumpFile(name);
    AppendDumpFile(name, data, size);
}

// The text is "width x lines", and n from snprintf sets its length; two ints and the separator
// always fit in 32 bytes.
void DumpSize(const char* name, uint32_t width, uint32_t lines) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%d x %d", int(width), int(lines));
    DumpAfresh(name, text, size_t(n));
}

// Returns null when the scanner lists no stages for this side, and Convert then copies the bytes
// unchanged. A chain whose Init fails is still returned, but it sets *failed, and Fill gives up on
// that flag.
std::unique_ptr<ImageProcessChain> MakeChain(CScanner* s, uint32_t side, const char* label, bool* failed) {
    uint32_t count = 0;
    StageDescriptor* list = nullptr;
    s->GetStageList(side, &count, &list);
    if (count == 0 || !list) return nullptr;
    DebugPrint(1, "%s Image Process Count = %i", label, int(count));
    DumpImageProcessStages(1, count, list);
    std::unique_ptr<ImageProcessChain> chain(new ImageProcessChain());
    if (!chain->Init(count, list)) *failed = true;
    return chain;
}

// Runs the chain (or copies) `size` bytes into one cache side of m bytes; a shorter output
// leaves zeros behind it.
bool Convert(ImageProcessChain* chain, const uint8_t* in, uint64_t size, uint8_t* side, uint32_t m) {
    const uint8_t* out = in;
    uint64_t outSize = size;
    if (chain) {
        uint32_t got = 0;
        if (!chain->Run(in, uint32_t(size), &out, &got)) return false;
        outSize = got;
    }
    // Output longer than the side is cut to m bytes; shorter output is zero-filled. With 900
    // output bytes and m = 1000, the last 100 bytes become zero.
    const size_t n = size_t(std::min<uint64_t>(outSize, m));
    std::memcpy(side, out, n);
    std::memset(side + n, 0, m - n);
    return true;
}

// Stores five of the parameters as the cache key. The pixel count is held apart in
// dwBackgroundPixels, and ReadBackground compares it separately.
void StoreKey(DeviceContext* ctx, const ScanParameter& ap) {
    ctx->alBackgroundKey[0] = int32_t(ap.XRes);
    ctx->alBackgroundKey[1] = int32_t(ap.ScanMode);
    ctx->alBackgroundKey[2] = int32_t(ap.ScanMethod);
    ctx->alBackgroundKey[3] = int32_t(ap.byBackgroundLines);
    ctx->alBackgroundKey[4] = int32_t(ap.BitsPerPixel);
}

bool KeyMatches(const DeviceContext* ctx, const ScanParameter& ap) {
    return ctx->alBackgroundKey[0] == int32_t(ap.XRes) && ctx->alBackgroundKey[1] == int32_t(ap.ScanMode) &&
           ctx->alBackgroundKey[2] == int32_t(ap.ScanMethod) &&
           ctx->alBackgroundKey[3] == int32_t(ap.byBackgroundLines) &&
           ctx->alBackgroundKey[4] == int32_t(ap.BitsPerPixel);
}

// The rear pointer points into the same allocation as the front, so only the front block is freed;
// the side size is reset so CountPaddingValues sees no usable cache.
void DropCache(DeviceContext* ctx) {
    ctx->pBackground.reset();
    ctx->pBackgroundRear = nullptr;
    ctx->dwBackgroundSideSize = 0;
}

// Reads and converts into the fresh cache; false is a read failure.
bool Fill(DeviceContext* ctx, const ScanParameter& ap, const ScanParameter& io, uint32_t w, uint64_t v, uint32_t m) {
    CScanner* s = ctx->pScanner.get();
    // The layout follows the device's read method (io), while the choice of which side to convert
    // follows the application's method (ap).
    const bool duplexRead = IsDuplexMethod(io.ScanMethod);
    enum class Layout { Single, TwoReads, Interleaved } layout = Layout::Single;
    uint64_t unit = v;
    if (duplexRead) {
        const uint32_t mode = s->GetDuplexTransferMode();
        switch (mode) {
        case kDuplexModePaired: case kDuplexModeAlternatingRear: case kDuplexModeEof: case kDuplexModePacked:
            // The end-of-file mode delivers the sides one after the other too.
            layout = Layout::TwoReads;
            break;
        case kDuplexModeDemux: {
            uint8_t inLines = 0;
            uint32_t u = 0;
            s->GetDemuxUnit(&inLines, &u);
            // When inLines is 1, u counts lines and is scaled by the device line size: at 24 bits
            // and w = 100 a line is 300 bytes, so u = 2 gives a unit of 600 bytes. Otherwise u is
            // already a byte count.
            unit = inLines == 1 ? uint64_t(u) * (uint64_t(io.BitsPerPixel) * w / 8) : u;
            if (unit == 0) {
                DebugPrint(1, "ReadBackground: demultiplex unit 0 refused");
                return false;
            }
            layout = Layout::Interleaved;
            break;
        }
        case kDuplexModeDemuxEopMark: case kDuplexModeDemuxTwoLines: case kDuplexModeAlternatingFront:
            layout = Layout::Interleaved;
            break;
        default:
            DebugPrint(1, "ReadBackground: duplex transfer kind %u has no background layout", mode);
            return false;
        }
    }
    const uint64_t total = duplexRead ? 2 * v : v;
    // Read takes a 32-bit length, so a read larger than that is refused, just as an empty
    // background is.
    if (v == 0 || total > UINT32_MAX) return false;

    bool chainFailed = false;
    // Both chains are built before any read, so a failed Init stops the job before device data is
    // consumed.
    std::unique_ptr<ImageProcessChain> front = MakeChain(s, 2, "Background Front Page", &chainFailed);
    std::unique_ptr<ImageProcessChain> rear;
    if (IsDuplexMethod(ap.ScanMethod)) rear = MakeChain(s, 3, "Background Rear Page", &chainFailed);
    if (chainFailed) return false;

    // Always through a work buffer of the read size: the device width need not match the cache.
    std::vector<uint8_t> work(size_t(total), 0);
    const bool dump = DebugEnabled(3);
    // For two separate reads the first one fetches only the front v bytes; in every other layout a
    // single read fetches all of total.
    const uint32_t firstRead = uint32_t(layout == Layout::TwoReads ? v : total);
    if (!ctx->pIo->Read(work.data(), firstRead, kDtBackground)) return false;
    if (dump) {
        DumpAfresh("ReadBackground_Front.raw", work.data(), firstRead);
        DumpSize("ReadBackground.txt", w, io.byBackgroundLines);
    }
    if (layout == Layout::TwoReads) {
        if (!ctx->pIo->Read(work.data() + v, uint32_t(v), kDtBackground)) return false;
        if (dump) DumpAfresh("ReadBackground_Rear.raw", work.data() + v, size_t(v));
    }
    if (layout == Layout::Interleaved) {
        // Units alternate front, rear; the last may be short.
        std::vector<uint8_t> sides(static_cast<size_t>(total), 0);
        size_t f = 0, r = size_t(v);
        // Example with v = 10, unit = 4, total = 20: the front gets 4, 4 and then 2 bytes, the
        // rear gets 4 and 4, and the last 2 bytes of the final front unit are dropped, so the rear
        // keeps 2 zero bytes at its end.
        for (uint64_t at = 0, k = 0; at < total; at += unit, ++k) {
            const size_t n = size_t(std::min(unit, total - at));
            size_t& to = k % 2 ? r : f;
            const size_t limit = k % 2 ? size_t(total) : size_t(v);
            const size_t take = std::min(n, limit - std::min(limit, to));
            std::memcpy(sides.data() + to, work.data() + at, take);
            to += take;
        }
        work.swap(sides);
        if (dump) {
            DumpAfresh("ReadBackgroundDe_Front.raw", work.data(), size_t(v));
            DumpAfresh("ReadBackgroundDe_Rear.raw", work.data() + v, size_t(v));
        }
    }
    const uint8_t* frontBytes = work.data();
    const uint8_t* rearBytes = duplexRead ? work.data() + v : nullptr;
    if (duplexRead && IsRearSideMethod(ap.ScanMethod)) {
        // The application asked for the rear side: the front chain converts it.
        if (!Convert(front.get(), rearBytes, v, ctx->pBackground.get(), m)) return false;
    } else {
        if (!Convert(front.get(), frontBytes, v, ctx->pBackground.get(), m)) return false;
        // A rear cache exists only when the application's method is duplex. If the device read
        // only one side, that rear cache is zeroed instead of converted.
        if (ctx->pBackgroundRear) {
            if (rearBytes) {
                if (!Convert(rear.get(), rearBytes, v, ctx->pBackgroundRear, m)) return false;
            } else {
                std::memset(ctx->pBackgroundRear, 0, m);
            }
        }
    }
    if (dump) {
        DumpAfresh("ReadBackgroundOut_Front.raw", ctx->pBackground.get(), m);
        DumpSize("ReadBackgroundOut.txt", ap.PixelNum, io.byBackgroundLines);
        if (ctx->pBackgroundRear) DumpAfresh("ReadBackgroundOut_Rear.raw", ctx->pBackgroundRear, m);
    }
    return true;
}

// Reads one entry of gamma table number `table`, where each table takes a quarter of
// wGammaBankSize. A 256-byte table is read as 8-bit entries, any other size as 16-bit entries
// clamped to 255. With no buffer, a table number above 7 or an empty bank, the entry index itself
// is returned.
uint8_t GammaEntry(const DeviceContext* ctx, uint32_t table, uint32_t entry) {
    const uint32_t t = ctx->wGammaBankSize / 4;
    if (!ctx->pGammaBuffer || table > 7 || t == 0) return uint8_t(entry);
    const uint8_t* p = ctx->pGammaBuffer.get() + size_t(table) * t;
    if (t == 256) return p[entry];
    // 16-bit banks: big-endian entries.
    const uint32_t v = uint32_t(p[2 * entry]) << 8 | p[2 * entry + 1];
    return uint8_t(std::min<uint32_t>(v, 255));
}

void PaddingFromGamma(DeviceContext* ctx, const ScanParameter& ap) {
    const uint32_t e = 220;
    const uint32_t r = GammaEntry(ctx, 1, e), g1 = GammaEntry(ctx, 2, e), b = GammaEntry(ctx, 3, e);
    // Filters outside 1-3 name no colour table: the weighted gray of the three.
    const uint32_t f = ap.ColorFilter;
    // Example: r = 200, g1 = 210, b = 190 gives (200 + 630 + 380) / 6 = 201.
    const uint32_t g = (f >= 1 && f <= 3) ? GammaEntry(ctx, f, e) : (r + 3 * g1 + 2 * b) / 6;
    uint8_t* p = ctx->abyPaddingFront;
    switch (ap.ScanMode) {
    case kModeLineart: case kModeHalftone: case kModeLineartDynamic: case kModeErrorDiffusion: {
        // A gray level above 128 gives 0 and any other gives 0xFF; the capability flips this
        // choice.
        uint8_t v = g > 128 ? 0 : 0xFF;
        if (ctx->pScanner->HasCapability(kCapPaddingInverted)) v = uint8_t(0xFF - v);
        p[0] = v;
        break;
    }
    case kModeGray:
        p[0] = uint8_t(g);
        break;
    case kModeColor:
        p[0] = uint8_t(r);
        p[1] = uint8_t(g1);
        p[2] = uint8_t(b);
        break;
    // The two bytes after the gray value are fixed at 128.
    case kModeIR:
        p[0] = uint8_t(g);
        p[1] = p[2] = 128;
        break;
    default:
        p[0] = p[1] = p[2] = 0;
        break;
    }
    // Gamma padding is the same on both sides, so the rear gets a copy of the front.
    std::memcpy(ctx->abyPaddingRear, ctx->abyPaddingFront, 3);
}
}  // namespace

bool ScanBackground(DeviceContext*) { return true; }

// The first two lines below give v, the device bytes read per side, and m, the cache bytes per
// side. On a hit nothing is read. On a miss the cache is dropped and, where the mode and size
// allow it, rebuilt by Fill.
bool ReadBackground(DeviceContext* ctx) {
    CScanner* s = ctx->pScanner.get();
    ScanParameter ap, io;
    s->GetAPScanParameter(&ap);
    s->GetIOScanParameter(&io);
    const uint32_t l = io.byBackgroundLines;
    const uint32_t w = BackgroundDeviceWidth(*s, io);
    // Example: 24 bits per pixel, w = 1000 and 4 lines give 3000 bytes per line, so v = 12000.
    const uint64_t v = uint64_t(io.BitsPerPixel) * w / 8 * l;
    const uint64_t m64 = uint64_t(ap.BitsPerPixel) * ap.PixelNum / 8 * l;

    // A cache that failed, or that was built before a gamma change, is never reused, even when its
    // key matches.
    const bool hit = ctx->pBackground && KeyMatches(ctx, ap) && ctx->dwBackgroundPixels == ap.PixelNum &&
                     !ctx->blGammaChanged && !ctx->blBackgroundFailed;
    if (!hit) {
        ctx->dwBackgroundPixels = ap.PixelNum;
        // A cache that is not refilled never outlives its key.
        DropCache(ctx);
        ctx->blBackgroundFailed = 0;
        const uint32_t sides = IsDuplexMethod(ap.ScanMethod) ? 2 : 1;
        // One-bit modes, an empty side and a total above 32 bits get no cache; the call still
        // returns true and still stores the key.
        if (m64 != 0 && !OneBitMode(ap.ScanMode) && m64 * sides <= UINT32_MAX) {
            const uint32_t m = uint32_t(m64);
            ctx->pBackground.reset(static_cast<uint8_t*>(platform::AllocZero(size_t(m) * sides)));
            if (!ctx->pBackground) {
                DebugPrint(1, "ReadBackground: no memory for %u bytes", m * sides);
            } else {
                ctx->dwBackgroundSideSize = m;
                ctx->pBackgroundRear = sides == 2 ? ctx->pBackground.get() + m : nullptr;
                bool ok = false;
                try {
                    // Fill's work vectors can throw bad_alloc. The cache is dropped in that case,
                    // so the memset below is skipped and the failure flag stays clear.
                    ok = Fill(ctx, ap, io, w, v, m);
                } catch (const std::bad_alloc&) {
                    DebugPrint(1, "ReadBackground: no memory for the work buffer");
                    DropCache(ctx);
                }
                // A failed read leaves the allocation zeroed and flagged, so the next call refills
                // it instead of reusing it.
                if (!ok && ctx->pBackground) {
                    std::memset(ctx->pBackground.get(), 0, size_t(m) * sides);
                    ctx->blBackgroundFailed = 1;
                }
            }
        }
    }
    // The key is stored on every call, including a miss that built no cache, and the gamma-change
    // flag is cleared.
    StoreKey(ctx, ap);
    ctx->blGammaChanged = 0;
    return true;
}

bool CountPaddingValues(DeviceContext* ctx) {
    ScanParameter ap, io;
    ctx->pScanner->GetAPScanParameter(&ap);
    ctx->pScanner->GetIOScanParameter(&io);
    const uint32_t P = ctx->dwBackgroundPixels, m = ctx->dwBackgroundSideSize;
    // Compressed or one-bit output, a missing cache, fewer than two pixels, or a side smaller than
    // one plane all fall back to gamma padding.
    if (OneBitMode(ap.ScanMode) || ap.Compression != 0 || !ctx->pBackground || P < 2 || m < P) {
        PaddingFromGamma(ctx, ap);
        return true;
    }
    // Three planes only when the cached line holds them.
    const uint32_t channels = (ap.ScanMode == kModeGray || ScanForm::Of(ap.ScanMode).Ycc() || m / 3 < P) ? 1 : 3;
    const uint32_t sides = ctx->pBackgroundRear ? 2 : 1;
    // Each channel averages the middle half of its plane: P = 10 gives lo = 2 and hi = 8, so six
    // bytes are summed and divided by six.
    const uint32_t lo = P / 4, hi = P - P / 4;
    for (uint32_t side = 0; side < sides; ++side) {
        uint8_t* pad = side ? ctx->abyPaddingRear : ctx->abyPaddingFront;
        for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t* plane = ctx->pBackground.get() + size_t(side) * m + size_t(c) * P;
            uint64_t sum = 0;
            for (uint32_t k = lo; k < hi; ++k) sum += plane[k];
            // The mean of the bytes summed: dividing by P / 2 overshoots when 4 does not divide P.
            pad[c] = uint8_t(sum / (hi - lo));
        }
    }
    // When the rear side was asked for, Fill converted it into the front cache, so the front
    // padding is copied to the rear.
    if (IsDuplexMethod(io.ScanMethod) && IsRearSideMethod(ap.ScanMethod)) std::memcpy(ctx->abyPaddingRear, ctx->abyPaddingFront, 3);
    return true;
}
