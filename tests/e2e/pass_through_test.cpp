// RZSCSICommand and RZUSBBypass through the shared library: the scanner sees the raw
// transfers at USB level and answers them as commands.
#include <chrono>
#include <cstring>
#include <thread>

#include "service_fixture.h"
#include "sim/inquiry_block.h"

namespace servicee2e {
namespace {

constexpr uint32_t kControlOut = 2, kBulkIn = 3, kBulkOut = 4;

// A 12-byte command as the command layer builds it.
std::vector<uint8_t> Command(uint8_t op, uint16_t type = 0, uint32_t length = 0, uint8_t byte10 = 0) {
    std::vector<uint8_t> c(12, 0);
    c[0] = op;
    c[1] = uint8_t(kControlId >> 8);
    c[2] = uint8_t(kControlId);
    if (op == 0xA8 || op == 0xAA) {
        c[3] = uint8_t(type >> 8);
        c[4] = uint8_t(type);
        c[7] = uint8_t(length >> 24), c[8] = uint8_t(length >> 16), c[9] = uint8_t(length >> 8), c[10] = uint8_t(length);
    } else {
        c[10] = byte10;
    }
    return c;
}

SCSICommand Phases(std::vector<uint8_t>& cmd, uint8_t* data, uint32_t dataSize, uint32_t dataOp, uint8_t* status) {
    SCSICommand s;
    std::memset(&s, 0, sizeof s);
    s.pCommand = cmd.data();
    s.byCommandSize = uint8_t(cmd.size());
    s.dwCommandIoType = kControlOut;
    s.pData = data;
    s.dwDataSize = dataSize;
    s.dwDataIoType = dataOp;
    s.pStatus = status;
    s.dwStatusSize = 3;
    s.dwStatusIoType = kBulkIn;
    return s;
}

class PassThroughE2E : public ServiceE2E {};

TEST_F(PassThroughE2E, ACommandRunsInThreeRawPhases) {
    Start(sim::kInquiryFull);
    // Inquiry head by hand: 5 bytes in, then the status with the control ID.
    auto inquiry = Command(0xE2, 0, 0, 5);
    uint8_t head[5] = {}, status[3] = {0xEE, 0xEE, 0xEE};
    SCSICommand s = Phases(inquiry, head, 5, kBulkIn, status);
    ASSERT_EQ(RZSCSICommand(0, &h, &s), 0);
    const auto inq = scanner->Inquiry();
    EXPECT_EQ(std::vector<uint8_t>(head, head + 5), std::vector<uint8_t>(inq.begin(), inq.begin() + 5));
    EXPECT_EQ(std::vector<uint8_t>(status, status + 3), Head({0}));
    const auto commands = scanner->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(commands[0].begin(), commands[0].end()), inquiry);

