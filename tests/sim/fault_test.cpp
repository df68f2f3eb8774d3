// Injected faults, each as the host sees it on the USB layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sim_fixture.h"

using namespace simtest;
using platform::usb::Result;

namespace {
// The ASSERT only ends this helper, not the calling test, so a refused fault adds a failure
// carrying the parser's error text and the test then goes on.
void Inject(sim::VirtualScanner& s, const std::string& text) {
    std::string err;
    ASSERT_TRUE(s.InjectFault(text, &err)) << err;
}
}  // namespace

// Each case queues one fault, runs one command and checks only the phase that fault hit. It then
// requires the fault to have been used up and a plain RESERVE to succeed, so a fault that lingers
// or leaves host and device out of step fails in the transaction after it.
TEST_F(SimTest, InPhaseFaults) {
    struct Case {
        const char* fault;
        std::array<uint8_t, 12> cmd;
        uint32_t inLen;
        std::function<void(const Transaction&)> check;
    } cases[] = {
        {"stall op=read type=0x43", ReadCmd(0x43, 36), 36,
         [](const Transaction& t) { EXPECT_EQ(t.data, Result::Stall); }},
        {"stall op=reserve", ReserveCmd(2), 0, [](const Transaction& t) { EXPECT_EQ(t.status, Result::Stall); }},
        {"short op=read type=0x43 bytes=10", ReadCmd(0x43, 36), 36,
         [](const Transaction& t) {
             // A short data phase still ends Ok; the host simply receives 10 of the 36 bytes it
             // asked for.
             EXPECT_EQ(t.data, Result::Ok);
             EXPECT_EQ(t.in.size(), 10u);
         }},
        {"short op=read type=0x43", ReadCmd(0x43, 36), 36, [](const Transaction& t) { EXPECT_EQ(t.in.size(), 18u); }},
        {"wrong-id-block op=read type=0x43", ReadCmd(0x43, 36), 36,
         [](const Transaction& t) {
             ASSERT_TRUE(t.Good());
             // Read big-endian, the block's first two bytes are the command id with all 16 bits
             // flipped when no id is given; the next case sets them with id=.
             EXPECT_EQ(t.in[0] << 8 | t.in[1], kCid ^ 0xFFFF);
         }},
        {"wrong-id-block op=read type=0x43 id=0x0102", ReadCmd(0x43, 36), 36,
         [](const Transaction& t) { EXPECT_EQ(t.in[0] << 8 | t.in[1], 0x0102); }},
        {"wrong-id-status op=reserve", ReserveCmd(2), 0,
         [](const Transaction& t) {
             // The wrong-id status keeps its three-byte length, with the flipped id in the first
             // two bytes and 0 in the third.
             EXPECT_EQ(t.statusGot, 3u);
             EXPECT_EQ(t.statusBytes[0] << 8 | t.statusBytes[1], kCid ^ 0xFFFF);
             EXPECT_EQ(t.statusBytes[2], 0);
         }},
        {"check op=reserve key=2 asc=0x04 ascq=0x01 info=77", ReserveCmd(2), 0,
         [](const Transaction& t) {
             // Sense byte 5 holds the key, and Ascq() joins asc and ascq as asc << 8 | ascq, so
             // asc 0x04 with ascq 0x01 reads 0x0401.
             ASSERT_TRUE(t.CheckCondition());
             EXPECT_EQ(t.sense[5], 2);
             EXPECT_EQ(t.Ascq(), 0x0401);
             EXPECT_EQ(t.Info(), 77u);
         }},
        {"check op=read type=0xA0 asc=0x80 ascq=0x02", ReadCmd(0xA0, 5), 5,
         [](const Transaction& t) {
             EXPECT_EQ(t.in.size(), 5u);  // data still in full
             ASSERT_TRUE(t.CheckCondition());
             // asc 0x80 with ascq 0x02 gives 0x8002.
             EXPECT_EQ(t.Ascq(), 0x8002);
         }},
        {"busy op=inquiry", Cmd(0xE2), 0,
         [](const Transaction& t) {
             // A busy fault on command 0xE2 reaches the host as a check condition reading 0x9000.
             ASSERT_TRUE(t.CheckCondition());
             EXPECT_EQ(t.Ascq(), 0x9000);
         }},
        {"stall op=reserve phase=command", ReserveCmd(2), 0,
         [](const Transaction& t) { EXPECT_EQ(t.command, Result::Stall); }},
    };
    // The fault is queued before the run, but SCOPED_TRACE only starts after it, so just the check
    // and the follow-up expectations carry the fault text.
    for (const Case& c : cases) {
        Inject(*scanner_, c.fault);
        Transaction t = H().Run(c.cmd, c.inLen);
        SCOPED_TRACE(c.fault);
        c.check(t);
        EXPECT_EQ(scanner_->PendingFaults(), 0u);
        // The next transaction lines up again.
        EXPECT_TRUE(H().Run(ReserveCmd(2), 0).Good());
    }
}

