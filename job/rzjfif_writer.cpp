#include "job/rzjfif_writer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "device/scan_form.h"

namespace {

std::atomic<RZJFIFAllocHook> gAllocHook{nullptr};
std::atomic<int32_t> gPauseMs{10};

// Memory can be short for a moment while other pages are in flight: 100 attempts, 10 ms apart.
void* allocateWithRetry(size_t size) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const RZJFIFAllocHook hook = gAllocHook.load();
        if (void* p = hook ? hook(size) : std::malloc(size)) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(gPauseMs.load()));
    }
    return nullptr;
}

constexpr char kBanner[] = "JFIF file joined by the scanner driver, version 1.0.00";
static_assert(sizeof(kBanner) - 1 == 54, "COM banner is 54 bytes");

const JfifJoinPolicy kDriverPolicy = {
    -1, -8, -5, -4,   // bad parameter, interval out of range, no memory, calling sequence
    -3, -1, -8,       // restart interval: 1-bit, refused, too many MCUs
    1, 0,             // sampling codes 0..3, width may be 0
    kBanner, 54,
    false,            // the header walk ends at an SOS only after an SOF0
    true,             // later strips' SOF0 raise lHeight
    false,            // growth: the larger of used + piece + 1 MiB + 2 and capacity + 2 MiB
    false,            // luminance table first in a built header
    true,             // 1-bit data get a bi-level image header
    false, false,     // strip lines a multiple of the MCU height; MCU rows = lines / MCU height
    false,            // no log
    allocateWithRetry, std::free,
};

}  // namespace

int32_t RZJFIFWrite(RZJFIF* record, const uint8_t* data, int32_t length, int32_t final) {
    // Bytes announced without data, or a negative count, are bad arguments: taken as "no
    // piece", the caller's bytes would be lost with a success.
    if (length < 0 || (!data && length > 0)) return -1;
    return jfifJoinWrite(record, data, length, final, kDriverPolicy);
}

int32_t RZJFIFGetDRI(int32_t sampling, int32_t bits, int32_t width, int32_t stripLines, int32_t* count) {
    return jfifJoinGetDri(sampling, bits, width, stripLines, count, kDriverPolicy);
}

void RZJFIFFree(RZJFIF* record) { jfifJoinFree(record, kDriverPolicy); }

int32_t JfifSamplingOfScanMode(uint32_t scanMode, int32_t otherwise) {
    switch (scanMode) {
    case kScanJpegColor3: return 3;
    case kScanJpegColor1: return 1;
    case kScanJpegColor0: case kScanJpegGray: return 0;
    default: return otherwise;
    }
}

void WriteBE16(int32_t value, uint8_t* destination) {
    destination[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    destination[1] = static_cast<uint8_t>(value & 0xFF);
}

void SetRZJFIFAllocHookForTest(RZJFIFAllocHook hook, int32_t pauseMs) {
    gAllocHook.store(hook);
    gPauseMs.store(pauseMs);
}
