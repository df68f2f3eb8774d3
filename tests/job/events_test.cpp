// Multi-feed and skew reach the pipe as the job's policy says: as a message riding on the
// next packet (the job goes on), or as the failure of the sheet.
#include "job_fixture.h"
#include "job/job_state.h"

using namespace jobtest;

namespace {
constexpr uint32_t kMultiFeedAsError = 0x20;   // ExtParam0 bits 4-5 = 2
constexpr uint32_t kSkewAsMessage = 0x40;      // ExtParam0 bits 6-8 = 1

// One policy case: the fault to inject, the ExtParam0 bits that choose the policy, and what the
// sheet's packets and the command log must show afterwards.
struct EventCase {
    const char* name;
    sim::Fault fault;
    uint32_t extParam0;
    int32_t imageMessage;   // carried by an image packet (0: none carries a message)
    // A value of 0 in this field and in the two release-unit fields below means nothing is
    // expected there.
    int32_t errorPacket;    // status of the error packet (0: none)
    int32_t ruStatus, ruMessage;
    // Whether the log must show MEDIA 5 right after RELEASE 0. Across the listed cases this is
    // true exactly where the event is reported as a message.
    bool mediaCheckAfterRelease;
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

// The builder sets opcode 0xA8, data type 0 and key 3. Only the kind, the ascq and skip vary, and
// skip defaults to 1.
sim::Fault OnRead(sim::FaultKind kind, uint16_t ascq = 0, uint32_t skip = 1) {
    sim::Fault f;
    f.kind = kind;
    f.op = 0xA8;
    f.dataType = 0;
    f.skip = skip;
    f.key = 3;
    f.ascq = ascq;
    return f;
}
// Unlike OnRead, this builder leaves dataType unset and always uses a check condition; the caller
// picks the opcode, ascq and skip.
sim::Fault OnCommand(uint8_t op, uint16_t ascq, uint32_t skip) {
    sim::Fault f;
    f.kind = sim::FaultKind::CheckCondition;
    f.op = op;
    f.skip = skip;
    f.key = 3;
    f.ascq = ascq;
    return f;
}
// A page-end fault sets only its kind; callers such as the end-of-scan test set its sheet
// afterwards.
sim::Fault PageEnd(sim::FaultKind kind) {
    sim::Fault f;
    f.kind = kind;
    return f;
}
}  // namespace

class EventTest : public JobTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventTest, ReachesThePipe) {
    const EventCase c = GetParam();
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Open(cfg);
    // The fault is injected after Open and before Start, so it is in place before the job sends
    // its first command.
    vs->InjectFault(c.fault);
    ScanParameter p = LineartRecord(1024, 300);
    // ExtParam0 picks the policy. Left at 0, it gives what the cases expect by default: a
    // multi-feed becomes a message and a skew becomes an error.
    p.ExtParam0 = c.extParam0;
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    std::vector<Packet> sheet = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_GE(sheet.size(), 3u);