// The stall hits only the data phase: the device still has its three-byte status ready, and the
// host reads it straight off the bulk pipe. Status byte 2 is 2, and the pending sense reads
// 0x4400.
TEST_F(SimTest, StatusStillFollowsAStalledDataPhase) {
    Inject(*scanner_, "stall op=read type=0x43");
    Transaction t = H().Run(ReadCmd(0x43, 36), 36);
    ASSERT_EQ(t.data, Result::Stall);
    uint8_t st[3];
    size_t got = 0;
    ASSERT_EQ(H().Dev().BulkRead(st, 3, &got), Result::Ok);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(st[2], 2);
    EXPECT_EQ(scanner_->PendingSense().ascq, 0x4400);
}

TEST_F(SimTest, TimeoutEndsAfterTheHostsTimeout) {
    // The second argument to Make is the host's time-out in seconds. Here it is 1, so the 0.9 s to
    // 5 s bounds below give the wait some slack without letting it hang.
    Make(sim::ScannerConfig{}, 1);
    Inject(*scanner_, "timeout op=read type=0xA0");
    const auto start = std::chrono::steady_clock::now();
    Transaction t = H().Run(ReadCmd(0xA0, 5), 5);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(t.data, Result::Timeout);
    EXPECT_GE(secs, 0.9);
    EXPECT_LT(secs, 5.0);
    // The status phase can hang too.
    Inject(*scanner_, "timeout op=reserve");
    // The reserve's status phase times out; the next RESERVE succeeds, so that fault was used up
    // too.
    EXPECT_EQ(H().Run(ReserveCmd(2), 0).status, Result::Timeout);
    EXPECT_TRUE(H().Run(ReserveCmd(2), 0).Good());
}

TEST_F(SimTest, OutPhaseFaults) {
    // A 1-second host time-out keeps the timeout case below short.
    Make(sim::ScannerConfig{}, 1);
    const auto win = MakeWindow(WindowSpec{});
    Inject(*scanner_, "stall op=window");
    Transaction stalled = H().Run(WindowCmd(), 0, win);
    EXPECT_EQ(stalled.data, Result::Stall);
    // A stalled SET WINDOW leaves no window stored.
    EXPECT_FALSE(scanner_->HasWindow());
    Inject(*scanner_, "timeout op=window");
    EXPECT_EQ(H().Run(WindowCmd(), 0, win).data, Result::Timeout);
    Inject(*scanner_, "short op=window bytes=40");
    Transaction shortWrite = H().Run(WindowCmd(), 0, win);
    // On a short write the host sends only 40 bytes of the window block.
    EXPECT_EQ(shortWrite.written, 40u);
    // A check condition on the block: a multi-feed reported on SET WINDOW.
    Inject(*scanner_, "check op=window key=3 asc=0x80 ascq=0x05");
    Transaction mf = H().Run(WindowCmd(), 0, win);
    ASSERT_TRUE(mf.CheckCondition());
    EXPECT_EQ(mf.Ascq(), 0x8005);
    // Unlike the stall, a check condition on the block leaves the window stored.
    EXPECT_TRUE(scanner_->HasWindow());
    EXPECT_TRUE(H().Run(WindowCmd(), 0, win).Good());
}

