// Duplex transfer kinds: how front and rear data share the READs of one sheet.
#include <gtest/gtest.h>

#include "sim_fixture.h"

using namespace simtest;

namespace {
// Gray 10 pixels x 5 lines: 50 bytes a side.
WindowSpec Duplex() {
    // scanMethod 4 asks for both sides, and the tests read front and rear pages.
    WindowSpec s;
    s.pixelNum = 10;
    s.lineNum = 5;
    s.scanMethod = 4;
    return s;
}

// Copies n bytes starting at from; from + n must not exceed v.size().
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}
void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& v) { to->insert(to->end(), v.begin(), v.end()); }
}  // namespace

// demuxUnit 2 makes a unit of 2 lines × 10 pixels = 20 bytes. The sides alternate in units, and
// the last front unit holds only 10 bytes. In total that is 100 bytes for kind 1, or 110 for kind
// 3 with its 10 zero bytes of filler. The second READ ends the block with 0x8004 and Info 36,
// which is 100 − 64, or 110 − 64 − 10.
TEST_F(SimTest, InterleavedKindsOneAndThree) {
    const WindowSpec s = Duplex();
    const auto front = ExpectedPage(0, 0, s, 5), rear = ExpectedPage(0, 1, s, 5);
    for (uint8_t kind : {1, 3}) {
        SCOPED_TRACE(int(kind));
        sim::ScannerConfig cfg;
        cfg.duplexMode = kind;
        cfg.demuxUnit = 2;  // 20 bytes
        Make(cfg);
        ASSERT_TRUE(SetWindow(s).Good());
        ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
        std::vector<uint8_t> want;
        Append(&want, Slice(front, 0, 20));
        Append(&want, Slice(rear, 0, 20));
        Append(&want, Slice(front, 20, 20));
        Append(&want, Slice(rear, 20, 20));
        Append(&want, Slice(front, 40, 10));
        if (kind == 3) Append(&want, std::vector<uint8_t>(10, 0));
        Append(&want, Slice(rear, 40, 10));
        Transaction a = H().Run(ReadCmd(0, 64), 64);
        ASSERT_TRUE(a.Good());
        Transaction b = H().Run(ReadCmd(0, 64), 64);
        ASSERT_TRUE(b.CheckCondition());
        EXPECT_EQ(b.Ascq(), 0x8004);
        // Kind 3's filler is in the block but not counted as valid.
        const size_t filler = kind == 3 ? 10 : 0;
        EXPECT_EQ(b.Info(), want.size() - 64 - filler);
        std::vector<uint8_t> got = a.in;
        // Takes the filler together with the valid bytes so that got matches want byte for byte.
        got.insert(got.end(), b.in.begin(), b.in.begin() + b.Info() + filler);
        EXPECT_EQ(got, want);
    }
}

// Kinds 4, 5 and 6 send each side as its own block. The front ends with Info 50, and kind 6
// reports it with 0x8022 instead of 0x8004. The sheet stays loaded until the release after the
// rear.
TEST_F(SimTest, SidesOneAfterTheOtherKindsFourAndSix) {
    const WindowSpec s = Duplex();
    for (uint8_t kind : {4, 5, 6}) {
        SCOPED_TRACE(int(kind));
        sim::ScannerConfig cfg;
        cfg.duplexMode = kind;
        Make(cfg);
        ASSERT_TRUE(SetWindow(s).Good());
        ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
        Transaction f = H().Run(ReadCmd(0, 64), 64);
        ASSERT_TRUE(f.CheckCondition());
        EXPECT_EQ(f.Ascq(), kind == 6 ? 0x8022 : 0x8004);
        EXPECT_EQ(f.Info(), 50u);
        EXPECT_EQ(Slice(f.in, 0, 50), ExpectedPage(0, 0, s, 5));
        // Kind 4 releases the unit between the halves; the sheet stays for its rear.
        if (kind == 4) {
            ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
        }
        EXPECT_TRUE(scanner_->SheetLoaded());
        Transaction r = H().Run(ReadCmd(0, 64), 64);
        ASSERT_TRUE(r.CheckCondition());
        EXPECT_EQ(r.Ascq(), 0x8004);
        EXPECT_EQ(Slice(r.in, 0, 50), ExpectedPage(0, 1, s, 5));
        ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
        EXPECT_FALSE(scanner_->SheetLoaded());
    }
}

TEST_F(SimTest, CancelReleaseEjectsBetweenHalves) {
    sim::ScannerConfig cfg;
    cfg.duplexMode = 4;
    Make(cfg);
    ASSERT_TRUE(SetWindow(Duplex()).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    ASSERT_TRUE(H().Run(ReadCmd(0, 64), 64).CheckCondition());
    auto release = Cmd(0xE7);
    // Byte 11 set to 1 makes the release eject the sheet even though its rear is still unread.
    release[11] = 1;
    ASSERT_TRUE(H().Run(release, 0).Good());
    EXPECT_FALSE(scanner_->SheetLoaded());
}

// The scanner is not configured here. READs of 30 bytes alternate between front and rear. READs 0
// and 1 are full and Good, while READs 2 and 3 carry the remaining 20 bytes of each 50-byte side
// and end with CHECK CONDITION.
TEST_F(SimTest, AlternatingKindSevenWithEqualSides) {
    const WindowSpec s = Duplex();
    ASSERT_TRUE(SetWindow(s).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    std::vector<uint8_t> front, rear;
    for (int i = 0; i < 4; ++i) {
        Transaction t = H().Run(ReadCmd(0, 30), 30);
        std::vector<uint8_t>& side = i % 2 ? rear : front;
        // A good READ carries all 30 bytes; a check condition carries only Info bytes.
        const size_t valid = t.Good() ? 30 : t.Info();
        side.insert(side.end(), t.in.begin(), t.in.begin() + valid);
        EXPECT_EQ(t.CheckCondition(), i >= 2) << i;
    }
    EXPECT_EQ(front, ExpectedPage(0, 0, s, 5));
    EXPECT_EQ(rear, ExpectedPage(0, 1, s, 5));
}

// Kind 2: the READ that ends a sheet carries the next sheet's start. That sheet is in the
// paper path, so the media check after the first sheet still reports paper.
TEST_F(SimTest, KindTwoSheetPulledByTheLastReadIsStillPaper) {
    const WindowSpec s = Duplex();
    sim::ScannerConfig cfg;
    cfg.duplexMode = 2;
    // With 1-line units, a sheet is 100 bytes. The first 128-byte READ carries those 100 as valid,
    // and the 28 bytes after them start the second sheet.
    cfg.demuxUnit = 1;
    cfg.sheets = 2;
    Make(cfg);
    auto media = Cmd(0xE8);
    // Byte 10 is the length of the 5-byte media reply, whose byte 4 bit 0 is tested as paper
    // present.
    media[10] = 5;
    ASSERT_TRUE(SetWindow(s).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    Transaction first = H().Run(ReadCmd(0, 128), 128);
    ASSERT_TRUE(first.CheckCondition());
    EXPECT_EQ(first.Info(), 100u);
    ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
    // The feeder count is already 0, yet the media check still reports the pulled sheet.
    EXPECT_EQ(scanner_->PaperLeft(), 0u);
    EXPECT_EQ(H().Run(media, 5).in[4] & 1, 1) << "the second sheet is under the scan head";
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    Transaction second = H().Run(ReadCmd(0, 128), 128);
    ASSERT_TRUE(second.CheckCondition());
    EXPECT_EQ(second.Info(), 72u) << "the rest after the 28 bytes the first READ carried";
    ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
    EXPECT_EQ(H().Run(media, 5).in[4] & 1, 0);
}
