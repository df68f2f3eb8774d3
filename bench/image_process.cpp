// A 200 dpi colour job through the image processor: the one model scans letter pages at
// 300 x 200 dpi (2552 pixels a line) and the planned chain scales them to the application's
// 1700. Page bytes per second (device bytes taken in, through pipes, with a writer and a
// reader thread as in a job), against memcpy of the same bytes in the same iterations.
// Counter ratio_to_memcpy = processor throughput / memcpy throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "device/model_cwn640_dpi200with300x200.h"
#include "improc/image_process_chain.h"
#include "job/image_processor.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "sim/generated_page.h"
#include "sim/inquiry_block.h"

namespace {
// Size of each device block the writer sends. The processor's work area is this size, and the
// packet bound is twice it.
constexpr uint32_t kTransfer = 256 * 1024;

// Application parameters for a letter page at 300 dpi base resolution: 2550 x 3300 scaled by
// 200/300 gives 1700 pixels x 2200 lines, and 1700 pixels x 3 bytes gives 5100 bytes a line.
ScanParameter Colour200() {
    ScanParameter p{};
    p.version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    p.Width = 2550;
    p.Length = 3300;
    p.XRes = p.YRes = 200;
    p.PixelNum = 1700;
    p.LineNum = 2200;
    p.BytesPerLine = 5100;
    p.ScanMode = kModeColor;
    p.ScanMethod = 1;
    p.BitsPerPixel = 24;
    return p;
}

void BM_ImageProcess_Colour200(benchmark::State& state) {
    std::unique_ptr<CScanner> model(CWN640_DPI200with300X200::Create());
    const std::vector<uint8_t> inquiry = sim::BuildInquiry(sim::kInquiryFull);
    model->ParseInquiry(inquiry.data(), inquiry.size());
    model->SetAPScanParameter(Colour200());
    model->PrepareJob(nullptr);
    // The stage list and the IO parameters are read only after the application parameters are set
    // and the job is prepared.
    const ScanParameter& io = model->IO();
    uint32_t count = 0;
    StageDescriptor* list = nullptr;
    model->GetStageList(0, &count, &list);
    ImageProcessChain chain;
    // A chain that has no stages or fails to initialise gives no meaningful measurement, so the
    // benchmark is skipped.
    if (count == 0 || !chain.Init(count, list)) {
        state.SkipWithError("no chain planned");
        return;
    }
    // The input page is sized from the model's IO pixel count, not the application's 1700, at
    // three bytes a pixel.
    const size_t lineBytes = size_t(io.PixelNum) * 3;
    const size_t lines = model->dwLineNum();
    std::vector<uint8_t> page(lineBytes * lines);
    for (size_t y = 0; y < lines; ++y)
        sim::RenderGeneratedLine(0, 0, uint32_t(y), io.PixelNum, 24, &page[y * lineBytes]);
    // Blocks are rounded down to whole lines. For example, 7656-byte lines give 262144 / 7656 = 34
    // lines, or 260304 bytes.
    const size_t block = kTransfer / lineBytes * lineBytes;

    ImageProcessSettings s;
    s.variant = ImageProcessVariant::Simplex;
    s.pixelNum = 1700;
    s.bytesPerLine = 5100;
    s.scanMode = kModeColor;
    s.bitsPerPixel = 24;
    s.workAreaSize = kTransfer;
    s.packetBound = 2 * kTransfer;
    std::vector<uint8_t> copy(page.size());
    double runSeconds = 0, copySeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // New pipes are made in each iteration, so no packets carry over between runs.
        auto in = std::make_unique<Pipe>(2, uint64_t(1) << 32, 65536, int64_t(4) << 20, 65536);
        auto out = std::make_unique<Pipe>(2, uint64_t(1) << 32, 65536, int64_t(4) << 20, 65536);
        const auto t0 = Clock::now();
        std::thread writer([&] {
            for (size_t pos = 0; pos < page.size(); pos += block) {
                const uint32_t n = uint32_t(std::min(block, page.size() - pos));
                // The last image packet is flagged when pos + n reaches the page end.
                WriteImagePacket(*in, 1, page.data() + pos, n, n, pos + n == page.size());
            }
            // After the image data come an info packet, an end-of-page packet and a release packet
            // marked job-finished.
            ImageInfoPayload info{};
            WriteImageInfoPacket(*in, 1, info);
            WriteEndPacket(*in, EopPacket, 1, 0, 0);
            WriteReleaseUnitPacket(*in, 0, 0, 0, true);
        });
        std::thread reader([&] {
            std::vector<uint8_t> buf;
            for (;;) {
                PacketHeader h;
                if (!ReadPacketHeader(*out, &h)) return;
                buf.resize(h.dwSize);
                if (h.dwSize && !out->Read(h.dwSize, buf.data())) return;
                // The reader drains every packet and stops on a job-finished release or a failed
                // read, so the processor never blocks on a full output pipe.
                if (h.type == ReleaseUnitPacket && h.blJobFinished) return;
            }
        });
        // Run executes on this thread while the writer and reader run alongside it. The second
        // pipe slots are null for simplex.
        ImageProcessor p(s, &chain, nullptr, nullptr, nullptr);
        Pipe* const ins[2] = {in.get(), nullptr};
        Pipe* const outs[2] = {out.get(), nullptr};
        const bool ok = p.Run(ins, outs);
        writer.join();
        reader.join();
        // t1 is taken after both joins, so the timed span includes the reader draining the last
        // output.
        const auto t1 = Clock::now();
        for (size_t pos = 0; pos < page.size(); pos += block) {
            const size_t n = std::min(block, page.size() - pos);
            std::memcpy(copy.data() + pos, page.data() + pos, n);
            // ClobberMemory keeps the copies from being optimised away.
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        // The processor result is checked only after the memcpy reference has run.
        if (!ok) {
            state.SkipWithError("processor failed");
            return;
        }
        const double sec = std::chrono::duration<double>(t1 - t0).count();
        runSeconds += sec;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        // Only the processor span is reported as iteration time.
        state.SetIterationTime(sec);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
    // For the same bytes, the ratio of times equals the ratio of throughputs. For example, 0.01 s
    // of memcpy against 0.2 s of processing gives 0.05.
    state.counters["ratio_to_memcpy"] = copySeconds / runSeconds;
}
// Manual time is used because the threads make wall time the relevant measure.
BENCHMARK(BM_ImageProcess_Colour200)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}  // namespace

BENCHMARK_MAIN();
