// The send-image exports inside the driver: the information block they build and the
// image data they hold for the next send/read job. None of them may speak to the scanner.
#include <cstring>
#include <vector>

#include "devmgr_fixture.h"
#include "device/send_image_hold.h"

namespace devmgrtest {
namespace {

// Zeroes the whole struct first, so every field not set here, and any padding, reads as 0 in the
// block the driver builds; Size is the struct's own size.
ImageInfo Info(uint32_t mode, uint8_t bpp, uint32_t width, uint32_t height) {
    ImageInfo r;
    std::memset(&r, 0, sizeof r);
    r.version = 200;
    r.Size = sizeof r;
    r.ImageMode = mode;
    r.ImageWidth = width;
    r.ImageHeight = height;
    r.BitsPerPixel = bpp;
    return r;
}

// Copies the driver's current information block into a buffer of kSendInfoBlockSize bytes; the
// tests below compare it with 36-byte vectors.
std::vector<uint8_t> Block(DeviceContext* ctx) {
    std::vector<uint8_t> b(kSendInfoBlockSize);
    ctx->pSendImage->CopyBlock(b.data());
    return b;
}

// Reads a big-endian 32-bit field, e.g. bytes 00 00 00 18 at offset 16 give 24.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class SendImageTest : public DevMgrTest {};

TEST_F(SendImageTest, InformationBlockTable) {
    auto s = Add("SIMG");
    HDevice h = StartAndOpen();
    DeviceContext* ctx = Ctx(h);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(Block(ctx), std::vector<uint8_t>(36, 0));  // nothing built yet
    // Clears the capture so that the check at the end, that no command reached the scanner, covers
    // only the calls below.
    s->ClearCapture();
    const struct {
        uint32_t mode;
        uint8_t bpp;
        uint32_t width, height;
        // typeBits is the one bit the block gives each mode and depth pair, or 0 when there is
        // none; size is bytes per line times height, where bytes per line is width*bpp/8 rounded
        // down, e.g. mode 2 at 16 bpp and 4x3 gives 8*3 = 24, and 48 bpp at width 0x10000 gives
        // 0x60000 per line, times 0x2AAA lines = 0xFFFC0000.
        uint32_t typeBits, size;
    } rows[] = {
        {0, 1, 10, 3, 0x1, 3},  // 10 / 8 rounded down is 1 byte per line
        {3, 1, 16, 2, 0x1, 4},
        {1, 1, 8, 1, 0x2, 1},
        {5, 1, 8, 1, 0x4, 1},
        {2, 4, 3, 2, 0x8, 2},
        {2, 8, 4, 3, 0x10, 12},
        {2, 16, 4, 3, 0x20, 24},
        {2, 12, 4, 3, 0, 18},  // a depth without a bit
        {4, 8, 5, 1, 0x40, 5},
        {4, 24, 5, 2, 0x80, 30},
        {4, 32, 5, 2, 0x100, 40},
        {4, 48, 5, 2, 0x200, 60},
        {4, 16, 5, 2, 0, 20},
        {4, 48, 0x10000, 0x2AAA, 0x200, 0xFFFC0000},  // just inside 32 bits
    };
    // Each accepted row replaces the whole block, so every row checks every byte, not only the
    // fields it changes.
    for (const auto& r : rows) {
        ImageInfo info = Info(r.mode, r.bpp, r.width, r.height);
        ASSERT_EQ(RZSendImageInfo(0, &h, &info), 0) << r.mode << "/" << int(r.bpp);
        const auto b = Block(ctx);
        // OR-ing the first two bytes checks that both are zero in one comparison.
        EXPECT_EQ(b[0] | b[1], 0);
        // Byte 3 holds 36, the same length that Block's result is compared against.
        EXPECT_EQ(b[2], 100);
        EXPECT_EQ(b[3], 36);
        EXPECT_EQ(Be32(b, 4), r.typeBits) << r.mode << "/" << int(r.bpp);
        EXPECT_EQ(Be32(b, 8), r.width);
        EXPECT_EQ(Be32(b, 12), r.height);
        EXPECT_EQ(Be32(b, 16), r.size) << r.mode << "/" << int(r.bpp);
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.end()), std::vector<uint8_t>(16, 0));
    }