    // The loop keeps the last nonzero message and the last error status it sees, so each case
    // expects at most one of each on the sheet.
    int32_t imageMessage = 0, errorPacket = 0;
    for (const Packet& k : sheet) {
        if (IsImagePacket(k.h) && k.h.lMessageStatusLong) imageMessage = k.h.lMessageStatusLong;
        if (IsErrorPacket(k.h)) errorPacket = k.h.lStatusLong;
    }
    EXPECT_EQ(imageMessage, c.imageMessage);
    EXPECT_EQ(errorPacket, c.errorPacket);
    EXPECT_EQ(sheet[sheet.size() - 2].h.type, uint32_t(EopPacket));
    const PacketHeader& ru = sheet.back().h;
    EXPECT_EQ(ru.type, uint32_t(ReleaseUnitPacket));
    EXPECT_EQ(ru.lStatusLong, c.ruStatus);
    EXPECT_EQ(ru.lMessageStatusLong, c.ruMessage);
    EXPECT_EQ(ru.blJobFinished, 1);
    // Only a sheet that did not fail must carry the whole generated page: sheet 0, side 0, 1024
    // one-bit pixels by 300 lines.
    if (c.errorPacket == 0 && c.ruStatus == 0) {
        EXPECT_EQ(ImageBytes(sheet), Expected(0, 0, 1024, 1, 300)) << "a message keeps the page whole";
    }
    EXPECT_TRUE(EndReadJob());
    std::vector<std::string> cmds = Commands();
    // The first RELEASE 0 in the log decides the outcome. Under a message policy the job goes on
    // to MEDIA 5 next; under an error policy it must not.
    auto rel = std::find(cmds.begin(), cmds.end(), "RELEASE 0");
    ASSERT_NE(rel, cmds.end());
    EXPECT_EQ(rel + 1 != cmds.end() && rel[1] == "MEDIA 5", c.mediaCheckAfterRelease);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, EventTest,
    ::testing::Values(
        EventCase{"multifeed_as_message", OnRead(sim::FaultKind::MultiFeed), 0, -3101, 0, 0, 0, true},
        EventCase{"multifeed_as_error", OnRead(sim::FaultKind::MultiFeed), kMultiFeedAsError, 0, -3101, -3101, 0,
                  false},
        EventCase{"page_end_multifeed_as_message", PageEnd(sim::FaultKind::EndOfPageMultiFeed), 0, -3101, 0, 0, 0,
                  true},
        EventCase{"page_end_multifeed_as_error", PageEnd(sim::FaultKind::EndOfPageMultiFeed), kMultiFeedAsError, 0,
                  -3101, -3101, 0, false},
        EventCase{"skew_as_message", OnRead(sim::FaultKind::CheckCondition, 0x801C), kSkewAsMessage, -2033, 0, 0, 0,
                  true},
        EventCase{"skew_as_error", OnRead(sim::FaultKind::CheckCondition, 0x801C), 0, 0, -2033, -2033, 0, false},
        EventCase{"release_multifeed_as_message", OnCommand(0xE7, 0x8005, 0), 0, 0, 0, 0, -3101, true},
        EventCase{"release_multifeed_as_error", OnCommand(0xE7, 0x8005, 0), kMultiFeedAsError, 0, 0, -3101, 0,
                  false},
        EventCase{"media_check_skew_as_message", OnCommand(0xE8, 0x801C, 1), kSkewAsMessage, 0, 0, 0, -2033, true}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

TEST_F(JobTest, BlankPageEndsThePageWithItsMessage) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Open(cfg);
    vs->InjectFault(PageEnd(sim::FaultKind::BlankPage));
    ASSERT_TRUE(Start(LineartRecord(1024, 100))) << ctx.lLastStatus;
    std::vector<Packet> sheet = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_GE(sheet.size(), 3u);
    EXPECT_EQ(sheet[sheet.size() - 2].h.type, uint32_t(EopPacket));
    // The blank page's message rides on the end-of-page packet, and the release unit keeps status
    // 0, so the job does not fail.
    EXPECT_EQ(sheet[sheet.size() - 2].h.lMessageStatusLong, -2039);
    EXPECT_EQ(sheet.back().h.lStatusLong, 0);
    EXPECT_TRUE(EndReadJob());
}

TEST_F(JobTest, EndOfScanGoesOnWithoutMediaCheck) {
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg);
    sim::Fault eos = PageEnd(sim::FaultKind::EndOfScan);
    // Sheet 0 ties the end of scan to the first of the two sheets, so the second sheet must still
    // arrive whole afterwards.
    eos.sheet = 0;
    vs->InjectFault(eos);
    ASSERT_TRUE(Start(LineartRecord(1024, 100))) << ctx.lLastStatus;
    std::vector<Packet> first = ReadSheet(*JobPipesOf(ctx).frontIo);
    // End of scan, end of page and the release unit close the first sheet after its image, hence
    // four packets or more.
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[first.size() - 3].h.type, uint32_t(EosPacket));
    EXPECT_EQ(first[first.size() - 2].h.type, uint32_t(EopPacket)) << "an end of scan still closes the page";
    // The first release unit carries bADFStatus 1 and does not finish the job, since a second
    // sheet remains to be read.
    EXPECT_EQ(first.back().h.bADFStatus, 1);
    EXPECT_EQ(first.back().h.blJobFinished, 0);
    std::vector<Packet> second = ReadSheet(*JobPipesOf(ctx).frontIo);
    EXPECT_EQ(ImageBytes(second), Expected(1, 0, 1024, 1, 100));
    EXPECT_TRUE(EndReadJob());
    std::vector<std::string> cmds = Commands();
    auto rel = std::find(cmds.begin(), cmds.end(), "RELEASE 0");
    ASSERT_NE(rel + 1, cmds.end());
    // No MEDIA command follows the release: the next command is WINDOW 96, so the second sheet
    // starts without a media check.
    EXPECT_EQ(rel[1], "WINDOW 96");
}

TEST_F(JobTest, FailedSetUpWithdrawsThePaperAndEndsBothPipes) {
    // Method 1 feeds only the front IO pipe. Method 4 also has a rear IO pipe, and that pipe must
    // get the same failure.
    for (uint16_t method : {1, 4}) {
        SCOPED_TRACE(method);
        sim::ScannerConfig cfg;
        cfg.sheets = 2;
        Open(cfg);
        sim::Fault f;
        f.kind = sim::FaultKind::CheckCondition;
        // The failing command comes during setup, before any image is read, so neither pipe sees
        // an image.
        f.op = 0xAA;
        f.dataType = 0x81;   // the first gamma table
        f.key = 5;
        f.ascq = 0x2600;
        vs->InjectFault(f);
        ASSERT_TRUE(Start(LineartRecord(1024, 100, method))) << ctx.lLastStatus;
        std::vector<Pipe*> pipes = {JobPipesOf(ctx).frontIo};
        if (method == 4) pipes.push_back(JobPipesOf(ctx).rearIo);
        for (Pipe* pipe : pipes) {
            std::vector<Packet> end = ReadSheet(*pipe);
            // There must be exactly three packets: the error with status -2005, the end of page,
            // and a release unit that finishes the job even though a second sheet was loaded.
            ASSERT_EQ(end.size(), 3u);
            EXPECT_TRUE(IsErrorPacket(end[0].h));
            EXPECT_EQ(end[0].h.lStatusLong, -2005);
            EXPECT_EQ(end[1].h.type, uint32_t(EopPacket));
            EXPECT_EQ(end[2].h.type, uint32_t(ReleaseUnitPacket));
            EXPECT_EQ(end[2].h.blJobFinished, 1);
        }
        EXPECT_TRUE(EndReadJob());
        const std::vector<std::string> c = Commands();
        ASSERT_GE(c.size(), 3u);
        // The log must end with the failed SEND, then RELEASE 0, then RELEASE 2, with nothing
        // after them.
        EXPECT_EQ(c[c.size() - 3], "SEND 81 264");
        EXPECT_EQ(c[c.size() - 2], "RELEASE 0");
        EXPECT_EQ(c.back(), "RELEASE 2");
        Restart();
    }
}
