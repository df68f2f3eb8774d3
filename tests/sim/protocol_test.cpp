// The nine commands, status and sense data as a host sees them over the USB layer.
#include <gtest/gtest.h>

#include "sim/inquiry_block.h"
#include "sim/sim_ids.h"
#include "sim_fixture.h"

using namespace simtest;
using platform::usb::Result;

namespace {
// Reads a big-endian 16-bit value from two unchecked indexes, so `at + 1` must lie inside `b`;
// bytes 0x01, 0x09 give 265.
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// The length parameter is one byte, so a host can only pass the low byte of a longer request: 265
// (0x109) goes out as 0x09. The expected length is handed to `Run` separately.
std::array<uint8_t, 12> InquiryCmd(uint8_t len, uint8_t page = 0) {
    auto c = Cmd(0xE2);
    c[4] = page;
    c[10] = len;
    return c;
}
}  // namespace

TEST_F(SimTest, InquiryHeadThenWholeBlockByLowLengthByte) {
    Transaction head = H().Run(InquiryCmd(5), 5);
    ASSERT_TRUE(head.Good());
    ASSERT_EQ(head.in.size(), 5u);
    EXPECT_EQ(head.in[2], 2);
    // The five-byte head is enough for the host to learn the whole block's length from bytes 3 and
    // 4, which it uses to size the second request.
    EXPECT_EQ(Be16(head.in, 3), 265);
    // The host asks min(512, 265) = 265 bytes and can only put 0x09 in the length byte.
    Transaction all = H().Run(InquiryCmd(0x09), 265);
    ASSERT_TRUE(all.Good());
    ASSERT_EQ(all.in.size(), 265u);
    EXPECT_EQ(all.in, sim::BuildInquiry(sim::kInquiryFull));
    // Every offset the host follows stays inside the kept bytes.
    for (size_t at : {8, 10, 12, 48, 66}) {
        const uint16_t off = Be16(all.in, at);
        ASSERT_GT(off, 120);
        ASSERT_LT(off, 265);
    }
    // The vendor text must start at the offset stored at byte 8 and be NUL-terminated inside the
    // block, or `EXPECT_STREQ` would run past it.
    EXPECT_STREQ(reinterpret_cast<const char*>(&all.in[Be16(all.in, 8)]), sim::kVendorText);
    EXPECT_STREQ(reinterpret_cast<const char*>(&all.in[Be16(all.in, 10)]), sim::kProductText);
    EXPECT_EQ(all.in[Be16(all.in, 66)], 5);  // halftone table count
    EXPECT_EQ(Be16(all.in, 16), 300);
    // Bytes 24 to 26 form one 24-bit big-endian value.
    EXPECT_EQ(uint32_t(all.in[24]) << 16 | uint32_t(all.in[25]) << 8 | all.in[26], 2550u);
    // A host with a smaller buffer gets what it asks.
    Transaction part = H().Run(InquiryCmd(100), 100);
    ASSERT_TRUE(part.Good());
    // `std::equal` walks only `part.in`'s 100 bytes, so this checks that the short reply is
    // exactly the full block's first 100 bytes.
    EXPECT_TRUE(std::equal(part.in.begin(), part.in.end(), all.in.begin()));
}

// Each named variant must keep the block's size, set its masked bits at its own byte, and change
// no more than three bytes of the full block.
TEST(InquiryBlock, VariantsSwitchTheirBytesOnly) {
    const auto full = sim::BuildInquiry(sim::kInquiryFull);
    struct Case {
        const char* text;
        size_t byte;
        uint8_t mask, want;
    } cases[] = {
        {"imprinter", 97, 0x04, 0x04},
        {"gamma16", 120, 0xF0, 0x10},
        {"nvm", 89, 0x10, 0x10},
        {"image-processing", 101, 0xFF, 0x04},
    };
    for (const Case& c : cases) {
        uint32_t v = 0;
        std::string err;
        ASSERT_TRUE(sim::ParseInquiryVariants(c.text, &v, &err)) << err;
        const auto b = sim::BuildInquiry(v);
        ASSERT_EQ(b.size(), full.size()) << c.text;
        EXPECT_EQ(b[c.byte] & c.mask, c.want) << c.text;
        // The full block has these bits clear, so the variant alone sets them.
        EXPECT_EQ(full[c.byte] & c.mask, 0) << c.text;
        size_t differing = 0;
        for (size_t i = 0; i < b.size(); ++i) differing += b[i] != full[i];
        // Counting every differing byte catches a variant that changes bytes it does not own.
        EXPECT_LE(differing, 3u) << c.text;
    }
    // The minimal block carries its own length, 121, at bytes 3 and 4, and a zero text offset at
    // byte 8.
    const auto min = sim::BuildInquiry(sim::kInquiryMinimal);
    ASSERT_EQ(min.size(), 121u);
    EXPECT_EQ(min[2], 2);
    EXPECT_EQ(Be16(min, 3), 121);
    EXPECT_EQ(Be16(min, 8), 0);  // no texts
    uint32_t v = 0;
    std::string err;
    // Names may be separated by a comma and a space; the result is the OR of the named bits.
    ASSERT_TRUE(sim::ParseInquiryVariants("imprinter, nvm", &v, &err));
    EXPECT_EQ(v, uint32_t(sim::kInquiryImprinter | sim::kInquiryNvm));
    // One unknown name fails the whole list, and the error text names it.
    EXPECT_FALSE(sim::ParseInquiryVariants("imprinter,laser", &v, &err));
    EXPECT_NE(err.find("laser"), std::string::npos);
}

