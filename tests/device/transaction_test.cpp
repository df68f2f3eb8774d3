// Status handling, sense translation and the failure paths of one command transaction.
#include <chrono>

#include "transport_fixture.h"

namespace {
using fake::Bytes;
using fake::Op;
using platform::usb::Result;

// One sense reply (response code, sense key, ASC/ASCQ pair) with the expected outcome and error
// code.
struct SenseCase {
    const char* name;
    uint8_t response, key;
    uint16_t ascAscq;
    bool ok;
    int32_t code;
};

class Transaction : public TransportTest {};

// Every read gets 16 data bytes and check-condition status 2, so the transport must send exactly
// one request sense (0xE3) and translate it. The cases show the rules: a response is valid when
// its low 7 bits are 0x70 or 0x7F, a translated pair wins over the key, an unknown key without ASC
// counts as success, and an invalid response or untranslated pair fails with -2999.
TEST_F(Transaction, CheckConditionAsksOnceForSenseAndTranslatesIt) {
    Open();
    const SenseCase cases[] = {
        {"key 0, no ASC: success", 0x70, 0, 0x0000, true, 0},
        {"key 2 warming up", 0x70, 2, 0x0000, false, -2009},
        {"key 2 with end of page: ASC wins", 0x70, 2, 0x8004, false, -2022},
        {"key 3 hand-shake", 0x70, 3, 0x0000, false, -2003},
        {"key 5 with 0x0006 keeps key", 0x70, 5, 0x0006, false, -2005},
        {"key 11 read aborted", 0x70, 11, 0x0000, false, -2010},
        {"unknown key 7 counts as success", 0x70, 7, 0x0000, true, 0},
        {"paper jam 0x8009", 0x70, 3, 0x8009, false, -2013},
        {"no paper", 0x70, 2, 0x8003, false, -2015},
        {"multi-feed with end of page", 0x70, 0, 0x8016, false, -60000},
        {"end of file", 0x70, 0, 0x8022, false, -2038},
        {"end of scan", 0x70, 0, 0x8026, false, -2045},
        {"busy 0xA001", 0x70, 2, 0xA001, false, -2001},
        {"parameter 0x2C02", 0x70, 5, 0x2C02, false, -2005},
        {"NVM write", 0x70, 4, 0x4403, false, -2024},
        {"other error 0x8006", 0x70, 4, 0x8006, false, -2999},
        {"untranslated pair", 0x70, 4, 0x1234, false, -2999},
        {"response 0x7F valid", 0x7F, 0, 0x8002, false, -2014},
        {"response 0xF0 valid (low 7 bits)", 0xF0, 0, 0x0000, true, 0},
        {"response 0x71 not valid: failure", 0x71, 0, 0x0000, false, -2999},
        {"response 0 not valid: failure", 0x00, 2, 0x8004, false, -2999},
    };
    uint8_t buf[16];
    for (const SenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        scanner->ClearLog();
        io->SetLastError(-2022);   // a stale page event must never come back
        scanner->QueueIn(Bytes(16, 0x11));
        scanner->QueueStatus(kCid, 2);
        scanner->QueueSense(kCid, c.response, c.key, c.ascAscq, 7);
        EXPECT_EQ(io->Read(buf, sizeof buf, 0), c.ok);
        if (!c.ok) {
            EXPECT_EQ(io->GetLastError(), c.code);
        }
        auto cmds = scanner->Commands();
        // Two commands: the read itself and the single sense request.
        ASSERT_EQ(cmds.size(), 2u);
        EXPECT_EQ(cmds[1][0], 0xE3);
        // Data, status and sense are all consumed, so the next case starts in step.
        EXPECT_EQ(scanner->PendingIn(), 0u);
    }
}

TEST_F(Transaction, PageEndCarriesTheValidCountAndImageFacts) {
    Open();
    std::vector<uint8_t> buf(4096);
    scanner->QueueIn(Bytes(4096, 0x22));
    scanner->QueueStatus(kCid, 2);
    // The sense carries a valid count of 1000 and the image's width and height; the read reports
    // 1000 bytes although 4096 arrived, and fails with the end-of-page code -2022.
    scanner->QueueSense(kCid, 0x70, 0, 0x8004, 1000, 2480, 3508);
    uint32_t got = 0;
    EXPECT_FALSE(io->ReadImage(nullptr, buf.data(), nullptr, 4096, 0, &got));
    EXPECT_EQ(io->GetLastError(), -2022);
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(io->ImageFacts().dwSenseInfo, 1000u);
    EXPECT_EQ(io->ImageFacts().dwImageWidth, 2480u);
    EXPECT_EQ(io->ImageFacts().dwImageHeight, 3508u);

    // A sense that names no error clears the facts.
    scanner->QueueSense(kCid, 0x70, 0, 0);
    EXPECT_TRUE(io->RequestSense(0));
    EXPECT_EQ(io->ImageFacts().dwSenseInfo, 0u);
}

TEST_F(Transaction, CheckConditionOnRequestSenseIsNotAskedAgain) {
    Open();
    Bytes sense(44, 0);
    sense[4] = 0x70;
    sense[7] = 0x80;
    sense[8] = 0x02;
    scanner->QueueIn(sense);
    scanner->QueueStatus(kCid, 2);
    // The request sense's own check condition is translated from the block it returned (0x8002
    // gives -2014, as in the table above) without a second request.
    EXPECT_FALSE(io->RequestSense(0));
    EXPECT_EQ(io->GetLastError(), -2014);
    EXPECT_EQ(scanner->Commands().size(), 1u);
}

TEST_F(Transaction, BlockWithForeignControlIdFailsAndStaysInStep) {
    Open();
    uint8_t buf[36];
    scanner->QueueBlock(0x4321, 36);   // head and status of another owner's ID...
    // A block whose head names another control ID fails with -2023.
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0x43));
    EXPECT_EQ(io->GetLastError(), -2023);
    // ...the status was drained, so the next command reads its own status.
    EXPECT_EQ(scanner->PendingIn(), 0u);

    Bytes block(36, 1);
    block[0] = 0x99;
    scanner->QueueIn(block);
    scanner->QueueStatus(kCid, 0);
    // A block starting with 0x99 read as type 0x60 fails even with good status; the status is
    // still drained, so the ReserveUnit after it reads its own reply.
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0x60));
    EXPECT_EQ(scanner->PendingIn(), 0u);
    scanner->QueueStatus(kCid, 0);
    EXPECT_TRUE(io->ReserveUnit(0));

    // The drained status may explain the bad block: its sense is reported.
    scanner->QueueIn(block);
    scanner->QueueStatus(kCid, 2);
    scanner->QueueSense(kCid, 0x70, 5, 0x2600);
    // When the drained status is a check condition, its sense (-2005 here) is reported instead of
    // -2023.
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0x43));
    EXPECT_EQ(io->GetLastError(), -2005);
    EXPECT_EQ(scanner->PendingIn(), 0u);

    // Raw data and background lines carry no head to check.
    for (uint16_t type : {0x9A, 0x9B, 0x00}) {
        scanner->QueueIn(block);
        scanner->QueueStatus(kCid, 0);
        EXPECT_TRUE(io->Read(buf, sizeof buf, type)) << type;
    }
}

