// libFuzzer target: a sequence of RZ calls decoded from the input, run as an application
// would against a virtual scanner in this process, the image callback answering as the
// input says while later calls run beside it. No call may return a positive status, hang
// (libFuzzer's -timeout) or touch freed memory; each input ends with the driver stopped.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "rzdrv.h"
#include "sim/scanner_set.h"
#include "sim/virtual_scanner.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t U16() { return uint32_t(Byte()) | uint32_t(Byte()) << 8; }
    uint32_t U32() { return U16() | U16() << 16; }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

// The callback's answers for the blocks of a page, taken from the input before the page
// starts (the callback runs on the driver's thread beside the next calls).
std::atomic<uint32_t> g_answers{0};
std::atomic<uint32_t> g_block{0};

int32_t Callback(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    if (!status) abort();
    if (buffer && size != 0xFFFFFFFFu && size) {
        volatile uint8_t sink = buffer[0] ^ buffer[size - 1];   // the block is readable
        (void)sink;
    }
    const uint32_t n = g_block.fetch_add(1);
    if (n >= 64) return 1;   // a page that never ends would hold its stop for ever
    return int32_t((g_answers.load() >> (2 * (n % 16))) & 3) % 3;
}

void Check(const char* what, int32_t status) {
    if (status > 0) {
        std::fprintf(stderr, "%s returned a positive status %d\n", what, int(status));
        abort();
    }
}

ScanParameter Record(Input& in) {
    static const uint16_t kRes[] = {300, 150, 200, 600};
    static const uint32_t kModes[] = {2, 4, 0, 1};
    static const uint16_t kMethods[] = {1, 4, 2, 1};
    ScanParameter p{};
    p.version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    const uint8_t shape = in.Byte();
    const uint32_t mode = kModes[shape & 3];
    const uint16_t res = kRes[(shape >> 2) & 3];
    p.XRes = p.YRes = res;
    p.PixelNum = 8 * (1 + in.Byte() % 64);
    const uint8_t lines = in.Byte();
    p.LineNum = (shape & 0x10) ? -1 : int32_t(1 + lines);
    p.Width = p.PixelNum * 300 / res;
    p.Length = uint32_t(p.LineNum < 0 ? 300 : p.LineNum) * 300 / res;
    p.BitsPerPixel = mode == 4 ? 24 : (mode == 2 ? 8 : 1);
    p.BytesPerLine = p.PixelNum * p.BitsPerPixel / 8;
    const uint32_t form = in.Byte() % 12;   // output forms, some refused at job start
    p.ScanMode = mode | ((shape & 0x20) ? form << 24 : 0);
    p.ScanMethod = kMethods[(shape >> 6) & 3];
    p.CtrlMode = in.Byte() & 3;
    p.Threshold = 128;
    return p;
}

void RunSequence(Input& in, HDevice& h) {
    for (int steps = 0; steps < 48 && !in.Empty(); ++steps) {
        switch (in.Byte() % 14) {
        case 0: Check("RZStartJob", RZStartJob(0, &h, 0, 0)); break;
        case 1: {
            ScanParameter p = Record(in);
            Check("RZSetParameter", RZSetParameter(0, &h, &p));
            break;
        }
        case 2: {
            static const uint32_t kBlocks[] = {0, 4096, 65536, 0x7fffffff, 0xffffffff, 1, 8191, 32768};
            g_answers = in.U32();
            g_block = 0;
            Check("RZStartScan", RZStartScan(7, &h, Callback, kBlocks[in.Byte() % 8]));
            break;
        }
        case 3: Check("RZStopScan", RZStopScan(7, &h, in.Byte() & 1)); break;
        case 4: Check("RZStopJob", RZStopJob(7, &h)); break;
        case 5: Check("RZDeviceStatus", RZDeviceStatus(0, &h)); break;
        case 6: {
            ImageInformation* info = nullptr;
            Check("RZRequestImageInfo", RZRequestImageInfo(0, &h, &info, 0));
            RZMemFree(0, info);
            break;
        }
        case 7: {
            DeviceAbility* a = nullptr;
            Check("RZGetDeviceAbility", RZGetDeviceAbility(0, &h, &a));
            RZMemFree(0, a);
            break;
        }
        case 8: {
            uint8_t table[512];
            for (size_t i = 0; i < sizeof table; ++i) table[i] = uint8_t(i * 7);
            const uint32_t size = in.U16() % (sizeof table + 1);
            Check("RZSetGamma", RZSetGamma(0, &h, table, size, 8, in.Byte() % 5, in.Byte() % 4));
            break;
        }
        case 9: usleep(in.Byte() * 20); break;   // let the callback thread run ahead
        case 10: Check("RZTerminateDevice", RZTerminateDevice(0, &h)); break;
        case 11: Check("RZInitializeDevice", RZInitializeDevice(0, nullptr, &h)); break;
        case 12: Check("RZInitializeDriver", RZInitializeDriver(in.U16())); break;
        case 13: Check("RZResetDevice", RZResetDevice(0, &h)); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One virtual scanner, raw pages, a private lock and trace folder.
    char dir[] = "/tmp/rzfuzz-XXXXXX";
    if (!mkdtemp(dir)) abort();
    const std::string d = dir;
    FILE* f = std::fopen((d + "/scanners.txt").c_str(), "w");
    std::fputs("count = 1\nserial = FUZZ\nsheets = 4\n", f);
    std::fclose(f);
    f = std::fopen((d + "/registry.reg").c_str(), "w");
    std::fprintf(f, "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
                    "\"SAVEPATH\"=\"%s\"\r\n\"LLDScanRealRaw\"=dword:00000001\r\n", dir);
    std::fclose(f);
    setenv("RZDRV_VIRTUAL_SCANNERS", (d + "/scanners.txt").c_str(), 1);
    setenv("RZDRV_REGISTRY", (d + "/registry.reg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Check("RZInitializeDriver", RZInitializeDriver(1));
    if (auto vs = sim::ScannerSet::Instance().BySerial("FUZZ"))
        if (vs->PaperLeft() < 4) vs->LoadPaper(4 - vs->PaperLeft());
    HDevice h = 0;
    Check("RZInitializeDevice", RZInitializeDevice(0, nullptr, &h));
    RunSequence(in, h);
    RZStopScan(7, &h, 1);
    RZStopJob(7, &h);
    Check("RZTerminateDriver", RZTerminateDriver());
    return 0;
}
