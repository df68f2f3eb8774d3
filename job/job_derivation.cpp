/*
 * Turns a job's application and device scan records into its flags, read sizes, page sizes and
 * pipe limits, each function depending only on its arguments. DeviceLineBytes gives the line size
 * that DeriveReadSizes aligns reads to. DerivePipeSizes then combines a page size, a read size and
 * a batch threshold of the kinds DerivePageSizes, DeriveReadSizes and DerivePipeBudget produce.
 * Sizes bound by kMaxReadSize come back as 0 or false, which the caller takes as a refusal.
 */
#include "job/job_derivation.h"

#include <algorithm>

#include "device/scan_parameter.h"

// Euclid's algorithm, so a zero argument yields the other one; e.g. (12, 18) runs (18, 12), (12,
// 6), (6, 0) and returns 6.
uint64_t GreatestCommonDivisor64(uint64_t a, uint64_t b) {
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

namespace {
// 0 for a divisor of 0 or a result beyond the read bound.
uint64_t Lcm64(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0) return 0;
    // Dividing by the divisor before multiplying keeps the product equal to the result; e.g. (6,
    // 4): divisor 2, so 4 * 3 = 12.
    const uint64_t v = b * (a / GreatestCommonDivisor64(a, b));
    return v > kMaxReadSize ? 0 : v;
}
bool InRead(uint64_t v) { return v != 0 && v <= kMaxReadSize; }
}  // namespace

JobFlags DeriveJobFlags(const ScanParameter& ap, const ScanParameter& io, bool jpegByDevice) {
    const ScanForm form = ScanForm::Of(io.ScanMode);
    const ScanForm apForm = ScanForm::Of(ap.ScanMode);
    JobFlags f{};
    f.continuous = IsContinuousScan(io);
    // Bits 4-5 of ExtParam0 choose the multi-feed handling (0 as a message, 1 both sides); bits
    // 6-8 equal to 1 report skew as a message.
    f.multiFeedAsMessage = ((io.ExtParam0 >> 4) & 3) == 0;
    f.multiFeedBothSides = ((io.ExtParam0 >> 4) & 3) == 1;
    f.skewAsMessage = ((io.ExtParam0 >> 6) & 7) == 1;
    // A LineNum of -1 marks a page whose length the device decides.
    f.unknownLength = io.LineNum == -1;
    f.jpegIO = form.DeviceJpeg();
    // Decode only applies when the device sends JPEG, the model produces JPEG itself, and the
    // application's own form did not ask for device JPEG.
    f.jpegDecodeOnly = jpegByDevice && !apForm.DeviceJpeg() && f.jpegIO;
    f.irUv = form.IrUvPass();
    return f;
}

uint64_t DeviceLineBytes(const ScanParameter& io) {
    // Multiplied in 64 bits before dividing; e.g. 24 bits by 5100 pixels gives 122400 bits, or
    // 15300 bytes.
    const uint64_t b = uint64_t(io.BitsPerPixel) * io.PixelNum / 8;
    return b > kMaxReadSize ? 0 : b;
}

bool DeriveReadSizes(const ReadSizeInputs& in, ReadSizes* out) {
    const uint64_t B = in.lineBytes, D = in.demuxBytes;
    uint64_t N = in.transferBlock;
    if (!InRead(N)) return false;
    uint64_t readUnit;
    // YCC reads take an even count of lines: a line multiple of 3 gives lcm 6, so the unit is six
    // lines.
    if (ScanForm(in.form).Ycc()) {
        const uint64_t l = Lcm64(in.lineAlignment, 2);
        if (!l) return false;
        readUnit = B * l;
    } else if (in.jpegIO) {
        readUnit = in.jpegReadUnit;
    } else {
        readUnit = B * in.lineAlignment;
    }
    if (!InRead(readUnit)) return false;
    uint64_t aligned;
    if (in.demuxTwoLines) {
        if (in.twoLineReads) {
            aligned = 2 * D;
        } else {
            const uint64_t u = Lcm64(2 * D, B);
            if (!u) return false;
            // N is rounded down to whole units but never below one; e.g. N = 100000 with a unit of
            // 15300 gives 91800.
            aligned = N > u ? u * (N / u) : u;
        }
    } else {
        if (in.demux) {
            const uint64_t inner = Lcm64(D, readUnit);
            if (!inner) return false;
            readUnit = Lcm64(2 * inner, B);
            if (!readUnit) return false;
        }
        aligned = N < readUnit ? readUnit : readUnit * (N / readUnit);
    }
    if (!InRead(aligned)) return false;
    // A demultiplexed read must hold two units, and the final size is never below the aligned
    // size.
    if (in.demux) N = std::max<uint64_t>(N, 2 * D);
    N = std::max(N, aligned);
    if (N > kMaxReadSize) return false;
    *out = {uint32_t(N), uint32_t(readUnit), uint32_t(aligned)};
    return true;
}

