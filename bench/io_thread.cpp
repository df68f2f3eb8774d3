// A page through StartJob and the IO thread: the virtual scanner's READs turned into packets
// in the Front IO pipe and read back. References: the same READs made directly on the
// command layer (what the scanner side costs by itself), and memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/driver_globals.h"
#include "device/device_context.h"
#include "device/device_lock.h"
#include "device/io_object.h"
#include "device/model_factory.h"
#include "device/scanner.h"
#include "device/usb_io.h"
#include "device/window_descriptor.h"
#include "job/check_scan_parameter.h"
#include "job/end_job.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "job/start_job.h"
#include "platform/alloc.h"
#include "sim/scanner_set.h"

namespace {
constexpr uint16_t kCid = 0x0303;
constexpr uint32_t kPixels = 2544, kLines = 6600;   // line art (raw on this model): 2.1 MB
constexpr uint32_t kBytesPerLine = kPixels / 8;

struct Rig {
    std::string lockDir;
    std::shared_ptr<sim::VirtualScanner> vs;
    IoObject* io = nullptr;
    CScanner* scanner = nullptr;
    DeviceContext ctx{};
    bool ok = false;

    Rig() {
        char tmpl[] = "/tmp/rzdrv-bench-XXXXXX";
        lockDir = mkdtemp(tmpl);
        SetDeviceLockFolderForTest(lockDir);
        g_wControlId = kCid;
        sim::ScannerSet::Instance().Clear();
        sim::ScannerConfig cfg;
        cfg.sheets = 1u << 30;
        vs = sim::ScannerSet::Instance().Add(cfg);
        DeviceRecord* list = nullptr;
        uint32_t count = 0;
        if (!CUsbIO::GetDeviceList(&list, &count)) return;
        for (uint32_t k = 0; k < count; ++k)
            if (vs->Path() == list[k].szDevicePath) io = CreateUsbIo(list[k], kCid);
        delete[] list;
        if (!io) return;
        std::vector<uint8_t> inq(512, 0);
        if (!io->StandardInquiry(inq.data(), 512)) return;
        scanner = FindModelFactory(kModelClassCWN640_DPI200with300X200)();
        scanner->ParseInquiry(inq.data(), inq.size());
        InitDeviceContext(nullptr, &ctx);
        ctx.pIo = io;
        ctx.pScanner = scanner;
        ctx.wGammaBankSize = 1024;
        ctx.pGammaBuffer = static_cast<uint8_t*>(platform::Alloc(2048));
        for (int k = 0; k < 2048; ++k) ctx.pGammaBuffer[k] = uint8_t(k);
        ScanParameter p;
        std::memset(&p, 0, sizeof p);
        p.version = 200;
        p.Size = sizeof p;
        p.BaseRes = 300;
        p.Width = kPixels;
        p.Length = kLines;
        p.XRes = p.YRes = 300;
        p.PixelNum = kPixels;
        p.LineNum = int32_t(kLines);
        p.BytesPerLine = kBytesPerLine;
        p.ScanMode = 0;
        p.ScanMethod = 1;
        p.BitsPerPixel = 1;
        scanner->SetAPScanParameter(p);
        ok = CheckScanParameter(&ctx);
    }
    ~Rig() {
        if (ctx.blJobActive) EndJob(&ctx);
        platform::Free(ctx.pGammaBuffer);
        ctx.pGammaBuffer = nullptr;
        if (io) FreeDeviceContext(nullptr, &ctx);
        delete scanner;
        delete io;
        sim::ScannerSet::Instance().Clear();
        SetDeviceLockFolderForTest("");
        std::system(("rm -rf '" + lockDir + "'").c_str());
    }

    // One job of one sheet; the bytes of image data read back.
    uint64_t Page(std::vector<uint8_t>& buf) {
        if (!StartJob(&ctx)) return 0;
        uint64_t bytes = 0;
        for (;;) {
            PacketHeader h;
            if (!ReadPacketHeader(*ctx.pFrontIoPipe, &h)) break;
            if (buf.size() < h.dwSize) buf.resize(h.dwSize);
            if (h.dwSize && !ctx.pFrontIoPipe->Read(h.dwSize, buf.data())) break;
            if (IsImagePacket(h)) bytes += h.dwEffectiveSize;
            if (h.type == ReleaseUnitPacket) break;
        }
        block = ctx.dwAlignedReadSize;
        EndJob(&ctx);
        return bytes;
    }

    // The same sheet read directly: window, reserve, READs of the job's block size to the
    // page end, release.
    uint64_t DevicePage(std::vector<uint8_t>& buf) {
        scanner->PrepareJob(&ctx);
        WindowDescriptor wd;
        scanner->BuildWindowDescriptor(&ctx, &wd);
        if (!io->SetWindow(reinterpret_cast<uint8_t*>(&wd), sizeof wd) || !io->ReserveUnit(0)) return 0;
        buf.resize(block);
        uint64_t bytes = 0;
        const uint64_t page = uint64_t(kBytesPerLine) * kLines;
        while (bytes < page) {
            uint32_t got = 0;
            const uint32_t size = uint32_t(std::min<uint64_t>(block, page - bytes));
            const bool more = io->ReadImage(&ctx, buf.data(), nullptr, size, 0, &got);
            bytes += got;
            if (!more) break;
        }
        io->ReleaseUnit(0);
        return bytes;
    }
    uint32_t block = 0;
};

void BM_IoThreadPage(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("no virtual scanner job");
        return;
    }
    std::vector<uint8_t> buf;
    uint64_t total = 0;
    for (auto _ : state) total += rig.Page(buf);
    if (total != uint64_t(state.iterations()) * kBytesPerLine * kLines) state.SkipWithError("short page");
    state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(BM_IoThreadPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceReadsPage(benchmark::State& state) {
    Rig rig;
    std::vector<uint8_t> buf;
    if (!rig.ok || rig.Page(buf) == 0) {
        state.SkipWithError("no virtual scanner job");
        return;
    }
    uint64_t total = 0;
    for (auto _ : state) total += rig.DevicePage(buf);
    if (total != uint64_t(state.iterations()) * kBytesPerLine * kLines) state.SkipWithError("short page");
    state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(BM_DeviceReadsPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same bytes copied block by block, as the IO thread copies each READ once.
void BM_MemcpyPage(benchmark::State& state) {
    const size_t page = size_t(kBytesPerLine) * kLines, block = 10880;
    std::vector<uint8_t> src(page, 0x5A), dst(page);
    for (auto _ : state) {
        for (size_t at = 0; at < page; at += block) std::memcpy(dst.data() + at, src.data() + at, std::min(block, page - at));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * page));
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
