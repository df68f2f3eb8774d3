// The application ends a duplex sheet's front page after its first block, while the IO
// thread reads the sheet: the sheet is still read whole, so its rear page follows whole.
// The interleaving is forced: the transport passes the page's end to the IO thread (as
// EndPage does) right after the front side's first READ.
#include <cstdlib>
#include <utility>

#include "job_fixture.h"
#include "job/job_state.h"

using namespace jobtest;

namespace {

struct FrontEndCase {
    uint8_t kind;   // the duplex transfer kind the scanner reports
    bool jpeg;      // gray, which the scanner sends as JPEG for the decoder; else line art, raw
};
void PrintTo(const FrontEndCase& c, std::ostream* os) { *os << "kind " << int(c.kind) << (c.jpeg ? " JPEG" : " raw"); }

// Several READs a side: a raw page of line art, and a larger gray page, whose JPEG is far
// smaller.
constexpr uint32_t kPixels = 1024, kLines = 600, kJpegPixels = 2400, kJpegLines = 2400;

// One side of a sheet as the Read pipes give it: its packets up to its release unit; a rear
// side of raw bytes (kinds 0 to 3) is as long as the front side's image packets.
struct Side {
    std::vector<Packet> packets;
    std::vector<uint8_t> bytes;
};

// The mean distance of a decoded page from the generated one: small for the whole page,
// large where lines were filled in.
double MeanDistance(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    uint64_t sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += uint64_t(std::abs(int(a[i]) - int(b[i])));
    return a.empty() ? 0.0 : double(sum) / double(a.size());
}

}  // namespace

class DuplexFrontEndTest : public JobTest, public ::testing::WithParamInterface<FrontEndCase> {
protected:
    void ExpectWhole(const Side& side, uint32_t sheet, uint32_t s) {
        SCOPED_TRACE("sheet " + std::to_string(sheet) + " side " + std::to_string(s));
        const bool jpeg = GetParam().jpeg;
        const std::vector<uint8_t> want =
            jpeg ? Expected(sheet, s, kJpegPixels, 8, kJpegLines) : Expected(sheet, s, kPixels, 1, kLines);
        for (const Packet& p : side.packets) {
            EXPECT_EQ(p.h.lStatusLong, 0) << "packet type " << p.h.type;
            EXPECT_EQ(p.h.lMessageStatusLong, 0) << "packet type " << p.h.type;
        }
        ASSERT_EQ(side.bytes.size(), want.size()) << "the side is whole";
        if (jpeg) {
            EXPECT_LT(MeanDistance(side.bytes, want), 4.0);
            const size_t lastQuarter = want.size() / 4 * 3;
            EXPECT_LT(MeanDistance(std::vector<uint8_t>(side.bytes.begin() + ptrdiff_t(lastQuarter), side.bytes.end()),
                                   std::vector<uint8_t>(want.begin() + ptrdiff_t(lastQuarter), want.end())),
                      4.0)
                << "the side's last quarter";
        } else {
            EXPECT_TRUE(side.bytes == want);
        }
    }
};

TEST_P(DuplexFrontEndTest, TheSheetIsReadWholeForItsRearPage) {
    const FrontEndCase c = GetParam();
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    cfg.duplexMode = c.kind;
    cfg.demuxUnit = 3;
    Open(cfg);
    // The application ends page 1 (the first sheet's front page) after the first image READ.
    PageOneEndedAtRead* hooked =
        new PageOneEndedAtRead(&ctx, [](uint16_t dataType, bool, int32_t) { return dataType == 0; });
    ctx.pIo.release();
    delete io;
    io = hooked;
    ctx.pIo.reset(io);
    ASSERT_TRUE(hooked->InitializeDevice(record));
    ScanParameter p = c.jpeg ? LineartRecord(kJpegPixels, kJpegLines, 4) : LineartRecord(kPixels, kLines, 4);
    if (c.jpeg) {
        p.ScanMode = kModeGray;
        p.BitsPerPixel = 8;
        p.BytesPerLine = kJpegPixels;
    }
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    ASSERT_EQ(JobStateOf(&std::as_const(ctx)).blJpegIO != 0, c.jpeg);
    const JobDuplexTraits d = JobDuplex(ctx);
    Pipe& frontRead = *JobPipesOf(ctx).frontRead;
    for (uint32_t sheet = 0; sheet < cfg.sheets; ++sheet) {
        Side front, rear;
        front.packets = ReadSheet(frontRead);
        front.bytes = ImageBytes(front.packets);
        if (d.alternating) {
            // Each half a pass of its own, both in the front pipe.
            rear.packets = ReadSheet(frontRead);
            rear.bytes = ImageBytes(rear.packets);
        } else if (d.rearCarriesPackets) {
            rear.packets = ReadSheet(*JobPipesOf(ctx).rearRead);
            rear.bytes = ImageBytes(rear.packets);
        } else {
            uint64_t n = 0;
            for (const Packet& k : front.packets)
                if (IsImagePacket(k.h)) n += k.h.dwSize;
            rear.bytes.resize(n);
            ASSERT_TRUE(n == 0 || JobPipesOf(ctx).rearRead->Read(uint32_t(n), rear.bytes.data()));
        }
        ExpectWhole(front, sheet, 0);
        ExpectWhole(rear, sheet, 1);
        // The release unit that ends the sheet: the rear half's where each half is a pass.
        const std::vector<Packet>& last = d.alternating ? rear.packets : front.packets;
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.back().h.type, uint32_t(ReleaseUnitPacket));
        EXPECT_EQ(last.back().h.blJobFinished, sheet + 1 == cfg.sheets) << "sheet " << sheet;
    }
    EXPECT_EQ(vs->SheetsFed(), cfg.sheets);
    EXPECT_TRUE(EndReadJob());
    size_t reads = 0;
    for (const std::string& k : Commands()) reads += k.rfind("READ 00 ", 0) == 0;
    EXPECT_GE(reads, 2 * 2 * cfg.sheets) << "two READs or more a side";
}

// Every kind raw; the scanner's JPEG in the kinds that send rear pages as packets (the
// others refuse it).
INSTANTIATE_TEST_SUITE_P(Kinds, DuplexFrontEndTest,
                         ::testing::Values(FrontEndCase{0, false}, FrontEndCase{1, false}, FrontEndCase{2, false},
                                           FrontEndCase{3, false}, FrontEndCase{4, false}, FrontEndCase{5, false},
                                           FrontEndCase{6, false}, FrontEndCase{7, false}, FrontEndCase{4, true},
                                           FrontEndCase{5, true}, FrontEndCase{6, true}, FrontEndCase{7, true}),
                         [](const ::testing::TestParamInfo<FrontEndCase>& i) {
                             return "kind" + std::to_string(i.param.kind) + (i.param.jpeg ? "_jpeg" : "_raw");
                         });
