// The splitting threads' inner work against memcpy, each timed in the same iteration as
// its reference; ratio_to_memcpy = memcpy time / work time (higher is better).
//  - Demultiplexer: an interleaved duplex page (1-line units) split into its sides packet
//    by packet; the reference copies the same interleaved bytes in the same packets.
//  - Demultiplexer through pipes: the same page as the thread sees it, written into a real
//    pipe by one thread, demultiplexed, its front packets and rear bytes drained by two
//    others; the reference is one memcpy of the page.
//  - IR/UV gather: the 3-byte pixels of an IR+UV packet split into an IR and a UV plane;
//    the reference copies the same input bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "job/duplex_demultiplexer.h"
#include "job/ir_uv_splitter.h"
#include "job/packet_io.h"
#include "job/pipe.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Runs work() and reference() once an iteration; the manual time is the work's.
template <class Work, class Reference>
void TimeAgainstMemcpy(benchmark::State& state, uint64_t bytes, Work work, Reference reference) {
    double workTime = 0, referenceTime = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        work();
        benchmark::ClobberMemory();
        auto t1 = std::chrono::steady_clock::now();
        reference();
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        workTime += Seconds(t0, t1);
        referenceTime += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["ratio_to_memcpy"] = workTime > 0 ? referenceTime / workTime : 0;
}

// args: bytes per line (the unit), lines per page.
void BM_DemuxSplit(benchmark::State& state) {
    const uint32_t unit = uint32_t(state.range(0)), lines = uint32_t(state.range(1));
    // Packets of whole line pairs, about 256 KiB each, as the IO thread reads them.
    const uint32_t packet = 2 * unit * std::max<uint32_t>(1, (256u << 10) / (2 * unit));
    const uint64_t pageBytes = 2ull * unit * lines;
    std::vector<uint8_t> page(pageBytes), front(packet / 2), rear(packet / 2), copy(packet);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 13);
    auto eachPacket = [&](auto&& step) {
        for (uint64_t at = 0; at < pageBytes; at += packet) step(at, uint32_t(std::min<uint64_t>(packet, pageBytes - at)));
    };
    TimeAgainstMemcpy(
        state, pageBytes,
        [&] {
            eachPacket([&](uint64_t at, uint32_t n) {
                benchmark::DoNotOptimize(SplitInterleaved(page.data() + at, n, n / 2, unit, 1, at + n == pageBytes,
                                                          front.data(), rear.data()));
            });
        },
        [&] { eachPacket([&](uint64_t at, uint32_t n) { std::memcpy(copy.data(), page.data() + at, n); }); });
}
// Letter pages: 200 dpi gray (1700 bytes a line, 2200 lines), 300 dpi colour (7650, 3300).
BENCHMARK(BM_DemuxSplit)->Args({1700, 2200})->Args({7650, 3300})->UseManualTime()->Unit(benchmark::kMillisecond);

// args: bytes per line (the unit), lines per page.
void BM_DemuxThroughPipes(benchmark::State& state) {
    const uint32_t unit = uint32_t(state.range(0)), lines = uint32_t(state.range(1));
    const uint32_t packet = 2 * unit * std::max<uint32_t>(1, (256u << 10) / (2 * unit));
    const uint64_t pageBytes = 2ull * unit * lines;
    std::vector<uint8_t> page(pageBytes), copy(pageBytes), sink(packet);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 13);
    double workTime = 0, referenceTime = 0;
    bool ok = true;
    // The pipes stay for every iteration, as a job's stay for all its pages.
    auto pipe = [] { return std::unique_ptr<Pipe>(new Pipe(2, uint64_t(1) << 40, 8 << 20, 64 << 20)); };
    auto in = pipe(), front = pipe(), rear = pipe();
    for (auto _ : state) {
        DemuxSettings ds;
        ds.unit = unit;
        ds.transferKind = 1;
        ds.workAreaSize = 4 * packet;
        DuplexDemultiplexer demux(ds, nullptr);
        auto t0 = std::chrono::steady_clock::now();
        std::thread writer([&] {
            for (uint64_t at = 0; at < pageBytes; at += packet) {
                const uint32_t n = uint32_t(std::min<uint64_t>(packet, pageBytes - at));
                WriteImagePacket(*in, 1, page.data() + at, n, n, at + n == pageBytes);
            }
            WriteEndPacket(*in, EopPacket, 1, 0, 0);
            WriteReleaseUnitPacket(*in, 0, 0, 0, true);
        });
        std::thread reader([&] {
            for (;;) {
                PacketHeader h;
                if (!ReadPacketHeader(*front, &h)) break;
                if (h.dwSize) front->Read(h.dwSize, sink.data());
                if (IsImagePacket(h) && h.dwSize) rear->Read(h.dwSize, sink.data());
                if (h.type == ReleaseUnitPacket && h.blJobFinished) break;
            }
        });
        ok = demux.Run(*in, *front, *rear) && ok;
        writer.join();
        reader.join();
        auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), page.data(), pageBytes);
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        workTime += Seconds(t0, t1);
        referenceTime += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    if (!ok) state.SkipWithError("the demultiplexer failed");
    state.SetBytesProcessed(int64_t(state.iterations() * pageBytes));
    state.counters["ratio_to_memcpy"] = workTime > 0 ? referenceTime / workTime : 0;
}
BENCHMARK(BM_DemuxThroughPipes)->Args({1700, 2200})->Args({7650, 3300})->UseManualTime()->Unit(benchmark::kMillisecond);

// args: pixels per line, lines per packet.
void BM_IrUvGather(benchmark::State& state) {
    const uint32_t pixels = uint32_t(state.range(0)), lines = uint32_t(state.range(1));
    const size_t bytes = size_t(pixels) * lines * 3;
    std::vector<uint8_t> in(bytes), ir(bytes / 3), uv(bytes / 3), copy(bytes);
    for (size_t i = 0; i < bytes; ++i) in[i] = uint8_t(i * 7);
    TimeAgainstMemcpy(
        state, bytes, [&] { GatherIrUv(in.data(), pixels, lines, ir.data(), uv.data()); },
        [&] { std::memcpy(copy.data(), in.data(), bytes); });
}
// 300 dpi letter width, a packet of about 256 KiB.
BENCHMARK(BM_IrUvGather)->Args({2550, 34})->UseManualTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