    // A SEND by hand: the block goes out on bulk as it is (the transport writes no control ID here).
    auto send = Command(0xAA, 0x93, 20);
    std::vector<uint8_t> block = Head({1, 20, 0xAB, 0xCD, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    s = Phases(send, block.data(), 20, kBulkOut, status);
    ASSERT_EQ(RZSCSICommand(0, &h, &s), 0);
    std::vector<uint8_t> kept;
    scanner->WithServices([&](sim::ServiceBlocks& b) { kept = b.controlRaw.lastRequest; });
    EXPECT_EQ(kept, block);
    EXPECT_EQ(status[2], 0);
    // Without the control ID in its first bytes the scanner refuses the block.
    std::vector<uint8_t> anonymous = block;
    anonymous[0] = anonymous[1] = 0;
    anonymous[4] = 0x77;
    s = Phases(send, anonymous.data(), 20, kBulkOut, status);
    ASSERT_EQ(RZSCSICommand(0, &h, &s), 0);
    EXPECT_EQ(status[2], 2);
    scanner->WithServices([&](sim::ServiceBlocks& b) { kept = b.controlRaw.lastRequest; });
    EXPECT_EQ(kept, block);

    // A READ whose block the scanner answers with a check condition: the status says so.
    auto read = Command(0xA8, 0x99, 36);
    uint8_t reply[36];
    scanner->WithServices([](sim::ServiceBlocks& b) { b.controlRaw.lastRequest.clear(); });
    s = Phases(read, reply, 36, kBulkIn, status);
    ASSERT_EQ(RZSCSICommand(0, &h, &s), 0);
    EXPECT_EQ(status[2], 2);

    RZTerminateDriver();
    const std::string log = Log();
    EXPECT_NE(log.find("RZSCSICommand: Cmd, size=12 IOtype=2\r\n"), std::string::npos);
    EXPECT_NE(log.find("RZSCSICommand: Data, size=5 IOtype=3\r\n"), std::string::npos);
    EXPECT_NE(log.find("RZSCSICommand: Status, size=3 IOtype=3\r\n"), std::string::npos);
}

TEST_F(PassThroughE2E, PhasesWithoutBytesAreSkippedAndAFailedPhaseEndsTheCall) {
    Start(sim::kInquiryFull);
    auto cmd = Command(0xE2, 0, 0, 5);
    // Data that carries the control ID, so the scanner takes a block it is sent.
    uint8_t data[64] = {uint8_t(kControlId >> 8), uint8_t(kControlId), 1, 20}, status[3] = {};
    SCSICommand none = Phases(cmd, data, 0, kBulkIn, status);
    none.byCommandSize = 0;
    none.dwStatusSize = 0;
    EXPECT_EQ(RZSCSICommand(0, &h, &none), 0);
    SCSICommand nulls = Phases(cmd, nullptr, 5, kBulkIn, nullptr);
    nulls.pCommand = nullptr;
    EXPECT_EQ(RZSCSICommand(0, &h, &nulls), 0);
    EXPECT_TRUE(scanner->Capture().empty());

    struct Case {
        const char* what;
        uint8_t commandSize;
        uint32_t dataSize, dataOp;
    } cases[] = {
        {"control out of another length than a command: the scanner stalls", 5, 5, kBulkIn},
        {"more bytes out than the data phase takes", 12, 30, kBulkOut},
        {"an unknown operation", 12, 5, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> command = c.dataOp == kBulkOut ? Command(0xAA, 0x93, 20) : Command(0xE2, 0, 0, 5);
        SCSICommand s = Phases(command, data, c.dataSize, c.dataOp, status);
        s.byCommandSize = c.commandSize;
        EXPECT_EQ(RZSCSICommand(0, &h, &s), -2023);
        // The device answers ordinary commands again.
        EXPECT_EQ(RZDeviceStatus(0, &h), 0);
    }
    EXPECT_EQ(RZSCSICommand(0, &h, nullptr), -2005);
}

TEST_F(PassThroughE2E, BypassMovesOneTransferByPipeType) {
    Start(sim::kInquiryFull);
    auto inquiry = Command(0xE2, 0, 0, 5);
    USBBypass b;
    std::memset(&b, 0, sizeof b);
    b.PipeType = 0;
    const uint8_t setup[8] = {0x40, 4, 0, 0, 0, 0, 12, 0};
    std::memcpy(b.u.Control.SetupPacket, setup, 8);
    b.u.Control.dwDataSize = 12;
    ASSERT_EQ(RZUSBBypass(0, &h, &b, inquiry.data()), 0);
    uint8_t head[5] = {};
    std::memset(&b, 0, sizeof b);
    b.PipeType = 1;
    b.u.Bulk.Direct = 1;
    b.u.Bulk.dwDataSize = 5;
    ASSERT_EQ(RZUSBBypass(0, &h, &b, head), 0);
    uint8_t status[3] = {};
    b.u.Bulk.dwDataSize = 3;
    ASSERT_EQ(RZUSBBypass(0, &h, &b, status), 0);
    const auto inq = scanner->Inquiry();
    EXPECT_EQ(std::vector<uint8_t>(head, head + 5), std::vector<uint8_t>(inq.begin(), inq.begin() + 5));
    EXPECT_EQ(std::vector<uint8_t>(status, status + 3), Head({0}));

    // Bulk out without a data phase the scanner waits for: it stalls.
    b.u.Bulk.Direct = 0;
    EXPECT_EQ(RZUSBBypass(0, &h, &b, status), -2023);

    // Interrupt in: the button state the scanner queued.
    scanner->PushButton({1, 2, 3, 4, 5, 6, 7, 8});
    std::memset(&b, 0, sizeof b);
    b.PipeType = 2;
    b.u.Interrupt.Direct = 1;
    b.u.Interrupt.dwDataSize = 8;
    b.u.Interrupt.dwTimeOut = 1;
    uint8_t buttons[8] = {};
    ASSERT_EQ(RZUSBBypass(0, &h, &b, buttons), 0);
    EXPECT_EQ(std::vector<uint8_t>(buttons, buttons + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Nothing queued: the caller's time-out ends the wait.
    EXPECT_EQ(RZUSBBypass(0, &h, &b, buttons), -2023);

    // Another PipeType transfers nothing; a missing buffer or record is refused.
    scanner->ClearCapture();
    b.PipeType = 7;
    EXPECT_EQ(RZUSBBypass(0, &h, &b, buttons), 0);
    EXPECT_EQ(RZUSBBypass(0, &h, &b, nullptr), -2005);
    EXPECT_EQ(RZUSBBypass(0, &h, nullptr, buttons), -2005);
    EXPECT_TRUE(scanner->Capture().empty());

    RZTerminateDriver();
    const std::string log = Log();
    for (const char* line : {" PipeType = 0\r\n", " SetupPacket = 0x40 0x04 0x00 0x00 0x00 0x00 0x0C 0x00\r\n",
                             " dwDataSize = 12\r\n", " Direct = 1\r\n", " dwTimeOut = 1\r\n", " dwBytesReturned = 8\r\n",
                             " PipeType = 7\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The interrupt read waits as long as the caller asked, in whole seconds: a time-out with no
// button is not a vanished device (no extra wait for one), and a long time-out does not wrap
// into a short one.
TEST_F(PassThroughE2E, TheInterruptTimeOutIsTheCallersToTheSecond) {
    Start(sim::kInquiryFull);
    USBBypass b;
    std::memset(&b, 0, sizeof b);
    b.PipeType = 2;
    b.u.Interrupt.Direct = 1;
    b.u.Interrupt.dwDataSize = 8;
    b.u.Interrupt.dwTimeOut = 2;
    uint8_t buttons[8] = {};
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    EXPECT_EQ(RZUSBBypass(0, &h, &b, buttons), -2023);
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));

    // 4,294,968 s times 1000 passes 32 bits (it would be 3.7 s): the read is still waiting
    // when the button comes after 4.5 s.
    b.u.Interrupt.dwTimeOut = 4294968;
    std::thread press([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        scanner->PushButton({8, 7, 6, 5, 4, 3, 2, 1});
    });
    t0 = Clock::now();
    EXPECT_EQ(RZUSBBypass(0, &h, &b, buttons), 0);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(4000));
    press.join();
    EXPECT_EQ(std::vector<uint8_t>(buttons, buttons + 8), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
}

}  // namespace
}  // namespace servicee2e