// Status replies are three bytes, the control ID (0x12 0x34 in these cases) then the status value;
// another ID, an undefined value or fewer than three bytes all fail with -2023.
TEST_F(Transaction, BadStatusRepliesFail) {
    Open();
    const struct {
        const char* name;
        Bytes status;
    } cases[] = {
        {"foreign control ID", {0x43, 0x21, 0}},
        {"undefined status value", {0x12, 0x34, 5}},
        {"short status", {0x12, 0x34}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner->QueueIn(c.status);
        EXPECT_FALSE(io->ReserveUnit(0));
        EXPECT_EQ(io->GetLastError(), -2023);
    }
}

TEST_F(Transaction, ShortAndStalledDataPhasesEndWithoutLooping) {
    Open();
    uint8_t buf[36];
    // 10 bytes, then a read that brings nothing: a short read, and the status is drained.
    scanner->QueueIn(Bytes(10, 1));
    scanner->QueueIn({});
    scanner->QueueStatus(kCid, 0);
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0));
    EXPECT_EQ(io->GetLastError(), -2023);
    EXPECT_EQ(scanner->PendingIn(), 0u);

    // A stalled pipe fails at once; the wait for the device test is bounded.
    scanner->ClearLog();
    scanner->QueueResult(Result::Stall);
    scanner->QueueStatus(kCid, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0));
    EXPECT_EQ(io->GetLastError(), -2023);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // At most two bulk reads reach the stalled pipe.
    EXPECT_LE(CountOps(Op::BulkRead), 2u);

    // A time-out does not wait again for the status.
    scanner->ClearLog();
    scanner->emptyRead = Result::Timeout;
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0));
    // emptyRead makes reads with nothing queued time out; after the data phase times out no status
    // read follows.
    EXPECT_EQ(CountOps(Op::BulkRead), 1u);

    // A short write fails and keeps the exchange in step.
    scanner->QueueWriteResult(Result::Ok, 4);
    scanner->QueueStatus(kCid, 0);
    uint8_t win[96] = {0};
    // Only 4 of the 96 window bytes go out; the command fails and its status is drained.
    EXPECT_FALSE(io->SetWindow(win, sizeof win));
    EXPECT_EQ(io->GetLastError(), -2023);
    EXPECT_EQ(scanner->PendingIn(), 0u);
}

