// One command transaction path by path: its result, the error it leaves, the transfers it made in
// order and its trace lines in order, read through the real log file.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/debug_print.h"
#include "core/driver_config.h"
#include "transport_fixture.h"

namespace {
using fake::Bytes;
using fake::Op;
using platform::usb::Result;

// Fixture that routes the driver's debug log into a temporary directory and checks each case
// against one expected string. The string holds the case's result, the last error, the transfers
// made and the trace lines written.
class TransactionTrace : public TransportTest {
protected:
    // The registry key points SAVEPATH at the temp dir, sets DEBUGLEVEL to 1 and BUFFERED_LOG to
    // 0. NewLines reads the log file straight after each call, so the expected traces rely on
    // these settings.
    void SetUp() override {
        TransportTest::SetUp();
        ResetDriverLogForTest();
        reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() +
                           "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n"
                           "\"BUFFERED_LOG\"=dword:00000000\r\n");
        // The key must be written before LoadDriverConfig, which reads it.
        LoadDriverConfig();
        // Without level 1 every trace would be empty, and every case below would fail with a long
        // diff instead of this one clear stop.
        ASSERT_EQ(DebugLevel(), 1u);
    }
    void TearDown() override {
        TransportTest::TearDown();
        // The driver log is reset after the base teardown so its state does not carry into the
        // next test.
        ResetDriverLogForTest();
    }

    // The trace lines written since the last call, without their prefixes.
    std::vector<std::string> NewLines() {
        std::vector<std::string> out;
        // The whole file is re-read on each call and split on CRLF. The index `seen` is what keeps
        // earlier lines out of the result.
        const std::vector<std::string> all = rztest::SplitCrLf(rztest::ReadFile(dir.file("RZDrv.txt")));
        for (size_t k = seen; k < all.size(); ++k) {
            // The first " : " ends the prefix. A later " : " inside the message stays, as in
            // "Check IO permission : fail because busy.".
            const size_t at = all[k].find(" : ");
            // Lines with no " : " are dropped but still counted.
            if (at != std::string::npos) out.push_back(all[k].substr(at + 3));
        }
        // `seen` counts every line in the file, dropped ones included, so the next call starts
        // after all of them.
        seen = all.size();
        return out;
    }

    // Result, error, the transfers ("T" timeouts, "CO"/"CI" control out/in with their length,
    // "BR"/"BW" bulk read asked / written; "CI1..." a run of device tests) and the trace.
    std::string Fingerprint(bool ok) {
        std::ostringstream s;
        // A bool streams as 0 or 1, giving "ok=1". The error is whatever GetLastError holds after
        // the call.
        s << "ok=" << ok << " error=" << io->GetLastError() << " |";
        // Each op's token is held in `last` and written only when the next one arrives. This lets
        // a repeat of CI1 be compared with the token before it.
        std::string last;
        for (const Op& op : scanner->Log()) {
            std::ostringstream t;
            switch (op.kind) {
                case Op::Timeouts:
                    t << "T";
                    break;
                case Op::ControlOut:
                    t << "CO" << op.setup.length;
                    break;
                case Op::ControlIn:
                    t << "CI" << op.setup.length;
                    break;
                case Op::BulkRead:
                    t << "BR" << op.asked;
                    break;
                case Op::BulkWrite:
                    t << "BW" << op.bytes.size();
                    break;
                default:
                    t << "?";
                    break;
            }
            // The device-test polls after a failed transfer repeat as long as the wait runs.
            if (t.str() == "CI1") {
                if (last == "CI1...") continue;
                t.str("CI1...");
            }
            // The first op has no leading space because `last` starts empty.
            if (!last.empty()) s << " " << last;
            last = t.str();
        }
        // This writes the held token. With no ops at all the transfer part is just "|", as in the
        // "device gone" case.
        if (!last.empty()) s << " " << last;
        // Trace lines follow on new lines, each indented two spaces.
        for (const std::string& l : NewLines()) s << "\n  " << l;
        return s.str();
    }

