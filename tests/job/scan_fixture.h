// A device context with the one model's scanner object and hand-fed Read pipes, for
// tests of the read path, the callback thread and page control without a device.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device/device_context.h"
#include "device/model_factory.h"
#include "device/scanner.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "tests/device/model_fixtures.h"

namespace scantest {

// Deterministic page bytes keyed by page and offset.
inline uint8_t PatternByte(uint32_t page, uint64_t offset) {
    return uint8_t((offset * 7 + page * 31 + (offset >> 8)) & 0xFF);
}

inline std::vector<uint8_t> PageBytes(uint32_t page, size_t size) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = PatternByte(page, i);
    return b;
}

struct Block {
    std::vector<uint8_t> data;
    int32_t lines;
    int32_t pixels;
    CallbackStatus status;
};

// What the callback saw, and what it answers.
struct Recorder {
    std::vector<Block> blocks;
    int32_t (*answer)(Recorder&, const Block&) = nullptr;
    uint32_t apId = 0;
    void* hDevice = nullptr;
};

inline bool HasEvent(const CallbackStatus& s, int32_t code) {
    for (int32_t e : s.lEvent)
        if (e == code) return true;
    return false;
}

class ScanContext {
public:
    explicit ScanContext(uint32_t pixels = 64, int32_t lines = 8) {
        InitDeviceContext(nullptr, &ctx);
        scanner.reset(FindModelFactory(kModelClassCWN640_DPI200with300X200)());
        const std::vector<uint8_t> inq = modeltest::ModelInquiry();
        scanner->ParseInquiry(inq.data(), inq.size());
        ctx.pScanner.reset(scanner.get());   // lent: taken back in the destructor
        ap = modeltest::GrayRecord();
        ap.PixelNum = pixels;
        ap.BytesPerLine = pixels;
        ap.LineNum = lines;
        Apply();
        front.reset(new Pipe(2, 0x8000000, 1 << 16, 1 << 22, 1 << 14));
        rear.reset(new Pipe(2, 0x8000000, 1 << 16, 1 << 22, 1 << 14));
        JobState& job = MakeJobState(&ctx);
        job.pipes.frontRead = front.get();
        job.pipes.rearRead = rear.get();
        ctx.bADFStatus = 1;
        ctx.blJobActive = 1;
        ctx.blJobRunning = 1;
        ctx.blZeroPadding = 1;
        ctx.pCallback = &ScanContext::Callback;
        ctx.pCallbackHDevice = reinterpret_cast<HDevice*>(&recorder);
    }
    ~ScanContext() {
        delete[] ctx.pAPBuffer;
        ctx.pAPBuffer = nullptr;
        FreeJobState(&ctx);
        ctx.pScanner.release();
        FreeDeviceContext(nullptr, &ctx);
    }
    void Apply() {
        scanner->SetAPScanParameter(ap);
        ctx.JobIOScanParameter = ap;
    }
    uint64_t PageSize() const { return uint64_t(ap.BytesPerLine) * uint32_t(ap.LineNum); }
    // Transfer buffer of one block, or of the page for block size 0.
    void SetBlockSize(uint32_t blockSize) {
        ctx.dwAPBlockSize = blockSize;
        delete[] ctx.pAPBuffer;
        ctx.dwAPBufferSize = uint32_t(blockSize ? blockSize : PageSize());
        ctx.pAPBuffer = new uint8_t[ctx.dwAPBufferSize];
    }
    // One image packet of n bytes, all of them valid, with paper in the feeder.
    static bool WriteImage(Pipe& p, const uint8_t* data, uint32_t n, bool last = false, int32_t message = 0) {
        PacketHeader h{};
        h.type = ImagePacket;
        h.bADFStatus = 1;
        h.dwSize = h.dwEffectiveSize = n;
        h.lMessageStatusLong = message;
        h.blLastImagePacket = last;
        return WritePacket(p, h, data);
    }
    // One page as the IO thread writes it: image packets of `chunk` bytes, the image
    // information, the end of page; then the sheet's release-unit packet.
    void FeedPage(Pipe& p, const std::vector<uint8_t>& page, uint32_t chunk, int32_t message = 0) {
        for (size_t off = 0; off < page.size(); off += chunk) {
            const uint32_t n = uint32_t(std::min<size_t>(chunk, page.size() - off));
            ASSERT_TRUE(WriteImage(p, page.data() + off, n, off + n == page.size(), off == 0 ? message : 0));
        }
        ImageInfoPayload info{};
        info.dwImageWidth = ap.PixelNum;
        info.dwBytesPerLine = ap.BytesPerLine;
        info.dwImageHeight = uint32_t(page.size() / ap.BytesPerLine);
        info.dwImageSize = uint32_t(page.size());
        ASSERT_TRUE(WriteImageInfoPacket(p, 1, info));
        ASSERT_TRUE(WriteEndPacket(p, EopPacket, 1, 0, 0));
    }
    void FeedRelease(Pipe& p, uint8_t adf, int32_t status = 0, int32_t message = 0, bool finished = false) {
        ASSERT_TRUE(WriteReleaseUnitPacket(p, adf, status, message, finished));
    }
    // Delivered bytes of the recorded blocks, concatenated.
    std::vector<uint8_t> Delivered() const {
        std::vector<uint8_t> all;
        for (const Block& b : recorder.blocks) all.insert(all.end(), b.data.begin(), b.data.end());
        return all;
    }

    static int32_t Callback(uint32_t, HDevice* h, uint8_t* buffer, uint32_t size, int32_t lines, int32_t pixels,
                            CallbackStatus* status) {
        Recorder& r = *reinterpret_cast<Recorder*>(h);
        Block b;
        if (buffer && size != 0xFFFFFFFFu) b.data.assign(buffer, buffer + size);
        b.lines = lines;
        b.pixels = pixels;
        b.status = *status;
        r.blocks.push_back(b);
        if (r.answer) return r.answer(r, r.blocks.back());
        // An application stops at the end of the page.
        return HasEvent(b.status, -2022) || HasEvent(b.status, -2045) ? 1 : 0;
    }

    DeviceContext ctx;
    std::unique_ptr<CScanner> scanner;
    ScanParameter ap;
    std::unique_ptr<Pipe> front, rear;
    Recorder recorder;
};

}  // namespace scantest