TEST_F(SimTest, MinimalInquiryAnnouncesItsOwnLength) {
    // After `SetInquiry`, the head announces the minimal length, so a host that sizes its request
    // from it asks for exactly 121 bytes.
    scanner_->SetInquiry(sim::kInquiryMinimal);
    Transaction head = H().Run(InquiryCmd(5), 5);
    EXPECT_EQ(Be16(head.in, 3), 121);
    Transaction all = H().Run(InquiryCmd(121), 121);
    ASSERT_TRUE(all.Good());
    EXPECT_EQ(all.in, sim::BuildInquiry(sim::kInquiryMinimal));
}

// `sent` mirrors every command block in the order it was run; `Commands()` must match it exactly,
// including the send of 0x83 whose data is checked separately through `LastSent`.
TEST_F(SimTest, EachCommandIsCapturedAsSent) {
    std::vector<std::array<uint8_t, 12>> sent;
    auto sense = Cmd(0xE3);
    sense[10] = 44;
    sense[11] = 1;
    auto media = Cmd(0xE8);
    media[10] = 5;
    ASSERT_TRUE(H().Run(sense, 44).Good());
    sent.push_back(sense);
    ASSERT_TRUE(H().Run(media, 5).Good());
    sent.push_back(media);
    ASSERT_TRUE(H().Run(InquiryCmd(5), 5).Good());
    sent.push_back(InquiryCmd(5));
    ASSERT_TRUE(H().Run(ReserveCmd(2), 0).Good());
    sent.push_back(ReserveCmd(2));
    ASSERT_TRUE(SetWindow(WindowSpec{}).Good());
    sent.push_back(WindowCmd());
    auto release = Cmd(0xE7);
    release[11] = 1;
    ASSERT_TRUE(H().Run(release, 0).Good());
    sent.push_back(release);
    ASSERT_TRUE(H().Run(ReadCmd(0xA0, 5), 5).Good());
    sent.push_back(ReadCmd(0xA0, 5));
    std::vector<uint8_t> matrix(20, 7);
    matrix[0] = kCid >> 8;
    matrix[1] = kCid & 0xFF;
    ASSERT_TRUE(H().Run(ReadCmd(0x83, 20, 0xAA), 0, matrix).Good());
    sent.push_back(ReadCmd(0x83, 20, 0xAA));
    ASSERT_TRUE(H().Run(Cmd(0xFF), 0).Good());
    sent.push_back(Cmd(0xFF));
    EXPECT_EQ(scanner_->Commands(), sent);
    EXPECT_EQ(scanner_->LastSent(0x83), matrix);
    // Blocks received and statuses answered are in the log too, in order.
    std::vector<sim::CaptureEntry::Kind> kinds;
    // Filtering by opcode picks one transaction out of the interleaved log, so its entries must
    // come out as command, data-out block and status, in that order.
    for (const auto& e : scanner_->Capture())
        if (e.opcode == 0xE4) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<sim::CaptureEntry::Kind>{sim::CaptureEntry::Kind::Command,
                                                           sim::CaptureEntry::Kind::DataOut,
                                                           sim::CaptureEntry::Kind::Status}));
}

TEST_F(SimTest, StatusCarriesTheCommandsControlId) {
    // The second argument of `Cmd` is the control id; the status echoes it big-endian in its first
    // two bytes.
    auto c = Cmd(0xE6, 0xBEEF);
    Transaction t = H().Run(c, 0);
    ASSERT_TRUE(t.Good());
    EXPECT_EQ(t.statusBytes[0], 0xBE);
    EXPECT_EQ(t.statusBytes[1], 0xEF);
}