    // `name` only labels a failing expectation. `want` must match the whole fingerprint exactly.
    struct Case {
        const char* name;
        std::function<bool()> run;
        const char* want;
    };
    void RunCases(const std::vector<Case>& cases) {
        // This discards whatever Open() and earlier setup wrote, so the first case sees only its
        // own lines.
        NewLines();
        for (const Case& c : cases) {
            scanner->ClearLog();
            // The last error is cleared so a failure in one case cannot show up as the next case's
            // error.
            io->SetLastError(0);
            // Lines logged between cases are dropped here for the same reason.
            NewLines();
            const bool ok = c.run();
            EXPECT_EQ(Fingerprint(ok), c.want) << c.name;
            // Every queued reply must have been consumed. Otherwise a leftover would be read by
            // the next case and shift its transfers.
            EXPECT_EQ(scanner->PendingIn(), 0u) << c.name;
            // These restore the two scanner switches a case may change. With `emptyRead` at
            // Timeout, a read from an empty queue times out.
            scanner->gone = false;
            scanner->emptyRead = Result::Timeout;
        }
    }

    // `dir` must stay declared before `reg`, because `reg{dir}` uses it and members are built in
    // declaration order.
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
    size_t seen = 0;
};

TEST_F(TransactionTrace, EveryWayThroughOneTransaction) {
    Open();
    // The buffer is 64 bytes, the largest read any case asks for.
    uint8_t buf[64];
    // A 96-byte window gives BW96, and length byte 0x60 in the command.
    uint8_t window[96] = {0};
    // This 36-byte block, with 0x99 as its first byte, feeds the "bad block, sense reported" case.
    Bytes block(36, 1);
    block[0] = 0x99;
    // The command's length byte follows the requested size: Read of 16 gives 10, 36 gives 24, 64
    // gives 40, and the 44-byte sense request gives 2C. A control ID of 0x43 appears as the fourth
    // byte, 43.
    const std::vector<Case> cases = {
        {"data in",
         [&] {
             // Each case uses the same order of transfers: T, then CO12 for the 12-byte command,
             // then the data phase, then BR3 for the 3-byte status.
             scanner->QueueIn(Bytes(16, 1));
             scanner->QueueStatus(kCid, 0);
             return io->Read(buf, 16, 0);
         },
         "ok=1 error=0 | T CO12 BR16 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xA8  12  34  00  00  00  00  00  00  00  10  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 16 bytes\n"
         "  IO loop read 16 bytes\n"
         "  System get data 16 bytes\n"
         "  System total receive data 16 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  <=CUsbIO::DoIo ret=1"},
        {"data out",
         [&] {
             scanner->QueueStatus(kCid, 0);
             return io->SetWindow(window, sizeof window);
         },
         "ok=1 error=0 | T CO12 BW96 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xE4  12  34  00  00  00  00  00  00  00  60  00\n"
         "  IO Send command 12 bytes\n"
         "  IO send data 96 bytes\n"
         "  System Send data 96 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  <=CUsbIO::DoIo ret=1"},
        {"data phase stalls",
         [&] {
             // Only the first bulk read stalls. The queued status is still taken by the BR3, which
             // keeps PendingIn at 0 although no status line is traced. After the failure the CI1
             // polls run until the wait times out.
             scanner->QueueResult(Result::Stall);
             scanner->QueueStatus(kCid, 0);
             return io->Read(buf, 36, 0);
         },
         "ok=0 error=-2023 | T CO12 BR36 BR3 CI1...\n"
         "  =>CUsbIO::DoIo  cmd=0xA8  12  34  00  00  00  00  00  00  00  24  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 36 bytes\n"
         "  IO loop read 36 bytes\n"
         "  Read data error(A)\n"
         "  System return error code=3\n"
         "  =>WaitTestHandleFail\n"
         "  <=WaitTestHandleFail,time_out=1\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"device gone in the data phase",
         [&] {
             // 16 bytes arrive, then the next read asks for 64 - 16 = 48 and reports Gone. That
             // yields error code 1, where a stall gives 3.
             scanner->QueueIn(Bytes(16, 1));
             scanner->QueueResult(Result::Gone);
             return io->Read(buf, 64, 0);
         },
         "ok=0 error=-2023 | T CO12 BR64 BR48 CI1...\n"
         "  =>CUsbIO::DoIo  cmd=0xA8  12  34  00  00  00  00  00  00  00  40  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 64 bytes\n"
         "  IO loop read 64 bytes\n"
         "  System get data 16 bytes\n"
         "  IO loop read 48 bytes\n"
         "  Read data error(A)\n"
         "  System return error code=1\n"
         "  =>WaitTestHandleFail\n"
         "  <=WaitTestHandleFail,time_out=1\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"short data phase",
         [&] {
             // The empty reply ends the data loop: 10 bytes, then a read of 36 - 10 = 26 that gets
             // 0. The shortfall fails the call, but the status is still read, with no wait on
             // device tests.
             scanner->QueueIn(Bytes(10, 1));
             scanner->QueueIn({});
             scanner->QueueStatus(kCid, 0);
             return io->Read(buf, 36, 0);
         },
         "ok=0 error=-2023 | T CO12 BR36 BR26 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xA8  12  34  00  00  00  00  00  00  00  24  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 36 bytes\n"
         "  IO loop read 36 bytes\n"
         "  System get data 10 bytes\n"
         "  IO loop read 26 bytes\n"
         "  System get data 0 bytes\n"
         "  System total receive data 10 bytes\n"
         "  Read data error only 10 bytes read\n"
         "  System return error code=0\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"block of another control ID",
         [&] {
             // The block is tagged 0x4321 while the command uses control ID 0x43. The full 36
             // bytes arrive and the mismatch alone fails the call.
             scanner->QueueBlock(0x4321, 36);
             return io->Read(buf, 36, 0x43);
         },
         "ok=0 error=-2023 | T CO12 BR36 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xA8  12  34  00  43  00  00  00  00  00  24  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 36 bytes\n"
         "  IO loop read 36 bytes\n"
         "  System get data 36 bytes\n"
         "  System total receive data 36 bytes\n"
         "  Control ID not match.\n"
         "  System return error code=0\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"bad block, sense reported",
         [&] {
             // The mismatch is traced, yet status 2 still triggers a nested DoIo. That nested call
             // is the 0xE3 command of 44 bytes. Its sense is mapped to -2005, which becomes the
             // last error.
             scanner->QueueIn(block);
             scanner->QueueStatus(kCid, 2);
             scanner->QueueSense(kCid, 0x70, 5, 0x2600);
             return io->Read(buf, 36, 0x43);
         },
         "ok=0 error=-2005 | T CO12 BR36 BR3 T CO12 BR44 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xA8  12  34  00  43  00  00  00  00  00  24  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 36 bytes\n"
         "  IO loop read 36 bytes\n"
         "  System get data 36 bytes\n"
         "  System total receive data 36 bytes\n"
         "  Control ID not match.\n"
         "  =>CUsbIO::DoIo  cmd=0xE3  12  34  00  00  00  00  00  00  00  2C  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 44 bytes\n"
         "  IO loop read 44 bytes\n"
         "  System get data 44 bytes\n"
         "  System total receive data 44 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  <=CUsbIO::DoIo ret=1\n"
         "  =>IoObject::ProcessSense() \n"
         "  FW Sense data -- ASC & ASCQ=2600 sense errorcode=112, LLD long-error=-2005\n"
         "  <=IoObject::ProcessSense() Ret=0\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"data out fails",
         [&] {
             // The write stalls. The queued status is still consumed by the BR3 before the polls.
             scanner->QueueWriteResult(Result::Stall);
             scanner->QueueStatus(kCid, 0);
             return io->SetWindow(window, sizeof window);
         },
         "ok=0 error=-2023 | T CO12 BW96 BR3 CI1...\n"
         "  =>CUsbIO::DoIo  cmd=0xE4  12  34  00  00  00  00  00  00  00  60  00\n"
         "  IO Send command 12 bytes\n"
         "  IO send data 96 bytes\n"
         "  send data error\n"
         "  System return error code=3\n"
         "  =>WaitTestHandleFail\n"
         "  <=WaitTestHandleFail,time_out=1\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"short data out",
         [&] {
             // The 4 is taken off the written length, so 96 bytes are sent and 92 are reported
             // written. The call fails with error code 0.
             scanner->QueueWriteResult(Result::Ok, 4);
             scanner->QueueStatus(kCid, 0);
             return io->SetWindow(window, sizeof window);
         },
         "ok=0 error=-2023 | T CO12 BW96 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xE4  12  34  00  00  00  00  00  00  00  60  00\n"
         "  IO Send command 12 bytes\n"
         "  IO send data 96 bytes\n"
         "  System Send data 92 bytes\n"
         "  Write data error only 92 bytes written\n"
         "  System return error code=0\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"no status", [&] { return io->ReserveUnit(0); },
         "ok=0 error=-2023 | T CO12 BR3 CI1...\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  IO Send command 12 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  Read status error(A)\n"
         "  System return error code=2\n"
         "  =>WaitTestHandleFail\n"
         "  <=WaitTestHandleFail,time_out=1\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"short status",
         [&] {
             // Two bytes where three are read give "get 2 bytes".
             scanner->QueueIn({0x12, 0x34});
             return io->ReserveUnit(0);
         },
         "ok=0 error=-2023 | T CO12 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  IO Send command 12 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 2 bytes\n"
         "  Read status error, get 2 bytes\n"
         "  System return error code=0\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"status of another control ID",
         [&] {
             // The status must start with the command's control ID. Here 43 21 fails, while the 12
             // 34 that opens every command passes.
             scanner->QueueIn({0x43, 0x21, 0});
             return io->ReserveUnit(0);
         },
         "ok=0 error=-2023 | T CO12 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  IO Send command 12 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  Control ID not match.\n"
         "  System return error code=0\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"undefined status",
         [&] {
             // The third status byte is the status value: 0 succeeds, 2 asks for sense, and 5 is
             // undefined and fails.
             scanner->QueueIn({0x12, 0x34, 5});
             return io->ReserveUnit(0);
         },
         "ok=0 error=-2023 | T CO12 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  IO Send command 12 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  Status return 5, undefined value\n"
         "  System return error code=0\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"check condition, sense names an error",
         [&] {
             // The data phase succeeds, but status 2 sends the 44-byte sense request. ASC & ASCQ
             // 8009 maps to -2013, and the call fails.
             scanner->QueueIn(Bytes(16, 0x11));
             scanner->QueueStatus(kCid, 2);
             scanner->QueueSense(kCid, 0x70, 3, 0x8009);
             return io->Read(buf, 16, 0);
         },
         "ok=0 error=-2013 | T CO12 BR16 BR3 T CO12 BR44 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xA8  12  34  00  00  00  00  00  00  00  10  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 16 bytes\n"
         "  IO loop read 16 bytes\n"
         "  System get data 16 bytes\n"
         "  System total receive data 16 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  =>CUsbIO::DoIo  cmd=0xE3  12  34  00  00  00  00  00  00  00  2C  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 44 bytes\n"
         "  IO loop read 44 bytes\n"
         "  System get data 44 bytes\n"
         "  System total receive data 44 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  <=CUsbIO::DoIo ret=1\n"
         "  =>IoObject::ProcessSense() \n"
         "  FW Sense data -- ASC & ASCQ=8009 sense errorcode=112, LLD long-error=-2013\n"
         "  <=IoObject::ProcessSense() Ret=0\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"check condition, sense names none",
         [&] {
             // The sense has key 0 and ASC 0, so ProcessSense returns 1. The call then succeeds
             // with error 0, though the first status was 2.
             scanner->QueueStatus(kCid, 2);
             scanner->QueueSense(kCid, 0x70, 0, 0);
             return io->ReserveUnit(0);
         },
         "ok=1 error=0 | T CO12 BR3 T CO12 BR44 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  IO Send command 12 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  =>CUsbIO::DoIo  cmd=0xE3  12  34  00  00  00  00  00  00  00  2C  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 44 bytes\n"
         "  IO loop read 44 bytes\n"
         "  System get data 44 bytes\n"
         "  System total receive data 44 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  <=CUsbIO::DoIo ret=1\n"
         "  =>IoObject::ProcessSense() \n"
         "  FW Sense data -- ASC & ASCQ=0 sense errorcode=112, LLD long-error=0\n"
         "  <=IoObject::ProcessSense() Ret=1\n"
         "  <=CUsbIO::DoIo ret=1"},
        {"check condition on the sense request",
         [&] {
             // With bytes 4, 7 and 8 set to 0x70, 0x80 and 0x02, the trace reports errorcode 112
             // (0x70) and ASC & ASCQ 8002, mapped to -2014. Status 2 on the sense request itself
             // starts no second request: only one CO12 is made.
             Bytes sense(44, 0);
             sense[4] = 0x70;
             sense[7] = 0x80;
             sense[8] = 0x02;
             scanner->QueueIn(sense);
             scanner->QueueStatus(kCid, 2);
             return io->RequestSense(0);
         },
         "ok=0 error=-2014 | T CO12 BR44 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xE3  12  34  00  00  00  00  00  00  00  2C  00\n"
         "  IO Send command 12 bytes\n"
         "  IO total need to receive data 44 bytes\n"
         "  IO loop read 44 bytes\n"
         "  System get data 44 bytes\n"
         "  System total receive data 44 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  <=CUsbIO::DoIo ret=1\n"
         "  =>IoObject::ProcessSense() \n"
         "  FW Sense data -- ASC & ASCQ=8002 sense errorcode=112, LLD long-error=-2014\n"
         "  <=IoObject::ProcessSense() Ret=0"},
        {"device gone",
         [&] {
             // With the device gone the command is never sent. No transfers are logged and error
             // code 1 is reported.
             scanner->gone = true;
             return io->ReserveUnit(0);
         },
         "ok=0 error=-2023 |\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  System return error code=1\n"
         "  <=CUsbIO::DoIo ret=0"},
    };
    RunCases(cases);
}