PageSizes DerivePageSizes(const ScanParameter& ap, const ScanParameter& io, bool unknownLength, bool continuous) {
    const ScanForm form = ScanForm::Of(io.ScanMode);
    const uint64_t B = uint64_t(io.BitsPerPixel) * io.PixelNum / 8;
    // IR lines carry one more plane; and an IR+UV pass sends three bytes a pixel, so its
    // page must fit whatever the normal page's depth (gray would lose a third of it).
    uint64_t E = form.IrPage() ? (uint64_t(io.BitsPerPixel) / 8 + 1) * io.PixelNum : B;
    if (form.IrUvPass()) E = std::max<uint64_t>(E, 3ull * io.PixelNum);
    PageSizes s{};
    if (unknownLength) {
        // A page of unknown length gets a fixed 4 MiB.
        s.page = s.apPage = 0x400000;
    } else if (continuous) {
        // Continuous pages are YRes * 14 lines; e.g. 15300-byte lines at 300 give 64,260,000
        // bytes.
        s.page = s.apPage = int64_t(E * io.YRes * 14);
    } else {
        s.page = int64_t(E * uint64_t(uint32_t(io.LineNum)));
        // Saturated: an application page beyond 64 bits is refused by the size limit.
        uint64_t a = 0;
        if (__builtin_mul_overflow(uint64_t(ap.BitsPerPixel) * ap.PixelNum / 8, uint64_t(uint32_t(ap.LineNum)), &a) ||
            a > uint64_t(INT64_MAX))
            a = uint64_t(INT64_MAX);
        s.apPage = int64_t(a);
    }
    return s;
}

PipeBudget DerivePipeBudget(const ScanParameter& ap, bool duplex) {
    PipeBudget b{};
    // Duplex doubles the divider, from 2 to 4.
    b.memoryDivider = duplex ? 4 : 2;
    // The application's cache size applies only with CacheMode 0 and within 1 byte to 512 MiB,
    // halved for duplex; otherwise 128 MiB.
    if (ap.CacheMode == 0 && ap.CacheSize > 0 && ap.CacheSize <= 0x20000000)
        b.diskHardLimit = duplex ? ap.CacheSize / 2 : ap.CacheSize;
    else
        b.diskHardLimit = 0x8000000;
    // The threshold stays 1 MiB below the hard limit, e.g. 127 MiB for 128 MiB.
    b.batchDisableThreshold = b.diskHardLimit > 0x100000 ? b.diskHardLimit - 0x100000 : b.diskHardLimit;
    return b;
}

PipeSizes DerivePipeSizes(const PageSizes& pages, uint64_t readSize, bool pageMode, bool unknownLength, bool demux,
                          uint64_t batchDisableThreshold) {
    const int64_t N = int64_t(readSize);
    int64_t I, R;
    if (pages.page > kPageSizeLimit) {
        I = R = kPageSizeLimit;
    } else {
        // Adds 28 bytes per read block plus 582; e.g. a page of 64,260,000 with N = 91800 is 700
        // blocks, giving 64,280,182.
        I = pages.page + (pages.page / N) * 28 + 582;
        R = pages.apPage + pages.apPage / 2;
    }
    int64_t M;
    if (!pageMode && !unknownLength) {
        // Batch scanning caches four pages (eight halves when demultiplexed).
        M = 4 * I;
        if (demux) {
            I *= 2;
            M *= 2;
        }
        // Capped at the threshold, but never below one IO pipe minimum.
        if (M > int64_t(batchDisableThreshold)) M = std::max<int64_t>(int64_t(batchDisableThreshold), I);
    } else {
        M = std::max(I, R);
    }
    // Read pipes hold 12 to 20 blocks, each with 28 bytes beyond it.
    return {I, M, R, 12 * N + 336, 20 * N + 560};
}