// With no condition pending, the 44-byte sense reply still has 0x70 at byte 4 but zeros at bytes
// 5, 7 and 8.
TEST_F(SimTest, RequestSenseWithoutPendingConditionIsNoSense) {
    auto c = Cmd(0xE3);
    c[10] = 44;
    Transaction t = H().Run(c, 44);
    ASSERT_TRUE(t.Good());
    EXPECT_EQ(t.in[4], 0x70);
    EXPECT_EQ(t.in[5], 0);
    EXPECT_EQ(t.in[7], 0);
    EXPECT_EQ(t.in[8], 0);
}

TEST_F(SimTest, CheckConditionSenseIsAnsweredOnceThenCleared) {
    // An opcode the scanner does not know ends in check condition; `Run` then fetches the sense
    // itself, setting `sensed` and filling `sense`.
    Transaction t = H().Run(Cmd(0x12), 0);  // not a command of this scanner
    ASSERT_TRUE(t.CheckCondition());
    ASSERT_TRUE(t.sensed);
    EXPECT_EQ(t.sense[4], 0x70);
    EXPECT_EQ(t.sense[5], 5);
    EXPECT_EQ(t.Ascq(), 0x2000);
    auto c = Cmd(0xE3);
    c[10] = 44;
    // A second request sense finds byte 7 zero, so the condition is answered only once.
    Transaction again = H().Run(c, 44);
    EXPECT_EQ(again.in[7], 0);
}

TEST_F(SimTest, MediaCheckReportsPaperInFeeder) {
    sim::ScannerConfig cfg;
    // With one sheet, the media check's bit 0 of byte 4 tracks the feeder: set before the reserve,
    // clear once the reserve has taken the sheet.
    cfg.sheets = 1;
    Make(cfg);
    auto media = Cmd(0xE8);
    media[10] = 5;
    Transaction t = H().Run(media, 5);
    ASSERT_TRUE(t.Good());
    EXPECT_EQ(t.in[0], kCid >> 8);
    EXPECT_EQ(t.in[1], kCid & 0xFF);
    EXPECT_EQ(t.in[4] & 1, 1);
    ASSERT_TRUE(SetWindow(WindowSpec{}).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());  // the only sheet is picked
    EXPECT_EQ(H().Run(media, 5).in[4] & 1, 0);
    // A release with no sheet loaded still succeeds; only the next reserve on the empty feeder
    // fails.
    Transaction none = H().Run(Cmd(0xE7), 0);
    ASSERT_TRUE(none.Good());
    Transaction empty = H().Run(ReserveCmd(0), 0);
    ASSERT_TRUE(empty.CheckCondition());
    EXPECT_EQ(empty.Ascq(), 0x8003);
    // `LoadPaper(2)` refills the feeder, so the media check sets bit 0 again.
    scanner_->LoadPaper(2);
    EXPECT_EQ(H().Run(media, 5).in[4] & 1, 1);
    // Media check out: the block is taken and captured.
    auto out = Cmd(0xE8);
    out[9] = 2;
    out[10] = 3;
    ASSERT_TRUE(H().Run(out, 0, {1, 2, 3}).Good());
    // The last capture entry is the status, so the three bytes of data-out were taken before the
    // command was answered.
    EXPECT_EQ(scanner_->Capture().back().kind, sim::CaptureEntry::Kind::Status);
}

TEST_F(SimTest, ReadBlocksCarryHeadAndContent) {
    Transaction unit = H().Run(ReadCmd(0xA0, 5), 5);
    ASSERT_TRUE(unit.Good());
    EXPECT_EQ(unit.in, (std::vector<uint8_t>{0x12, 0x34, 1, 5, 1}));
    Transaction duplex = H().Run(ReadCmd(0xB2, 7), 7);
    ASSERT_TRUE(duplex.Good());
    EXPECT_EQ(duplex.in, (std::vector<uint8_t>{0x12, 0x34, 1, 7, 7, 0, 1}));
    // The two arguments of `SetDuplexMode` appear at bytes 4 and 6 of the 0xB2 reply.
    scanner_->SetDuplexMode(0, 16);
    EXPECT_EQ(H().Run(ReadCmd(0xB2, 7), 7).in, (std::vector<uint8_t>{0x12, 0x34, 1, 7, 0, 0, 16}));
    // Head-less background lines.
    Transaction bg = H().Run(ReadCmd(0x9B, 300), 300);
    ASSERT_TRUE(bg.Good());
    EXPECT_EQ(bg.in, std::vector<uint8_t>(300, 0xDC));
    // A fixed-size block asked with another length, and an unknown type: full data, then -2005's sense.
    for (auto c : {ReadCmd(0xA0, 6), ReadCmd(0x77, 8)}) {
        // The data phase returns the full requested length even though the command then fails.
        Transaction bad = H().Run(c, c[10]);
        EXPECT_EQ(bad.in.size(), c[10]);
        ASSERT_TRUE(bad.CheckCondition());
        EXPECT_EQ(bad.Ascq(), 0x2600);
    }
}

