// IR/UV jobs through the job's threads: a model that asks for the IR+UV pass and a virtual
// scanner that announces IR and UV. Each sheet reaches the Read pipe as its normal page,
// then the IR and/or UV page the form asks for, byte for byte.
#include "job_fixture.h"
#include "job/ir_uv_splitter.h"
#include "job/job_state.h"
#include "sim/inquiry_block.h"

using namespace jobtest;

namespace {
// The one model's capabilities without the device's JPEG, with the IR/UV window bits.
const int32_t kIrUvModel[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 28, 63, 0};

struct IrUvCase {
    const char* name;
    uint32_t scanMode;
    uint8_t bits;
    bool ir, uv;   // the pages the form adds to each sheet
};

// One page of a Read pipe: image bytes and its image type, up to its release unit.
struct ReadPage {
    std::vector<uint8_t> image;
    uint32_t type = 0;
    PacketHeader end{};
};

ReadPage ReadOnePage(Pipe& pipe) {
    ReadPage page;
    for (const Packet& p : ReadSheet(pipe)) {
        if (IsImagePacket(p.h)) page.image.insert(page.image.end(), p.payload.begin(), p.payload.end());
        if (p.h.type == ImageInfoPacket && p.payload.size() == sizeof(ImageInfoPayload)) {
            ImageInfoPayload info;
            std::memcpy(&info, p.payload.data(), sizeof info);
            page.type = info.dwImageScanMode;
        }
        if (p.h.type == ReleaseUnitPacket) page.end = p.h;
    }
    return page;
}
}  // namespace

class IrUvJobTest : public JobTest {};

TEST_F(IrUvJobTest, EachSheetGivesItsNormalPageThenTheAskedPlanes) {
    const IrUvCase cases[] = {
        {"gray IR and UV", 0xA000002, 8, true, true},
        {"colour IR and UV", 0xA000004, 24, true, true},
        {"gray IR", 0x8000002, 8, true, false},
        {"colour UV", 0x9000004, 24, false, true},
    };
    constexpr uint32_t kPixels = 64, kLines = 21, kSheets = 2;
    for (const IrUvCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        sim::ScannerConfig cfg;
        cfg.inquiry = sim::kInquiryFull | sim::kInquiryIrUv;
        cfg.sheets = 2 * kSheets;   // a normal pass and an IR+UV pass a sheet
        Open(cfg, false, kIrUvModel);
        ScanParameter p = LineartRecord(kPixels, kLines);
        p.ScanMode = c.scanMode;
        p.BitsPerPixel = c.bits;
        p.BytesPerLine = kPixels * c.bits / 8;
        ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
        ASSERT_TRUE(JobThreadStarted(ctx, ThreadKind::IrUvSplitter));
        for (uint32_t sheet = 0; sheet < kSheets; ++sheet) {
            const uint32_t pass = 2 * sheet;
            const ReadPage normal = ReadOnePage(*JobPipesOf(ctx).frontRead);
            EXPECT_TRUE(normal.image == Expected(pass, 0, kPixels, c.bits, kLines)) << "sheet " << sheet;
            const std::vector<uint8_t> both = Expected(pass + 1, 0, kPixels, 24, kLines);
            for (uint32_t plane = 1; plane <= 2; ++plane) {
                if (plane == 1 ? !c.ir : !c.uv) continue;
                std::vector<uint8_t> want;
                for (size_t k = plane; k < both.size(); k += 3) want.push_back(both[k]);
                const ReadPage page = ReadOnePage(*JobPipesOf(ctx).frontRead);
                EXPECT_TRUE(page.image == want) << "sheet " << sheet << " plane " << plane << ": "
                                                << page.image.size() << " bytes";
                EXPECT_EQ(page.type, plane == 1 ? kImageTypeInfrared : kImageTypeUltraviolet);
                const bool lastPage = sheet + 1 == kSheets && (plane == 2 || !c.uv);
                EXPECT_EQ(page.end.blJobFinished, lastPage ? 1 : 0) << "sheet " << sheet << " plane " << plane;
            }
        }
        EXPECT_TRUE(EndReadJob());
    }
}