TEST_F(Transaction, DeviceGoneFailsQuickly) {
    Open();
    uint8_t buf[64];
    // Gone in the middle of the data phase.
    scanner->QueueIn(Bytes(16, 1));
    scanner->QueueResult(Result::Gone);
    // The device drops off after 16 data bytes.
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0));
    EXPECT_EQ(io->GetLastError(), -2023);

    scanner->gone = true;
    auto t0 = std::chrono::steady_clock::now();
    // With the device gone, commands and CheckDevice fail within a second instead of waiting out
    // transfer timeouts.
    EXPECT_FALSE(io->ReserveUnit(0));
    EXPECT_EQ(io->GetLastError(), -2023);
    EXPECT_FALSE(io->CheckDevice());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// Only release 0x00C8 checks whether the unit is free before ReserveUnit, with a vendor control-in
// (type 0xC0, request 4, index our control ID, 3 bytes) logged as the second operation. A free
// unit with our ID lets the command go; a busy state or another ID gives -2001, a failed request
// -2023, and then no command is sent.
TEST_F(Transaction, BusyCheckRunsOnlyForBcd00C8) {
    scanner->bcd = 0x00C8;
    Open();
    ASSERT_TRUE(io->BusyCheck());
    const struct {
        const char* name;
        fake::Reply reply;
        bool ok;
        int32_t code;
        size_t commands;
    } cases[] = {
        {"free, our ID", {Result::Ok, {0x12, 0x34, 0}}, true, 0, 1},
        {"busy state", {Result::Ok, {0x12, 0x34, 2}}, false, -2001, 0},
        {"held by another ID", {Result::Ok, {0x43, 0x21, 0}}, false, -2001, 0},
        {"request fails", {Result::Stall, {}}, false, -2023, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner->ClearLog();
        scanner->QueueControlIn(c.reply);
        // Status for the reserve command is queued only when the check lets it through.
        if (c.ok) scanner->QueueStatus(kCid, 0);
        EXPECT_EQ(io->ReserveUnit(0), c.ok);
        if (!c.ok) {
            EXPECT_EQ(io->GetLastError(), c.code);
        }
        EXPECT_EQ(scanner->Commands().size(), c.commands);
        auto log = scanner->Log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[1].kind, Op::ControlIn);
        EXPECT_EQ(log[1].setup.requestType, 0xC0);
        EXPECT_EQ(log[1].setup.request, 4);
        EXPECT_EQ(log[1].setup.index, kCid);
        EXPECT_EQ(log[1].setup.length, 3);
    }
}

// Other releases skip the check, so no control-in is logged.
TEST_F(Transaction, NoBusyCheckForOtherReleases) {
    Open();
    EXPECT_FALSE(io->BusyCheck());
    scanner->QueueStatus(kCid, 0);
    EXPECT_TRUE(io->ReserveUnit(0));
    EXPECT_EQ(CountOps(Op::ControlIn), 0u);
}