TEST_F(SimTest, SendBlocksNeedTheControlIdAndTheirSize) {
    std::vector<uint8_t> gamma(264, 0x55);
    gamma[0] = kCid >> 8;
    gamma[1] = kCid & 0xFF;
    // The block is the control id in bytes 0 and 1, then this six-byte head, then the table, 264
    // bytes in all.
    const uint8_t head[6] = {1, 0x01, 0x08, 0, 2, 8};  // table 264 bytes long, channel 2
    std::copy(head, head + 6, gamma.begin() + 2);
    ASSERT_TRUE(H().Run(ReadCmd(0x81, 264, 0xAA), 0, gamma).Good());
    EXPECT_EQ(scanner_->LastSent(0x81), gamma);
    // Flipping one bit of the control id is enough for the same block to be refused.
    gamma[1] ^= 1;
    Transaction wrongId = H().Run(ReadCmd(0x81, 264, 0xAA), 0, gamma);
    ASSERT_TRUE(wrongId.CheckCondition());
    EXPECT_EQ(wrongId.Ascq(), 0x2600);
    // Image data of the send path has no head (after the block announcing 4 gray bytes).
    std::vector<uint8_t> info(36, 0);
    info[0] = kCid >> 8;
    info[1] = kCid & 0xFF;
    info[2] = 100;
    info[3] = 36;
    info[7] = 0x10;
    info[11] = 4;
    info[15] = 1;
    info[19] = 4;
    ASSERT_TRUE(H().Run(ReadCmd(0x9A, 36, 0xAA), 0, info).Good());
    ASSERT_TRUE(H().Run(ReadCmd(0, 4, 0xAA), 0, {9, 9, 9, 9}).Good());
    // A colour matrix must be 20 bytes, and type 0x77 is none of the scanner's: the data
    // phase runs, then the block is refused.
    for (auto c : {ReadCmd(0x83, 18, 0xAA), ReadCmd(0x77, 18, 0xAA)}) {
        Transaction size = H().Run(c, 0, std::vector<uint8_t>(18, 0x12));
        // `written` is 18 for both cases: the refusal comes only after the whole data phase.
        EXPECT_EQ(size.written, 18u);
        ASSERT_TRUE(size.CheckCondition());
        EXPECT_EQ(size.Ascq(), 0x2600);
    }
    // A refused block is not kept, so `LastSent` for the unknown type stays empty.
    EXPECT_TRUE(scanner_->LastSent(0x77).empty());
    // Data the scanner does not expect stalls.
    size_t put = 0;
    const uint8_t raw[4] = {1, 2, 3, 4};
    // Bulk data with no command to receive it stalls the endpoint.
    EXPECT_EQ(H().Dev().BulkWrite(raw, 4, &put), Result::Stall);
}