TEST_F(TransactionTrace, BusyCheckWays) {
    // This is set before Open. The assert right after requires BusyCheck to be on, and that adds
    // the CI3 permission check in front of every command.
    scanner->bcd = 0x00C8;
    Open();
    ASSERT_TRUE(io->BusyCheck());
    // The status is queued only when the permission check should let the command run. Otherwise it
    // would stay pending and fail the PendingIn check.
    auto reserve = [&](fake::Reply reply, bool status) {
        scanner->QueueControlIn(reply);
        if (status) scanner->QueueStatus(kCid, 0);
        return io->ReserveUnit(0);
    };
    const std::vector<Case> cases = {
        {"free",
         [&] {
             // A reply of 12 34 00 grants access, so CI3 is followed by the normal command and
             // status.
             return reserve({Result::Ok, {0x12, 0x34, 0}}, true);
         },
         "ok=1 error=0 | T CI3 CO12 BR3\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  IO Send command 12 bytes\n"
         "  IO receieve status 3 bytes\n"
         "  System receieve status 3 bytes\n"
         "  <=CUsbIO::DoIo ret=1"},
        {"busy",
         [&] {
             // Status 2 in the reply refuses with -2001, and the command is never sent.
             return reserve({Result::Ok, {0x12, 0x34, 2}}, false);
         },
         "ok=0 error=-2001 | T CI3\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  Check IO permission : fail because busy.\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"held by another ID",
         [&] {
             // Another control ID in the reply is also reported as busy, with -2001.
             return reserve({Result::Ok, {0x43, 0x21, 0}}, false);
         },
         "ok=0 error=-2001 | T CI3\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  Check IO permission : fail because busy.\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"request fails",
         [&] {
             // A stalled permission request gives -2023 with code 3 and the device-test polls,
             // like a failed transfer.
             return reserve({Result::Stall, {}}, false);
         },
         "ok=0 error=-2023 | T CI3 CI1...\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  Check IO permission : CTL IN-Send error(A)\n"
         "  System return error code=3\n"
         "  =>WaitTestHandleFail\n"
         "  <=WaitTestHandleFail,time_out=1\n"
         "  <=CUsbIO::DoIo ret=0"},
        {"short reply",
         [&] {
             // A 2-byte reply fails with code 0 and no polls.
             return reserve({Result::Ok, {0x12, 0x34}}, false);
         },
         "ok=0 error=-2023 | T CI3\n"
         "  =>CUsbIO::DoIo  cmd=0xE6  12  34  00  00  00  00  00  00  00  00  00\n"
         "  Check IO permission : CTL IN-Send error(A)\n"
         "  System return error code=0\n"
         "  <=CUsbIO::DoIo ret=0"},
    };
    RunCases(cases);
}

}  // namespace
