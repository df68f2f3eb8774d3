// A page through StartJob and the IO thread: the virtual scanner's READs turned into packets
// in the Front IO pipe and read back, line art and colour (argument: scan mode). References:
// the same READs made directly on the command layer (what the scanner side costs by itself),
// and memcpy of the same bytes in the same blocks into a page-sized destination, timed in
// the same iterations; counter ratio_to_memcpy = memcpy time / page time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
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
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "job/start_job.h"
#include "platform/alloc.h"
#include "sim/scanner_set.h"
#include "memcpy_reference.h"

namespace {
constexpr uint16_t kCid = 0x0303;
constexpr uint32_t kPixels = 2544;
constexpr int64_t kLineArt = 0, kColour = 4;

// Line art: a long page (2.1 MB); colour: A4 (26.8 MB).
struct PageForm {
    uint32_t bitsPerPixel, lines;
    uint32_t BytesPerLine() const { return kPixels * bitsPerPixel / 8; }
    uint64_t Bytes() const { return uint64_t(BytesPerLine()) * lines; }
};
PageForm FormOf(int64_t mode) { return mode == kColour ? PageForm{24, 3508} : PageForm{1, 6600}; }

struct Rig {
    std::string lockDir;
    std::shared_ptr<sim::VirtualScanner> vs;
    IoObject* io = nullptr;
    CScanner* scanner = nullptr;
    DeviceContext ctx{};
    bool ok = false;
    PageForm form;

    explicit Rig(int64_t mode) : form(FormOf(mode)) {
        char tmpl[] = "/tmp/rzdrv-bench-XXXXXX";
        lockDir = mkdtemp(tmpl);
        // Colour and gray stay raw on this model only when the configuration asks for it.
        std::ofstream(lockDir + "/registry.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
               "\"LLDScanRealRaw\"=dword:00000001\r\n";
        setenv("RZDRV_REGISTRY", (lockDir + "/registry.reg").c_str(), 1);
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
        ctx.pIo.reset(io);   // lent: taken back before it is deleted
        ctx.pScanner.reset(scanner);
        ctx.wGammaBankSize = 1024;
        ctx.pGammaBuffer.reset(static_cast<uint8_t*>(platform::Alloc(2048)));
        for (int k = 0; k < 2048; ++k) ctx.pGammaBuffer[k] = uint8_t(k);
        ScanParameter p;
        std::memset(&p, 0, sizeof p);
        p.version = 200;
        p.Size = sizeof p;
        p.BaseRes = 300;
        p.Width = kPixels;
        p.Length = form.lines;
        p.XRes = p.YRes = 300;
        p.PixelNum = kPixels;
        p.LineNum = int32_t(form.lines);
        p.BytesPerLine = form.BytesPerLine();
        p.ScanMode = uint32_t(mode);
        p.ScanMethod = 1;
        p.BitsPerPixel = form.bitsPerPixel;
        scanner->SetAPScanParameter(p);
        ok = CheckScanParameter(&ctx);
    }
    ~Rig() {
        if (ctx.blJobActive) EndJob(&ctx);
        ctx.pGammaBuffer.reset();
        if (io) FreeDeviceContext(nullptr, &ctx);
        ctx.pScanner.release();
        ctx.pIo.release();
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
            if (!ReadPacketHeader(*JobPipesOf(ctx).frontIo, &h)) break;
            if (buf.size() < h.dwSize) buf.resize(h.dwSize);
            if (h.dwSize && !JobPipesOf(ctx).frontIo->Read(h.dwSize, buf.data())) break;
            if (IsImagePacket(h)) bytes += h.dwEffectiveSize;
            if (h.type == ReleaseUnitPacket) break;
        }
        block = JobStateOf(&ctx).dwAlignedReadSize;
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
        const uint64_t page = form.Bytes();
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

// Times `page` (one page read by some path) against memcpy of the bytes it gave.
template <class ReadPage>
void TimePages(benchmark::State& state, Rig& rig, ReadPage page) {
    benchref::MemcpyReference ref(rig.form.Bytes());
    uint64_t total = 0;
    double pageSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t got = page();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        pageSeconds += s;
        copySeconds += ref.Seconds(got, rig.block);
        total += got;
    }
    if (total != uint64_t(state.iterations()) * rig.form.Bytes()) state.SkipWithError("short page");
    state.SetBytesProcessed(int64_t(total));
    benchref::ReportRatio(state, pageSeconds, copySeconds);
}

void BM_IoThreadPage(benchmark::State& state) {
    Rig rig(state.range(0));
    std::vector<uint8_t> buf;
    if (!rig.ok) {
        state.SkipWithError("no virtual scanner job");
        return;
    }
    TimePages(state, rig, [&] { return rig.Page(buf); });
}
BENCHMARK(BM_IoThreadPage)->ArgName("mode")->Arg(kLineArt)->Arg(kColour)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_DeviceReadsPage(benchmark::State& state) {
    Rig rig(state.range(0));
    std::vector<uint8_t> buf;
    if (!rig.ok || rig.Page(buf) == 0) {  // the job's block size comes from a first page
        state.SkipWithError("no virtual scanner job");
        return;
    }
    TimePages(state, rig, [&] { return rig.DevicePage(buf); });
}
BENCHMARK(BM_DeviceReadsPage)->ArgName("mode")->Arg(kLineArt)->Arg(kColour)->Unit(benchmark::kMillisecond)->UseManualTime();
}  // namespace

BENCHMARK_MAIN();