// Command 0xFF clears both the window and the loaded sheet, so a following image READ fails.
TEST_F(SimTest, ResetForgetsWindowAndSheet) {
    ASSERT_TRUE(SetWindow(WindowSpec{}).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    EXPECT_TRUE(scanner_->SheetLoaded());
    ASSERT_TRUE(H().Run(Cmd(0xFF), 0).Good());
    EXPECT_FALSE(scanner_->HasWindow());
    EXPECT_FALSE(scanner_->SheetLoaded());
    Transaction read = H().Run(ReadCmd(0, 100), 100);
    ASSERT_TRUE(read.CheckCondition());
    EXPECT_EQ(read.Ascq(), 0x2C02);
}

TEST_F(SimTest, NewCommandDropsUnreadReplyOfTheLastOne) {
    uint8_t c[12];
    auto inq = InquiryCmd(5);
    std::memcpy(c, inq.data(), 12);
    size_t n = 0;
    // A 12-byte command sent by hand, whose reply and status are then never read.
    ASSERT_EQ(H().Dev().Control({0x40, 4, 0, 0, 12}, c, &n), Result::Ok);
    // The host walks away without reading; the next transaction still lines up.
    Transaction t = H().Run(ReserveCmd(2), 0);
    ASSERT_TRUE(t.Good());
    // Three status bytes arrive for the reserve itself; the five inquiry bytes left unread were
    // discarded, not delivered in their place.
    EXPECT_EQ(t.statusGot, 3u);
}

TEST_F(SimTest, BusyCheckAndDeviceTestRequests) {
    uint8_t reply[3] = {};
    size_t n = 0;
    // The control id travels in the setup packet's index and comes back in the first two reply
    // bytes, with byte 2 zero.
    ASSERT_EQ(H().Dev().Control({0xC0, 4, 0, kCid, 3}, reply, &n), Result::Ok);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(reply[0], kCid >> 8);
    EXPECT_EQ(reply[1], kCid & 0xFF);
    EXPECT_EQ(reply[2], 0);
    uint8_t alive = 0xFF;
    ASSERT_EQ(H().Dev().Control({0xC0, 12, 0x8E, 0, 1}, &alive, &n), Result::Ok);
    EXPECT_EQ(n, 1u);
    // Raw control traffic of another length is a protocol error, not a command.
    uint8_t raw[6] = {0xE6, 0, 0, 0, 0, 0};
    // Only 12-byte control transfers count as commands; six bytes stall.
    EXPECT_EQ(H().Dev().Control({0x40, 4, 0, 0, 6}, raw, &n), Result::Stall);
    const auto log = scanner_->Capture();
    // Entry 0 is the host's time-outs, so the three requests are entries 1 to 3; even the stalled
    // request is logged with its bytes.
    ASSERT_EQ(log.size(), 4u);  // time-outs of the host, then the three requests
    EXPECT_EQ(log[1].kind, sim::CaptureEntry::Kind::Control);
    EXPECT_EQ(log[1].index, kCid);
    EXPECT_EQ(log[3].kind, sim::CaptureEntry::Kind::Control);
    EXPECT_EQ(log[3].bytes, std::vector<uint8_t>(raw, raw + 6));
}

TEST_F(SimTest, TimeoutsAreCaptured) {
    // Setting time-outs adds a Timeouts entry carrying the three values in order.
    H().Dev().SetTimeouts(30, 31, 32);
    const auto log = scanner_->Capture();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, sim::CaptureEntry::Kind::Timeouts);
    EXPECT_EQ(log.back().timeouts[0], 30u);
    EXPECT_EQ(log.back().timeouts[2], 32u);
}