    // Refusals leave the last block in force.
    ImageInfo good = Info(2, 8, 4, 3);
    ASSERT_EQ(RZSendImageInfo(0, &h, &good), 0);
    const auto kept = Block(ctx);
    ImageInfo mode6 = Info(6, 8, 4, 3);
    ImageInfo version100 = Info(2, 8, 9, 9);
    version100.version = 100;
    // 0x60000 bytes per line times 0x2AAB lines is 0x100020000, which needs 33 bits.
    ImageInfo tooLarge = Info(4, 48, 0x10000, 0x2AAB);  // one line past 32 bits
    ImageInfo* refused[] = {&mode6, &version100, &tooLarge};
    for (ImageInfo* r : refused) {
        // Each refusal returns -2005 and leaves the block that the good call built unchanged.
        EXPECT_EQ(RZSendImageInfo(0, &h, r), -2005);
        EXPECT_EQ(Block(ctx), kept);
    }
    EXPECT_EQ(RZSendImageInfo(0, &h, nullptr), -2005);
    HDevice unknown = 99;
    // An unknown handle gets its own code, -2019.
    EXPECT_EQ(RZSendImageInfo(0, &unknown, &good), -2019);
    EXPECT_TRUE(s->Commands().empty());
}

TEST_F(SendImageTest, AppendTable) {
    auto s = Add("SAPP");
    HDevice h = StartAndOpen();
    DeviceContext* ctx = Ctx(h);
    ASSERT_TRUE(ctx);
    s->ClearCapture();
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The StartSend kind covers two exports, chosen by the step's size field.
    enum Call { StartSend, Data };
    const struct {
        const char* name;
        Call call;
        uint8_t* data;
        uint32_t size;
        int32_t status;
        // held is what Snapshot must show after the step. The steps run in order, and each one
        // relies on the data the steps before it left.
        std::vector<uint8_t> held;
    } steps[] = {
        {"3 bytes", Data, bytes, 3, 0, {1, 2, 3}},
        {"then 5", Data, bytes + 3, 5, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"size 0 changes nothing", Data, bytes, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"size 0 with null data", Data, nullptr, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"null data with a size", Data, nullptr, 4, -2005, {1, 2, 3, 4, 5, 6, 7, 8}},
        // The total would pass 32 bits: refused before anything is read.
        {"total past 32 bits", Data, bytes, 0xFFFFFFF8u, -2005, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"StopSend checks the handle only", StartSend, nullptr, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"StartSend empties", StartSend, nullptr, 0, 0, {}},
        {"after emptying", Data, bytes + 6, 2, 0, {7, 8}},
    };
    for (const auto& st : steps) {
        int32_t got;
        // A nonzero size picks RZStopSend, which leaves the data in place, and zero picks
        // RZStartSend, which empties it.
        if (st.call == StartSend) got = st.size ? RZStopSend(0, &h) : RZStartSend(0, &h);
        else got = RZSendImageData(0, &h, st.data, st.size);
        // The "total past 32 bits" step holds 8 bytes and asks for 0xFFFFFFF8 more, which totals
        // 0x100000000, so it is refused without reading the 8-byte buffer.
        EXPECT_EQ(got, st.status) << st.name;
        EXPECT_EQ(ctx->pSendImage->Snapshot(), st.held) << st.name;
    }

    // While a job is active the held data is the job's.
    ctx->blJobActive = 1;
    EXPECT_EQ(RZSendImageData(0, &h, bytes, 1), -2001);
    ctx->blJobActive = 0;
    EXPECT_EQ(ctx->pSendImage->Snapshot(), (std::vector<uint8_t>{7, 8}));

    HDevice unknown = 99;
    EXPECT_EQ(RZSendImageData(0, &unknown, bytes, 1), -2019);
    EXPECT_EQ(RZStartSend(0, &unknown), -2019);
    EXPECT_EQ(RZStopSend(0, &unknown), -2019);
    // None of the calls in this test sent a command to the scanner.
    EXPECT_TRUE(s->Commands().empty());

    // Closing the device drops what no job has sent.
    ASSERT_EQ(RZTerminateDevice(0, &h), 0);
    EXPECT_EQ(ctx->pSendImage->Size(), 0u);
}

// Uses the hold directly, with no device. Chunk sizes cycle through 1 to 7, and each chunk is
// filled with its index cut to a byte, so a chunk that was lost, repeated or reordered shows up in
// the comparison.
TEST_F(SendImageTest, ManyChunksKeepTheirOrder) {
    SendImageHold hold;
    std::vector<uint8_t> want;
    for (uint32_t i = 0; i < 1000; ++i) {
        std::vector<uint8_t> chunk(1 + i % 7, uint8_t(i));
        ASSERT_EQ(hold.Append(chunk.data(), uint32_t(chunk.size())), 0);
        want.insert(want.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(hold.Snapshot(), want);
}

}  // namespace
}  // namespace devmgrtest
