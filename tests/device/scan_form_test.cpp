// Every accepted ScanMode against what its form means on the page's road.
#include <gtest/gtest.h>

#include <cstdint>

#include "device/scan_form.h"

namespace {

struct FormRow {
    uint32_t scanMode;
    bool ycc, deviceJpeg, jbig, raw, irPage, uvPage;
};

// The form byte's meanings: plain, YCC 4:2:2 and 4:2:0, JPEG colour (three samplings)
// and gray, JBIG for the bi-level modes, and the IR, UV and IR+UV passes.
const FormRow kRows[] = {
    {0x0000000, false, false, false, true, false, false},
    {0x0000004, false, false, false, true, false, false},
    {0x1000004, true, false, false, false, false, false},
    {0x2000004, true, false, false, false, false, false},
    {0x3000004, false, true, false, false, false, false},
    {0x4000004, false, true, false, false, false, false},
    {0x5000004, false, true, false, false, false, false},
    {0x6000002, false, true, false, false, false, false},
    {0x7000000, false, false, true, false, false, false},
    {0x7000005, false, false, true, false, false, false},
    {0x8000002, false, false, false, true, true, false},
    {0x9000006, false, false, false, true, false, true},
    {0xA000004, false, false, false, true, true, true},
};

TEST(ScanForm, EachFormAnswersWhatItMeans) {
    for (const FormRow& r : kRows) {
        const ScanForm f = ScanForm::Of(r.scanMode);
        SCOPED_TRACE(testing::Message() << std::hex << "ScanMode 0x" << r.scanMode);
        EXPECT_EQ(f.Ycc(), r.ycc);
        EXPECT_EQ(f.DeviceJpeg(), r.deviceJpeg);
        EXPECT_EQ(f.Jbig(), r.jbig);
        // JBIG is compressed like JPEG (a page ends at the scanner's event, one file a
        // page) but is no JPEG: no JPEG tables, no decoder.
        EXPECT_EQ(f.Compressed(), r.deviceJpeg || r.jbig);
        EXPECT_EQ(f.Coded(), r.ycc || r.deviceJpeg || r.jbig);
        EXPECT_EQ(f.Raw(), r.raw);
        EXPECT_EQ(f.IrUvPass(), r.irPage || r.uvPage);
        EXPECT_EQ(f.IrPage(), r.irPage);
        EXPECT_EQ(f.UvPage(), r.uvPage);
    }
}

}  // namespace