TEST_F(SimTest, InterruptReadStaysPendingUntilAButtonArrives) {
    auto& d = H().Dev();
    uint8_t buf[8] = {};
    size_t got = 0;
    // An interrupt read is started once and then polled; it stays Pending until a button packet is
    // queued.
    EXPECT_EQ(d.StartInterruptRead(8), Result::Pending);
    EXPECT_EQ(d.PollInterruptRead(buf, 8, &got), Result::Pending);
    EXPECT_EQ(d.PollInterruptRead(buf, 8, &got), Result::Pending);
    scanner_->PushButton({1, 2, 3, 4, 5, 6, 7, 8});
    // Two packets are queued, but one completed read delivers only the first.
    scanner_->PushButton({9, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(d.PollInterruptRead(buf, 8, &got), Result::Ok);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[7], 8);
    // Finished: a new read must be started; a queued packet arrives at once.
    EXPECT_EQ(d.PollInterruptRead(buf, 8, &got), Result::Error);
    EXPECT_EQ(d.StartInterruptRead(8), Result::Pending);
    ASSERT_EQ(d.PollInterruptRead(buf, 8, &got), Result::Ok);
    EXPECT_EQ(buf[0], 9);
    // A cancelled read delivers nothing, and the packet stays queued.
    EXPECT_EQ(d.StartInterruptRead(8), Result::Pending);
    // After a cancel, polling is an error, and a packet pushed afterwards waits in the queue for
    // the next start.
    d.CancelInterruptRead();
    scanner_->PushButton({7, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.PollInterruptRead(buf, 8, &got), Result::Error);
    EXPECT_EQ(d.StartInterruptRead(8), Result::Pending);
    ASSERT_EQ(d.PollInterruptRead(buf, 8, &got), Result::Ok);
    EXPECT_EQ(buf[0], 7);
    // Gone while pending.
    EXPECT_EQ(d.StartInterruptRead(8), Result::Pending);
    // Unplugging ends a pending read with Gone.
    scanner_->Unplug();
    EXPECT_EQ(d.PollInterruptRead(buf, 8, &got), Result::Gone);
}

TEST_F(SimTest, DescriptorsNameTheModel) {
    uint8_t d[18];
    ASSERT_EQ(H().Dev().GetDeviceDescriptor(d), Result::Ok);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], 1);
    // Descriptor fields are little-endian: vendor at 8, product at 10, the bcd device value at 12;
    // bytes 14 to 16 are string indexes.
    EXPECT_EQ(d[8] | d[9] << 8, sim::kVendorId);
    EXPECT_EQ(d[10] | d[11] << 8, sim::kProductId);
    EXPECT_EQ(d[12] | d[13] << 8, sim::kDefaultBcdDevice);
    // Decodes a string descriptor by taking the low byte of each two-byte unit after the two-byte
    // head; any result other than Ok becomes "?", as for index 9.
    auto text = [&](uint8_t index) {
        uint8_t buf[256];
        size_t got = 0;
        if (H().Dev().GetStringDescriptor(index, 0x0409, buf, sizeof buf, &got) != Result::Ok) return std::string("?");
        std::string s;
        for (size_t i = 2; i + 1 < got; i += 2) s += char(buf[i]);
        return s;
    };
    EXPECT_EQ(text(d[14]), sim::kVendorText);
    EXPECT_EQ(text(d[15]), sim::kProductText);
    EXPECT_EQ(text(d[16]), "VS0001");
    EXPECT_EQ(text(9), "?");
    // A buffer shorter than the descriptor gets the bytes that fit.
    uint8_t small[4];
    size_t got = 0;
    // A short buffer still gets Ok, with only the four bytes that fit.
    ASSERT_EQ(H().Dev().GetStringDescriptor(d[15], 0x0409, small, sizeof small, &got), Result::Ok);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(H().Dev().LinkSpeedMbps(), 480u);
}

TEST_F(SimTest, WholeNvmHeadThenBlockAndWriteBack) {
    // Version 1 has a four-byte head whose size is the one byte at 3; version 2 a five-byte head
    // with a big-endian size at 3 and 4. The serial sits at 50 or 51.
    const struct { uint8_t version; uint32_t size; size_t serialAt, head; } cases[] = {{1, 132, 50, 4}, {2, 153, 51, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        sim::ScannerConfig cfg;
        cfg.nvmVersion = c.version;
        Make(cfg);
        Transaction head = H().Run(ReadCmd(0x69, 5), 5);
        ASSERT_TRUE(head.Good());
        EXPECT_EQ(head.in[2], c.version);
        // The size comes from one byte for version 1 and from two big-endian bytes for version 2.
        EXPECT_EQ(c.version == 1 ? head.in[3] : uint32_t(head.in[3] << 8 | head.in[4]), c.size);
        Transaction all = H().Run(ReadCmd(0x69, c.size), c.size);
        ASSERT_TRUE(all.Good());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&all.in[c.serialAt])), "VS0001");
        // SEND 0x85: head, a word 20, then the record from its first field on.
        const uint32_t sendSize = c.version == 1 ? 134 : 263;
        std::vector<uint8_t> send(sendSize, 0);
        send[0] = kCid >> 8;
        send[1] = kCid & 0xFF;
        send[2] = c.version;
        if (c.version == 1) {
            send[3] = uint8_t(sendSize);
        } else {
            send[3] = uint8_t(sendSize >> 8);
            send[4] = uint8_t(sendSize);
        }
        // The word 20 fills the two bytes after the head, big-endian, so the record starts two
        // bytes later than in the read block.
        send[c.head + 1] = 20;
        send[c.head + 2] = 0xAB;                 // the first field
        // A read offset maps to `head + 2 + (offset - head)` in the send; for version 1 the serial
        // lands at 52.
        send[c.head + 2 + c.serialAt - c.head] = 0x33;  // first byte of the serial
        ASSERT_TRUE(H().Run(ReadCmd(0x85, sendSize, 0xAA), 0, send).Good());
        Transaction back = H().Run(ReadCmd(0x69, c.size), c.size);
        // Read back, both written bytes sit at their read-layout offsets, and the version byte is
        // unchanged.
        EXPECT_EQ(back.in[c.head], 0xAB);
        EXPECT_EQ(back.in[c.serialAt], 0x33);
        EXPECT_EQ(back.in[2], c.version);
    }
}
