// The crop request: both engines take the same record and log its arguments through one block,
// each line under the engine's own name.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crop_requests.h"
#include "imaging/JPGIJLJpegCrop.h"
#include "imaging/JPGRZJpegCrop.h"
#include "quorvix.h"
#include "support/temp_env.h"

using namespace qxtest;

namespace {

// The "In:" lines the function wrote, without their prefixes.
std::vector<std::string> inLines(const std::string& path, const std::string& function) {
    // The file is opened in binary mode, so each line read keeps any carriage return at its end.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The key runs from "] " through the function name into " In: ". Searching for
        // "JPGRZJpegCrop" therefore skips lines from "JPGRZJpegCropStrip", because "Strip" sits
        // where " In: " must be.
        const size_t at = line.find("] " + function + " In: ");
        // The kept text starts at "In: ". Anything before it is dropped, so lines from the two
        // engines can be compared as plain strings.
        if (at != std::string::npos) lines.push_back(line.substr(line.find("In: ", at)));
    }
    return lines;
}

class CropRequestLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        // Level 5 is used with the temporary directory plus a trailing slash. The log file then
        // sits at the path log() builds.
        ASSERT_EQ(SetDebugLog(5, (tmp.path() + "/").c_str()), 0);
    }
    // Level 0 with an empty path turns logging off before the next test sets it again.
    void TearDown() override { SetDebugLog(0, ""); }
    std::string log() const { return tmp.path() + "/QXJPGDebugLog.Log"; }
    rztest::TempDir tmp;
};

TEST_F(CropRequestLog, BothEnginesLogTheSameImageRequest) {
    // The source is 24 x 16 pixels at 3 bytes each, 1152 bytes, all set to 128. This matches the
    // 72 bytes per line in the request (24 x 3).
    std::vector<uint8_t> src(24 * 3 * 16, 128);
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t w = 0, h = 0, bpl = 0, status = 0;
    // The source is RAW, not cropped, 24 bits, 24 x 16 at 300 x 200 dpi. The output is RAW with
    // quality 0 and destination sequence 3.
    const JPGCropRequest rq = Results(Output(ImageRequest(0, 0, src.data(), 0, 24, 1, 24, 16, 72, 300, 200), 0, 0, 3),
                                      &out, &size, &w, &h, &bpl, &status);
    // Both engines write through the same result pointers. out is freed and cleared after each
    // run, so the second engine starts from null.
    for (auto engine : {JPGRZJpegCrop, JPGIJLJpegCrop}) {
        ASSERT_EQ(engine(rq), 0);
        EXPECT_EQ(h, 16);
        FreeMemory(out);
        out = nullptr;
    }
    const std::vector<std::string> own = inLines(log(), "JPGRZJpegCrop"), kit = inLines(log(), "JPGIJLJpegCrop");
    // Comparing the vectors checks the count and the order of the "In:" lines, not just their
    // content.
    EXPECT_EQ(own, kit);
    for (const char* line : {"In: lDoInputJpeg=0", "In: ulJpegSizeSrc=0", "In: lBitsPerPixel=24", "In: lSrcWidth=24",
                             "In: lSrcBytesPerLine=72", "In: lYResolution=200", "In: lDesRGBChannelSeq=3"})
        EXPECT_NE(std::find(own.begin(), own.end(), line), own.end()) << line;
}

TEST_F(CropRequestLog, StripRequestsLogTheSlotAndStripLimit) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t w = 0, h = 0, bpl = 0, status = 0, lines = 0;
    const JPGCropRequest rq =
        Results(Output(StripRequest(1, 0, nullptr, 300), 0, 0, 1), &out, &size, &w, &h, &bpl, &status, &lines);
    EXPECT_EQ(JPGRZJpegCropStrip(rq), -4003);
    EXPECT_EQ(JPGIJLJpegCropStrip(rq), -4003);
    // status holds the value written by the second call, the JPGIJLJpegCropStrip one.
    EXPECT_EQ(status, -1013);
    const std::vector<std::string> own = inLines(log(), "JPGRZJpegCropStrip"),
                                   kit = inLines(log(), "JPGIJLJpegCropStrip");
    EXPECT_EQ(own, kit);
    for (const char* line : {"In: lDoCrop=1", "In: lMaxStripLines=300"})
        EXPECT_NE(std::find(own.begin(), own.end(), line), own.end()) << line;
    // rfind with position 0 tests for a prefix, so no strip line may log the source pointer.
    EXPECT_TRUE(std::none_of(own.begin(), own.end(), [](const std::string& l) { return l.rfind("In: pSrc=", 0) == 0; }));
}

}  // namespace