// On links reporting 12 or 1 a 500000-byte read goes in requests of at most 204800 (2 * 204800 +
// 90400 = 500000); at 480 it is a single request. 3-byte requests are the status reads and are
// left out.
TEST_F(Transaction, ReadsAreChunkedOnFullSpeedLinksOnly) {
    const struct {
        uint32_t speed;
        std::vector<size_t> asks;
    } cases[] = {
        {12, {204800, 204800, 90400}},
        {1, {204800, 204800, 90400}},
        {480, {500000}},
    };
    std::vector<uint8_t> buf(500000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        scanner->linkSpeed = c.speed;
        Open();
        EXPECT_EQ(io->LinkSpeed(), c.speed);
        Bytes data(500000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 3);
        scanner->QueueIn(data);
        scanner->QueueStatus(kCid, 0);
        ASSERT_TRUE(io->Read(buf.data(), 500000, 0));
        // The chunks must reassemble in order, checked against a pattern that differs from byte to
        // byte.
        EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), data.size()));
        std::vector<size_t> asks;
        for (const Op& op : scanner->Log())
            if (op.kind == Op::BulkRead && op.asked != 3) asks.push_back(op.asked);
        EXPECT_EQ(asks, c.asks);
    }
}

// An IO timeout of 0 gives 30 seconds, -1 gives 0 and 7 gives 7, set on all three transfer
// timeouts as the first logged operation of the command.
TEST_F(Transaction, IoTimeoutMapsToTransferTimeouts) {
    Open();
    const struct {
        int32_t io;
        uint32_t seconds;
    } cases[] = {{0, 30}, {-1, 0}, {7, 7}};
    for (const auto& c : cases) {
        scanner->ClearLog();
        io->SetIOTimeout(c.io);
        scanner->QueueStatus(kCid, 0);
        ASSERT_TRUE(io->CommandFF());
        auto log = scanner->Log();
        ASSERT_EQ(log[0].kind, Op::Timeouts);
        EXPECT_EQ(log[0].t[0], c.seconds) << c.io;
        EXPECT_EQ(log[0].t[1], c.seconds);
        EXPECT_EQ(log[0].t[2], c.seconds);
    }
}

TEST_F(Transaction, MultiFeedBeforeTheFirstImageReadIsHeldBack) {
    Open();
    uint8_t window[96] = {0};
    uint8_t buf[32];
    scanner->QueueStatus(kCid, 0);
    // A window with byte 62 bit 3 clear arms the multi-feed.
    ASSERT_TRUE(io->SetWindow(window, sizeof window));
    ASSERT_TRUE(io->MultiFeedArmed());

    // Armed, before the first read: the multi-feed on the window is held back...
    scanner->QueueStatus(kCid, 2);
    scanner->QueueSense(kCid, 0x70, 0, 0x8005);
    EXPECT_TRUE(io->SetWindow(window, sizeof window));
    EXPECT_TRUE(io->MultiFeedPending());
    // ...and reported by the first image read, after its data arrived.
    Bytes data(32, 0x77);
    scanner->QueueIn(data);
    scanner->QueueStatus(kCid, 0);
    // The data fill buf (buf[31] is 0x77) before -3101 is returned, and the held event is then
    // cleared.
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0));
    EXPECT_EQ(io->GetLastError(), -3101);
    EXPECT_EQ(buf[31], 0x77);
    EXPECT_FALSE(io->MultiFeedPending());

    // Not armed (byte 62 bit 3): the window itself fails.
    window[62] = 0x08;
    scanner->QueueStatus(kCid, 2);
    scanner->QueueSense(kCid, 0x70, 0, 0x8005);
    EXPECT_FALSE(io->SetWindow(window, sizeof window));
    EXPECT_EQ(io->GetLastError(), -3101);
    EXPECT_FALSE(io->MultiFeedArmed());
}

