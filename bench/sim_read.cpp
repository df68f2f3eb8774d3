// Image READ through the platform USB layer into a virtual scanner, against memcpy of the
// same block: how far the virtual scanner is from being free.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/usb.h"
#include "sim/scanner_set.h"

namespace {
// Command id written big-endian into bytes 1 and 2 of every command block by Cmd, and at offset 0
// of the 96-byte record in Rig.
constexpr uint16_t kCid = 0x0101;
// Each READ moves 1 MiB, and both benchmarks size their buffers and byte counts from this value.
constexpr uint32_t kBlock = 1u << 20;

// Builds a zeroed 12-byte command block with the opcode in byte 0 and kCid big-endian in bytes 1
// and 2, so 0x0101 gives 01 01.
std::array<uint8_t, 12> Cmd(uint8_t op) {
    std::array<uint8_t, 12> c{};
    c[0] = op;
    c[1] = kCid >> 8;
    c[2] = kCid & 0xFF;
    return c;
}

struct Rig {
    std::shared_ptr<sim::VirtualScanner> scanner;
    std::unique_ptr<platform::usb::Device> dev;
    std::vector<uint8_t> buf = std::vector<uint8_t>(kBlock);

    Rig() {
        sim::ScannerSet::Instance().Clear();
        sim::ScannerConfig cfg;
        cfg.sheets = 1u << 30;
        scanner = sim::ScannerSet::Instance().Add(cfg);
        dev = platform::usb::OpenDevice(scanner->Path());
        // Colour 24, 2400 pixels, a long page.
        std::vector<uint8_t> w(96, 0);
        // p16 stores the low 16 bits of v big-endian at w[at] and w[at + 1], and p32 splits v into
        // two p16 stores; for example, p32(15, 2400) writes 00 00 09 60 into bytes 15 to 18.
        auto p16 = [&](size_t at, uint32_t v) { w[at] = uint8_t(v >> 8); w[at + 1] = uint8_t(v); };
        auto p32 = [&](size_t at, uint32_t v) { p16(at, v >> 16); p16(at + 2, v & 0xFFFF); };
        p16(0, kCid);
        w[2] = 2;
        p16(3, 96);
        p16(5, 300);
        p32(15, 2400);
        p16(23, 300);
        p16(25, 300);
        p32(27, 2400);
        p32(31, 60000);
        p32(35, 7200);
        p32(39, 0x80);
        p16(43, 1);
        // Opcode 0xE4 carries the record length 96 in byte 10 and sends w in the bulk-out phase,
        // and 0xE6 then goes with no data phase.
        auto c = Cmd(0xE4);
        c[10] = 96;
        Run(c, nullptr, 0, w.data(), 96);
        c = Cmd(0xE6);
        Run(c, nullptr, 0, nullptr, 0);
    }
    // Sends the 12-byte block as a vendor control request (type 0x40, request 4, length 12), then
    // does an optional bulk-in into `in` and an optional bulk-out from `out`, and reads the 3-byte
    // status last; results and transfer counts are not checked.
    void Run(std::array<uint8_t, 12> c, uint8_t* in, size_t inLen, const uint8_t* out, size_t outLen) {
        size_t n = 0;
        dev->Control({0x40, 4, 0, 0, 12}, c.data(), &n);
        if (inLen) dev->BulkRead(in, inLen, &n);
        if (outLen) dev->BulkWrite(out, outLen, &n);
        uint8_t st[3];
        dev->BulkRead(st, 3, &n);
        // The extra 0xE7 and 0xE6 calls each read their own status, so they can recurse again if
        // that status also reports a page end.
        if (st[2] == 2) {  // page ended: next sheet
            Run(Cmd(0xE7), nullptr, 0, nullptr, 0);
            Run(Cmd(0xE6), nullptr, 0, nullptr, 0);
        }
    }
};

void BM_SimReadImage(benchmark::State& state) {
    Rig rig;
    auto c = Cmd(0xA8);
    // Bytes 8 to 10 hold the transfer length big-endian: 1 << 20 = 0x100000 gives 0x10, 0x00,
    // 0x00.
    c[8] = uint8_t(kBlock >> 16);
    c[9] = uint8_t(kBlock >> 8);
    c[10] = uint8_t(kBlock);
    for (auto _ : state) {
        rig.Run(c, rig.buf.data(), kBlock, nullptr, 0);
        benchmark::DoNotOptimize(rig.buf.data());
    }
    // Bytes per iteration are counted the same way as in BM_MemcpyReference, so the two
    // throughputs compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
    sim::ScannerSet::Instance().Clear();
}
BENCHMARK(BM_SimReadImage);

void BM_MemcpyReference(benchmark::State& state) {
    std::vector<uint8_t> a(kBlock, 1), b(kBlock);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kBlock);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_MemcpyReference);
}  // namespace

BENCHMARK_MAIN();
