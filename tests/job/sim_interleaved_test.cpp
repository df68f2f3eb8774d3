// The virtual scanner's interleaved duplex sheets, cut into packets as the IO thread cuts
// its reads, come out of the demultiplexer as exactly the generated front and rear pages.
#include "job/duplex_demultiplexer.h"
#include "sim/sim_fixture.h"
#include "stream_fixture.h"

using namespace simtest;
using splittest::MakePipe;
using splittest::Packet;

namespace {
std::array<uint8_t, 12> ReleaseCmd(uint8_t link) {
    auto c = Cmd(0xE7);
    c[11] = link;
    return c;
}
}  // namespace

TEST_F(SimTest, InterleavedSheetsDemultiplexToTheGeneratedPages) {
    struct Case {
        uint8_t kind;
        uint16_t unitLines;
        uint32_t lines;
    } cases[] = {
        {1, 1, 12},
        {1, 3, 13},   // a last partial unit of one line
        {2, 1, 13},   // each sheet's last block carries the next sheet's start
        {2, 2, 14},
        {2, 3, 13},   // the carried start ends inside a unit pair
        {3, 3, 13},   // a last partial unit and two lines of filler
        {3, 2, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " unit " + std::to_string(c.unitLines));
        sim::ScannerConfig cfg;
        cfg.duplexMode = c.kind;
        cfg.demuxUnit = c.unitLines;
        cfg.sheets = 2;
        Make(cfg);
        WindowSpec s;
        s.pixelNum = 40;
        s.lineNum = c.lines;
        s.scanMethod = 4;
        ASSERT_TRUE(SetWindow(s).Good());
        const uint32_t unit = c.unitLines * s.pixelNum;
        const uint32_t block = 2 * unit * 2;   // two unit pairs a read
        std::vector<Packet> in;
        uint64_t carried = 0;
        for (uint32_t sheet = 0; sheet < 2; ++sheet) {
            ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
            uint64_t left = 2ull * s.pixelNum * c.lines - carried;   // the page budget of both sides
            for (;;) {
                Transaction t = H().Run(ReadCmd(0, block), block);
                const bool end = t.CheckCondition();
                ASSERT_TRUE(end || t.Good());
                ASSERT_EQ(t.in.size(), block);
                const uint32_t valid = end ? t.Info() : block;
                Packet p;
                // Kinds 2 and 3 send the whole block with the page's end: the filler and
                // the next sheet's start lie past the valid bytes.
                const uint32_t size = end && c.kind == 1 ? valid : block;
                p.h = splittest::ImageHeader(size, valid, end);
                p.payload.assign(t.in.begin(), t.in.begin() + size);
                in.push_back(p);
                left -= std::min<uint64_t>(left, valid);
                if (end) {
                    EXPECT_EQ(left, 0u);
                    // The carried start comes first in the next sheet's packets.
                    if (c.kind == 2 && sheet == 0) {
                        Packet carry;
                        carry.h = splittest::ImageHeader(block - valid, block - valid, false);
                        carry.payload.assign(t.in.begin() + valid, t.in.end());
                        in.push_back({splittest::Header(EopPacket), {}});
                        in.push_back({splittest::ReleaseUnit(false), {}});
                        if (!carry.payload.empty()) in.push_back(carry);
                        carried = block - valid;
                        goto next_sheet;
                    }
                    break;
                }
            }
            in.push_back({splittest::Header(EopPacket), {}});
            in.push_back({splittest::ReleaseUnit(sheet == 1), {}});
        next_sheet:
            ASSERT_TRUE(H().Run(ReleaseCmd(0), 0).Good());
        }

        auto pin = MakePipe(1 << 20), front = MakePipe(1 << 20), rear = MakePipe(1 << 20);
        splittest::Watchdog dog({pin.get(), front.get(), rear.get()}, std::chrono::seconds(20));
        for (const Packet& p : in) ASSERT_TRUE(WritePacket(*pin, p.h, p.payload.data()));
        DemuxSettings ds;
        ds.unit = unit;
        ds.transferKind = c.kind;
        ds.workAreaSize = 4 * block;
        DuplexDemultiplexer demux(ds, nullptr);
        EXPECT_TRUE(demux.Run(*pin, *front, *rear));
        for (uint32_t sheet = 0; sheet < 2; ++sheet) {
            std::vector<uint8_t> f, r;
            for (;;) {
                PacketHeader h;
                ASSERT_TRUE(ReadPacketHeader(*front, &h));
                if (h.type == ReleaseUnitPacket) break;
                std::vector<uint8_t> pay(h.dwSize), rb(IsImagePacket(h) ? h.dwSize : 0);
                ASSERT_TRUE(h.dwSize == 0 || front->Read(h.dwSize, pay.data()));
                ASSERT_TRUE(rb.empty() || rear->Read(uint32_t(rb.size()), rb.data()));
                if (!IsImagePacket(h)) continue;
                f.insert(f.end(), pay.begin(), pay.end());
                r.insert(r.end(), rb.begin(), rb.end());
            }
            EXPECT_EQ(f, ExpectedPage(sheet, 0, s, c.lines)) << "sheet " << sheet;
            EXPECT_EQ(r, ExpectedPage(sheet, 1, s, c.lines)) << "sheet " << sheet;
        }
        EXPECT_FALSE(dog.Stop());
    }
}