// The held multi-feed goes with the sheet's first image read however that read ends (with
// the sheet's error when it fails), except an end of file, after which the sheet's reads go
// on: then the next read reports it. A read that ends the page as blank or ends the scan
// keeps its own code (none tells both), and the caller takes the multi-feed beside it. The
// sheet after it reads clean.
TEST_F(Transaction, HeldMultiFeedGoesWithAFirstReadThatEndsThePage) {
    Open();
    const struct {
        const char* name;
        uint16_t ascAscq;   // how the first read ends
        int32_t code;
        bool heldForNextRead;
        bool besideTheEnd;   // TakeMultiFeedWithReadEnd
    } cases[] = {
        {"end of page", 0x8004, -60000, false, false},
        {"multi-feed", 0x8005, -3101, false, false},
        {"end of page with multi-feed", 0x8016, -60000, false, false},
        {"paper jam", 0x8001, -2013, false, false},
        {"end of file", 0x8022, -2038, true, false},
        {"blank page", 0x8021, -2039, false, true},
        {"end of scan", 0x8026, -2045, false, true},
    };
    uint8_t window[96] = {0};
    uint8_t buf[32];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case arms a window, then holds back a multi-feed reported on ReserveUnit.
        scanner->QueueStatus(kCid, 0);
        ASSERT_TRUE(io->SetWindow(window, sizeof window));
        scanner->QueueStatus(kCid, 2);
        scanner->QueueSense(kCid, 0x70, 0, 0x8005);
        ASSERT_TRUE(io->ReserveUnit(0));
        ASSERT_TRUE(io->MultiFeedPending());

        scanner->QueueIn(Bytes(32, 0x11));
        scanner->QueueStatus(kCid, 2);
        scanner->QueueSense(kCid, 0x70, 0, c.ascAscq);
        EXPECT_FALSE(io->Read(buf, sizeof buf, 0));
        EXPECT_EQ(io->GetLastError(), c.code);
        // Only end of file leaves it held for the next read; blank page and end of scan keep their
        // codes and hand it to TakeMultiFeedWithReadEnd.
        EXPECT_EQ(io->MultiFeedPending(), c.heldForNextRead);
        EXPECT_EQ(io->TakeMultiFeedWithReadEnd(), c.besideTheEnd);
        EXPECT_FALSE(io->TakeMultiFeedWithReadEnd()) << "taken once";
        if (c.heldForNextRead) {
            scanner->QueueIn(Bytes(32, 0x33));
            scanner->QueueStatus(kCid, 0);
            EXPECT_FALSE(io->Read(buf, sizeof buf, 0));
            EXPECT_EQ(io->GetLastError(), -3101);
        }

        // The next sheet: its first read is plain.
        scanner->QueueStatus(kCid, 0);
        // After ReleaseUnit the next sheet's first read succeeds with nothing held.
        ASSERT_TRUE(io->ReleaseUnit(0));
        scanner->QueueIn(Bytes(32, 0x22));
        scanner->QueueStatus(kCid, 0);
        EXPECT_TRUE(io->Read(buf, sizeof buf, 0));
    }
}

TEST_F(Transaction, PassThroughTransfersAndReportsFailures) {
    Open();
    uint8_t out[20] = {1, 2, 3};
    uint32_t done = 0;
    // Control out logs the timeout setting (30 s) first, then a setup whose length is the 20 bytes
    // sent.
    EXPECT_TRUE(io->DoIoPass(kPassControlOut, out, sizeof out, &done, 30));
    EXPECT_EQ(done, 20u);
    auto log = scanner->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].t[0], 30u);
    EXPECT_EQ(log[1].setup.length, 20);
    EXPECT_EQ(log[1].bytes[2], 3);

    scanner->QueueIn(Bytes(50, 9));
    uint8_t in[50];
    EXPECT_TRUE(io->DoIoPass(kPassBulkIn, in, sizeof in, &done, 30));
    EXPECT_EQ(done, 50u);

    EXPECT_TRUE(io->DoIoPass(kPassBulkOut, out, sizeof out, &done, 30));
    EXPECT_EQ(done, 20u);

    scanner->QueueInterrupt({Result::Ok, Bytes{1, 2, 3, 4}});
    uint8_t irq[8];
    // An interrupt pass reports only the 4 bytes the device sent.
    EXPECT_TRUE(io->DoIoPass(kPassInterruptIn, irq, sizeof irq, &done, 1));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(irq[3], 4);

    // A failure is reported as such, not left as an earlier success.
    io->SetLastError(0);
    // Nothing queued makes the bulk read time out; it and the unknown type 9 both set -2023 over
    // the cleared error.
    EXPECT_FALSE(io->DoIoPass(kPassBulkIn, in, sizeof in, &done, 30));   // nothing queued: time-out
    EXPECT_EQ(io->GetLastError(), -2023);
    io->SetLastError(0);
    EXPECT_FALSE(io->DoIoPass(9, in, sizeof in, &done, 30));
    EXPECT_EQ(io->GetLastError(), -2023);
}

