// The virtual scanner's normal and IR+UV pages, read in blocks that cut lines, come out of
// the IR/UV splitter as the normal page, then the IR and the UV planes of the generated page.
#include "job/ir_uv_splitter.h"
#include "sim/sim_fixture.h"
#include "stream_fixture.h"

using namespace simtest;
using splittest::MakePipe;
using splittest::Packet;

namespace {
// Reads one page in blocks of `block` bytes into image packets, then its end packets.
void ReadPage(Host& host, uint32_t block, bool jobFinished, std::vector<Packet>* out) {
    ASSERT_TRUE(host.Run(ReserveCmd(0), 0).Good());
    for (;;) {
        Transaction t = host.Run(ReadCmd(0, block), block);
        const bool end = t.CheckCondition();
        ASSERT_TRUE(end || t.Good());
        const uint32_t valid = end ? t.Info() : block;
        Packet p;
        p.h = splittest::ImageHeader(valid, valid, end);
        p.payload.assign(t.in.begin(), t.in.begin() + valid);
        out->push_back(p);
        if (end) break;
    }
    out->push_back({splittest::Header(EopPacket), {}});
    out->push_back({splittest::ReleaseUnit(jobFinished), {}});
    auto release = Cmd(0xE7);
    ASSERT_TRUE(host.Run(release, 0).Good());
}
}  // namespace

TEST_F(SimTest, IrUvPagesSplitIntoTheGeneratedPlanes) {
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Make(cfg);
    WindowSpec normal;
    normal.pixelNum = 30;
    normal.lineNum = 11;
    normal.imageType = 0x03000010;   // gray, with the form bits of a normal pass
    WindowSpec irUv = normal;
    irUv.imageType = 0x02000400;     // three bytes a pixel: a dropped byte, IR, UV
    irUv.bitsPerPixel = 24;
    std::vector<Packet> in;
    ASSERT_TRUE(SetWindow(normal).Good());
    ReadPage(H(), 64, false, &in);
    ASSERT_TRUE(SetWindow(irUv).Good());
    ReadPage(H(), 64, true, &in);   // 64 is no multiple of a 90-byte line

    auto pin = MakePipe(1 << 20), out = MakePipe(1 << 20);
    for (const Packet& p : in) ASSERT_TRUE(WritePacket(*pin, p.h, p.payload.data()));
    IrUvSettings s;
    s.scanMode = 0x0A000002;   // form 10: IR and UV
    s.pixelNum = normal.pixelNum;
    s.workAreaSize = 4096;
    IrUvSplitter splitter(s, nullptr);
    ASSERT_TRUE(splitter.Run(*pin, *out));
    std::vector<std::vector<uint8_t>> pages(1);
    for (const Packet& p : splittest::ReadUntilJobEnd(*out)) {
        if (IsImagePacket(p.h)) pages.back().insert(pages.back().end(), p.payload.begin(), p.payload.end());
        if (p.h.type == ReleaseUnitPacket) pages.emplace_back();
    }
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0], ExpectedPage(0, 0, normal, normal.lineNum));
    // Bytes 1 and 2 of each pixel the scanner sent for the IR+UV pass.
    const std::vector<uint8_t> sent = ExpectedPage(1, 0, irUv, irUv.lineNum);
    std::vector<uint8_t> ir, uv;
    for (size_t i = 0; i + 2 < sent.size(); i += 3) {
        ir.push_back(sent[i + 1]);
        uv.push_back(sent[i + 2]);
    }
    EXPECT_EQ(pages[1], ir);
    EXPECT_EQ(pages[2], uv);
}