// Each case drops the device at a different phase. Afterwards every host path reports Gone: reads,
// opening its path, enumeration and new commands. This lasts until Replug, after which one imaging
// interface is listed again, so the next case starts on a present device.
TEST_F(SimTest, GoneAtEachPhase) {
    struct Case {
        const char* fault;
        std::array<uint8_t, 12> cmd;
        uint32_t inLen;
        std::function<void(const Transaction&)> check;
    } cases[] = {
        {"gone op=reserve", ReserveCmd(2), 0, [](const Transaction& t) { EXPECT_EQ(t.command, Result::Gone); }},
        {"gone op=read type=0x43 phase=data bytes=10", ReadCmd(0x43, 36), 36,
         [](const Transaction& t) { EXPECT_EQ(t.in.size(), 10u); }},
        {"gone op=reserve phase=status", ReserveCmd(2), 0,
         [](const Transaction& t) { EXPECT_EQ(t.status, Result::Gone); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Inject(*scanner_, c.fault);
        c.check(H().Run(c.cmd, c.inLen));
        // Mid-data: the host's next read finds the device gone.
        uint8_t b[4];
        size_t got;
        EXPECT_EQ(H().Dev().BulkRead(b, 4, &got), Result::Gone);
        EXPECT_FALSE(scanner_->Present());
        // While the device is absent, opening its path gives null.
        EXPECT_EQ(platform::usb::OpenDevice(scanner_->Path()), nullptr);
        EXPECT_TRUE(platform::usb::EnumerateImagingInterfaces().empty());
        EXPECT_EQ(H().Run(ReserveCmd(2), 0).command, Result::Gone);
        scanner_->Replug();
        EXPECT_TRUE(H().Run(ReserveCmd(2), 0).Good());
        EXPECT_EQ(platform::usb::EnumerateImagingInterfaces().size(), 1u);
    }
    // Gone within an out data phase.
    Inject(*scanner_, "gone op=window phase=data bytes=20");
    Transaction t = H().Run(WindowCmd(), 0, MakeWindow(WindowSpec{}));
    // Dropped partway through the 20 bytes of an out data phase, the data phase itself reports
    // Gone.
    EXPECT_EQ(t.data, Result::Gone);
    EXPECT_FALSE(scanner_->Present());
}

// Replugging under another serial gives the device a new path: the old one no longer opens, and
// the enumerated instance becomes the serial with "_vs" appended.
TEST_F(SimTest, ReplugUnderAnotherSerialMovesThePath) {
    const std::string old = scanner_->Path();
    scanner_->Unplug();
    scanner_->Replug("VS0009");
    EXPECT_NE(scanner_->Path(), old);
    EXPECT_EQ(platform::usb::OpenDevice(old), nullptr);
    ASSERT_NE(platform::usb::OpenDevice(scanner_->Path()), nullptr);
    EXPECT_EQ(platform::usb::EnumerateImagingInterfaces()[0].instance, "VS0009_vs");
}

TEST_F(SimTest, BusyCheckAnswersBusyOnlyWhileTheFaultLasts) {
    sim::ScannerConfig cfg;
    cfg.bcdDevice = 0x00C8;
    Make(cfg);
    Inject(*scanner_, "busy times=2 id=0x4321");
    // The busy check is a vendor control IN transfer (request type 0xC0, request 4, index kCid,
    // length 3). Its reply holds two id bytes, big-endian, then a status byte.
    auto busyCheck = [&] {
        uint8_t r[3] = {};
        size_t n = 0;
        EXPECT_EQ(H().Dev().Control({0xC0, 4, 0, kCid, 3}, r, &n), Result::Ok);
        return std::array<uint8_t, 3>{r[0], r[1], r[2]};
    };
    // With times=2 only the first two checks answer busy (status 2 under id 0x4321). The third
    // gets status 0 and id bytes 0x12 0x34.
    EXPECT_EQ(busyCheck(), (std::array<uint8_t, 3>{0x43, 0x21, 2}));
    EXPECT_EQ(busyCheck(), (std::array<uint8_t, 3>{0x43, 0x21, 2}));
    EXPECT_EQ(busyCheck(), (std::array<uint8_t, 3>{0x12, 0x34, 0}));
    // With a check condition pending the busy check never says busy.
    Inject(*scanner_, "busy");
    Inject(*scanner_, "check op=reserve key=5 asc=0x26");
    ASSERT_TRUE(H().Run(ReserveCmd(2), 0, {}, false).CheckCondition());
    // A busy fault is queued, yet with the reserve's check condition still pending the busy check
    // answers status 0.
    EXPECT_EQ(busyCheck()[2], 0);
}

TEST_F(SimTest, TriggersCountMatchingCommands) {
    // skip=1 times=2: the first matching RESERVE passes, the next two fail, and the rest pass,
    // giving true, false, false, true, true below.
    Inject(*scanner_, "check op=reserve skip=1 times=2 key=5 asc=0x26");
    std::vector<bool> good;
    for (int i = 0; i < 5; ++i) {
        good.push_back(H().Run(ReserveCmd(2), 0).Good());
        EXPECT_TRUE(H().Run(Cmd(0xE7), 0).Good());  // other commands do not count
    }
    EXPECT_EQ(good, (std::vector<bool>{true, false, false, true, true}));
    // times=forever keeps firing on every RESERVE until ClearFaults empties the queue.
    Inject(*scanner_, "check op=reserve times=forever key=5 asc=0x26");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(H().Run(ReserveCmd(2), 0).CheckCondition());
    scanner_->ClearFaults();
    EXPECT_TRUE(H().Run(ReserveCmd(2), 0).Good());
}

TEST_F(SimTest, ImageFaultsDuringASheet) {
    sim::ScannerConfig cfg;
    cfg.sheets = 3;
    Make(cfg);
    WindowSpec s;  // 5000 bytes per page
    ASSERT_TRUE(SetWindow(s).Good());
    // Multi-feed on the second block of sheet 0: data valid, page goes on.
    Inject(*scanner_, "multifeed skip=1 sheet=0");
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    std::vector<uint8_t> page;
    Transaction t;
    for (int i = 0; i < 5; ++i) {
        t = H().Run(ReadCmd(0, 1000), 1000);
        page.insert(page.end(), t.in.begin(), t.in.end());
        if (i == 1) {
            ASSERT_TRUE(t.CheckCondition());
            EXPECT_EQ(t.Ascq(), 0x8005);
            EXPECT_EQ(t.Info(), 1000u);
        }
    }
    EXPECT_EQ(t.Ascq(), 0x8004);
    EXPECT_EQ(page, ExpectedPage(0, 0, s, 50));
    ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
    // Multi-feed on the READ that ends the page: end of page with multi-feed.
    Inject(*scanner_, "multifeed");
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    // A 6000-byte READ of a 5000-byte page returns the whole page in one go. Info is 5000, and the
    // multi-feed turns the end of page into 0x8016.
    t = H().Run(ReadCmd(0, 6000), 6000);
    EXPECT_EQ(t.Ascq(), 0x8016);
    EXPECT_EQ(t.Info(), 5000u);
    ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
    // A jam loses the sheet.
    Inject(*scanner_, "jam");
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    // A jam delivers 1000 zero bytes and 0x8001 and unloads the sheet; the next READ answers
    // 0x8003.
    t = H().Run(ReadCmd(0, 1000), 1000);
    ASSERT_TRUE(t.CheckCondition());
    EXPECT_EQ(t.Ascq(), 0x8001);
    EXPECT_EQ(t.in, std::vector<uint8_t>(1000, 0));
    EXPECT_FALSE(scanner_->SheetLoaded());
    EXPECT_EQ(H().Run(ReadCmd(0, 1000), 1000).Ascq(), 0x8003);
}

TEST_F(SimTest, PageEndEvents) {
    const struct { const char* fault; uint16_t ascq; } cases[] = {
        {"eof", 0x8022}, {"eos", 0x8026}, {"blank", 0x8021}, {"eop-multifeed", 0x8016}, {"zero-height", 0x8004}};
    sim::ScannerConfig cfg;
    // Five cases of two sheets each use exactly the 10 sheets.
    cfg.sheets = 10;
    Make(cfg);
    WindowSpec s;
    ASSERT_TRUE(SetWindow(s).Good());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The fault names the next sheet but one, so in each pair the first sheet ends normally
        // with 0x8004 and the second ends with the fault's code.
        Inject(*scanner_, std::string(c.fault) + " sheet=" + std::to_string(scanner_->SheetsFed() + 1));
        for (int sheet = 0; sheet < 2; ++sheet) {
            ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
            // A 5000-byte page read in 3000-byte pieces: the first READ is whole, and the second
            // carries 2000 valid bytes (Info 2000). Status offset 27 holds the page's 5000 bytes
            // and offset 23 its height.
            Transaction t = H().Run(ReadCmd(0, 3000), 3000);
            ASSERT_TRUE(t.Good());
            t = H().Run(ReadCmd(0, 3000), 3000);
            ASSERT_TRUE(t.CheckCondition());
            EXPECT_EQ(t.Ascq(), sheet == 1 ? c.ascq : 0x8004);
            EXPECT_EQ(t.Info(), 2000u);
            EXPECT_EQ(t.Be32At(27), 5000u);
            // The height: the page's own, or 0 where the fault says so.
            const bool zero = sheet == 1 && std::string(c.fault) == "zero-height";
            EXPECT_EQ(t.Be32At(23) == 0, zero) << t.Be32At(23);
            ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
        }
    }
}

TEST(FaultText, ParsesOptionsAndNamesBadWords) {
    sim::Fault f;
    std::string err;
    ASSERT_TRUE(sim::ParseFault("check op=read type=0x9A sheet=2 skip=3 times=4 phase=status key=4 asc=0x44 ascq=1 info=9",
                                &f, &err))
        << err;
    EXPECT_EQ(f.kind, sim::FaultKind::CheckCondition);
    // op=read is stored as opcode 0xA8, and ascq=1 with asc=0x44 becomes 0x4401.
    EXPECT_EQ(f.op, 0xA8);
    EXPECT_EQ(f.dataType, 0x9A);
    EXPECT_EQ(f.sheet, 2);
    EXPECT_EQ(f.skip, 3u);
    EXPECT_EQ(f.times, 4u);
    EXPECT_EQ(f.phase, sim::FaultPhase::Status);
    EXPECT_EQ(f.key, 4);
    EXPECT_EQ(f.ascq, 0x4401);
    EXPECT_EQ(f.info, 9u);
    ASSERT_TRUE(sim::ParseFault("multifeed", &f, &err));
    // A fault with no op= defaults to the same READ opcode 0xA8 and data type 0.
    EXPECT_EQ(f.op, 0xA8);
    EXPECT_EQ(f.dataType, 0);
    // Each refused text must name the offending word in the error. An empty text names "kind",
    // since the kind word comes first.
    const struct { const char* text; const char* named; } bad[] = {
        {"melt", "melt"}, {"stall colour=red", "colour"}, {"stall op=fly", "op=fly"},
        {"check key=16", "key=16"}, {"stall skip", "skip"}, {"", "kind"}};
    for (const auto& b : bad) {
        EXPECT_FALSE(sim::ParseFault(b.text, &f, &err)) << b.text;
        EXPECT_NE(err.find(b.named), std::string::npos) << err;
    }
}

// A scanner of duplex kind 6 has no end of file inside a page: the fault is refused, however
// it comes (and a scanner keeps the kind while such a fault waits); other kinds and page-end
// faults stay as they were.
TEST_F(SimTest, FileEndIsRefusedOnAKindSixScanner) {
    // A config that brings a FileEnd fault with duplex mode 6 is refused by ScannerSet::Add, and
    // the error names the mode.
    sim::ScannerConfig six;
    six.duplexMode = 6;
    six.faults.push_back(sim::Fault{});
    six.faults.back().kind = sim::FaultKind::FileEnd;
    sim::ScannerSet::Instance().Clear();
    std::string err;
    EXPECT_FALSE(sim::ScannerSet::Instance().Add(six, &err));
    EXPECT_NE(err.find("duplex-mode 6"), std::string::npos) << err;

    six.faults.clear();
    // Without the fault, the same duplex mode 6 config is accepted.
    Make(six);
    EXPECT_FALSE(scanner_->InjectFault("file-end op=read type=0", &err));
    EXPECT_NE(err.find("cannot be sent with duplex-mode 6"), std::string::npos) << err;
    sim::Fault fileEnd;
    fileEnd.kind = sim::FaultKind::FileEnd;
    err.clear();
    // The fault is refused both as parsed text and as a Fault struct, and nothing gets queued.
    EXPECT_FALSE(scanner_->InjectFault(fileEnd, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(scanner_->PendingFaults(), 0u);
    // A page-end eof fault is still accepted on mode 6.
    Inject(*scanner_, "eof sheet=1");

    ASSERT_TRUE(scanner_->SetDuplexMode(7, 1, &err)) << err;
    Inject(*scanner_, "file-end op=read type=0");
    // With a file-end fault waiting, the switch back to mode 6 is refused.
    EXPECT_FALSE(scanner_->SetDuplexMode(6, 1, &err));
    EXPECT_NE(err.find("duplex-mode 6"), std::string::npos) << err;
    // Refused, the kind stays 7 (READ 0xB2 byte 4).
    const Transaction kind = H().Run(ReadCmd(0xB2, 7), 7);
    ASSERT_TRUE(kind.Good());
    EXPECT_EQ(kind.in[4], 7);
    scanner_->ClearFaults();
    // Once the queue is cleared, mode 6 is allowed again.
    EXPECT_TRUE(scanner_->SetDuplexMode(6, 1, &err)) << err;
}

TEST_F(SimTest, WakeWaitsEndsAWaitAtOnceAndKeepsTheFaults) {
    // Host time-out is 30 s, so only WakeWaits can make the read end within the 5 s bound.
    Make(sim::ScannerConfig{}, 30);
    // A read held by a time-out fault waits for the host's 30 s; woken, it ends as one now.
    Inject(*scanner_, "timeout op=read type=0xA0");
    Inject(*scanner_, "stall op=reserve");
    std::atomic<bool> done{false};
    // Every 5 ms the waker thread calls WakeWaits, until the main thread sets the atomic flag
    // after the read returns. join comes before the checks so the thread never outlives the
    // captured fixture.
    std::thread waker([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            scanner_->WakeWaits();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const Transaction t = H().Run(ReadCmd(0xA0, 5), 5);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    waker.join();
    EXPECT_EQ(t.data, Result::Timeout);
    EXPECT_LT(secs, 5.0);
    // The fault not yet met is still there.
    EXPECT_EQ(scanner_->PendingFaults(), 1u);
    EXPECT_EQ(H().Run(ReserveCmd(2), 0).status, Result::Stall);
}