// The first call starts an interrupt read and returns zeros while it waits; later calls reuse the
// pending read until it completes, then the next call starts a new one, and TerminateDevice
// cancels whatever is pending.
TEST_F(Transaction, ButtonReadStaysPendingAcrossCalls) {
    Open();
    uint8_t status[8];
    EXPECT_TRUE(io->GetButtonStatus(status));
    EXPECT_EQ(Bytes(status, status + 8), Bytes(8, 0));
    EXPECT_TRUE(scanner->InterruptPending());
    EXPECT_TRUE(io->GetButtonStatus(status));
    EXPECT_EQ(CountOps(Op::IntStart), 1u);   // the same read is still waited for

    scanner->QueueInterrupt({Result::Ok, Bytes{0, 0, 0, 0, 1, 2, 3, 4}});
    EXPECT_TRUE(io->GetButtonStatus(status));
    EXPECT_EQ(Bytes(status, status + 8), (Bytes{0, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_FALSE(scanner->InterruptPending());

    // The next call starts a new read; terminating the device cancels it.
    EXPECT_TRUE(io->GetButtonStatus(status));
    EXPECT_EQ(CountOps(Op::IntStart), 2u);
    io->TerminateDevice();
    EXPECT_EQ(CountOps(Op::IntCancel), 1u);
    EXPECT_FALSE(scanner->InterruptPending());
}

TEST_F(Transaction, ButtonReadOnAFailingDevice) {
    Open();
    uint8_t status[8];
    EXPECT_TRUE(io->GetButtonStatus(status));
    scanner->QueueInterrupt({Result::Error, {}});
    EXPECT_FALSE(io->GetButtonStatus(status));
    EXPECT_EQ(io->GetLastError(), -2023);
    // Not functioning: zeros, the read is dropped.
    EXPECT_TRUE(io->GetButtonStatus(status));
    scanner->QueueInterrupt({Result::Gone, {}});
    // A device gone on the interrupt pipe still returns success with zeros, and only two reads
    // were ever started.
    EXPECT_TRUE(io->GetButtonStatus(status));
    EXPECT_EQ(Bytes(status, status + 8), Bytes(8, 0));
    EXPECT_EQ(CountOps(Op::IntStart), 2u);
}
}  // namespace

namespace {
TEST_F(Transaction, FailedTransferWaitsForTheDeviceTestBounded) {
    Open();
    // Shortens the device-test timing so the wait after a failed transfer can be measured: it must
    // last at least 120 ms, stay under 2 s and test the device more than once.
    SetDeviceTestTimingForTest(5, 120);
    scanner->QueueResult(Result::Stall);
    scanner->QueueStatus(kCid, 0);
    uint8_t buf[8];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 120);
    EXPECT_LT(ms, 2000);
    size_t tests = 0;
    for (const Op& op : scanner->Log())
        if (op.kind == Op::ControlIn) {
            EXPECT_EQ(op.setup.requestType, 0xC0);
            EXPECT_EQ(op.setup.request, 12);
            EXPECT_EQ(op.setup.value, 0x8E);
            EXPECT_EQ(op.setup.length, 1);
            ++tests;
        }
    EXPECT_GE(tests, 2u);

    // A device that has dropped off ends the wait at once.
    scanner->ClearLog();
    scanner->QueueResult(Result::Stall);
    // A gone reply to the first device test ends the wait at once, after a single control-in.
    scanner->QueueControlIn({Result::Gone, {}});
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(CountOps(Op::ControlIn), 1u);
}
}  // namespace
