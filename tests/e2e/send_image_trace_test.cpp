// The send-image exports as an application calls them: their trace lines, and a record
// whose own size claims more than the record is dumped only as far as the record goes.
#include <cstring>

#include "service_fixture.h"
#include "sim/inquiry_block.h"

namespace servicee2e {
namespace {

TEST_F(ServiceE2E, SendImageTraceAndBoundedDump) {
    Start(sim::kInquiryFull);
    // The record sits at the end of a larger buffer whose tail is a marker: a dump past
    // the record would show it.
    struct {
        ImageInfo info;
        uint8_t after[32];
    } buf;
    std::memset(&buf, 0, sizeof buf);
    std::memset(buf.after, 0xEE, sizeof buf.after);
    buf.info.version = 200;
    buf.info.Size = 0xFFFF;
    buf.info.ImageMode = 2;
    buf.info.ImageWidth = 4;
    buf.info.ImageHeight = 3;
    buf.info.BitsPerPixel = 8;
    ASSERT_EQ(RZSendImageInfo(0, &h, &buf.info), 0);
    uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(RZStartSend(0, &h), 0);
    ASSERT_EQ(RZSendImageData(0, &h, data, 3), 0);
    ASSERT_EQ(RZStopSend(0, &h), 0);
    const std::string log = Log();
    const char* want[] = {
        "=> RZSendImageInfoHWProcess -------> HDevice = ",
        "======= User Send Image Info version = 200 =======",
        "0020 : 00 00 00 00 00 00 00 00 \r\n",
        "======= Union version = 200 =======",
        "AP.ImageInfo.Size         = 65535",
        "AP.ImageInfo.ImageMode    = 2",
        "AP.ImageInfo.ImageWidth   = 4",
        "AP.ImageInfo.ImageHeight  = 3",
        "AP.ImageInfo.BitsPerPixel = 8",
        "<= RZSendImageInfoHWProcess ret=0",
        "=> RZStartSend -------> HDevice = ",
        "<= RZStartSend ret=0",
        "=> RZSendImageData -------> HDevice = ",
        "  size = 3",
        "<= RZSendImageData ret=0",
        "=> RZStopSend -------> HDevice = ",
        "<= RZStopSend ret=0",
    };
    size_t at = 0;
    for (const char* w : want) {
        const size_t found = log.find(w, at);
        ASSERT_NE(found, std::string::npos) << w << "\n" << log;
        at = found;
    }
    const size_t from = log.find("=> RZSendImageInfoHWProcess");
    const std::string call = log.substr(from, log.find("<= RZSendImageInfoHWProcess") - from);
    EXPECT_EQ(call.find("0030 : "), std::string::npos) << call;
    EXPECT_EQ(call.find(" ee "), std::string::npos) << call;
}

}  // namespace
}  // namespace servicee2e
