// Calibration run, control-raw exchanges, flash facts and raw data through the shared library.
#include <chrono>
#include <cstring>

#include "service_fixture.h"
#include "sim/inquiry_block.h"

namespace servicee2e {
namespace {

class CalibrationE2E : public ServiceE2E {
protected:
    // Copies the calibration state out inside WithServices, so the checks work on a snapshot and
    // not on the simulator's live blocks.
    sim::CalibrationState Calibration() {
        sim::CalibrationState c;
        scanner->WithServices([&](sim::ServiceBlocks& s) { c = s.calibration; });
        return c;
    }
    std::vector<uint8_t> LastRequest() {
        std::vector<uint8_t> r;
        scanner->WithServices([&](sim::ServiceBlocks& s) { r = s.controlRaw.lastRequest; });
        return r;
    }
    // A device call that must not wait for a lock someone still holds.
    void ExpectDeviceFree() {
        // The time bound turns a lock still held by an earlier call into a failure here, not a
        // test that hangs.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(RZDeviceStatus(0, &h), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
    // The record is zeroed, given version 200 (version 100 is refused below) and its own size. Its
    // distinct values reappear in the shading request: wValue4 800 as 0x03 0x20, byValue6 and
    // byValue7 as 0x66 0x77, and dwValue8 0x0B0A0908 as 08 09 0A 0B.
    static RawDataControl Control(uint8_t format, uint8_t byte21) {
        RawDataControl c;
        std::memset(&c, 0, sizeof c);
        c.wVersion = 200;
        c.wSize = sizeof c;
        c.wValue4 = 800;
        c.byValue6 = 0x66;
        c.byValue7 = 0x77;
        c.dwValue8 = 0x0B0A0908;
        c.byRawFormat = format;
        c.byValue21 = byte21;
        return c;
    }
};

TEST_F(CalibrationE2E, ARunStartsOncePollsUntilFinishedAndFreesTheDevice) {
    Start(sim::kInquiryFull);
    scanner->WithServices([](sim::ServiceBlocks& s) {
        // The reset reports 4 passes. busyPolls 2 makes the first two Do calls find the scanner
        // busy and the third find it finished, giving one start and three polls.
        s.calibration.passesNeeded = 4;
        s.calibration.busyPolls = 2;
    });
    uint32_t passes = 0;
    ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0);
    EXPECT_EQ(passes, 4u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(RZDoCalibrationData(0, &h), 0) << i;
    const sim::CalibrationState c = Calibration();
    EXPECT_EQ(c.starts, 1u);
    EXPECT_EQ(c.polls, 3u);
    EXPECT_FALSE(c.running);
    // The start block sent as type 0x60 is 0, 8 followed by four zeros.
    EXPECT_EQ(scanner->LastSent(0x60), Head({0, 8, 0, 0, 0, 0}));
    ExpectDeviceFree();
    // A second run starts the scanner again.
    ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0);
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
    EXPECT_EQ(Calibration().starts, 2u);
    // The log is read only after RZTerminateDriver and must hold the pass count and both the busy
    // and finish lines.
    RZTerminateDriver();
    const std::string log = Log();
    EXPECT_NE(log.find("Need do times = 4\r\n"), std::string::npos);
    EXPECT_NE(log.find("Calibration -- busy...\r\n"), std::string::npos);
    EXPECT_NE(log.find("Calibration -- finish\r\n"), std::string::npos);
}

TEST_F(CalibrationE2E, AFailedStepEndsTheRunAndFreesTheDevice) {
    Start(sim::kInquiryFull);
    std::string why;
    struct Case {
        const char* fault;
        bool inReset;
    } cases[] = {
        {"check op=read type=0x6F key=4 asc=0x44 ascq=0x01", true},
        {"check op=send type=0x60 key=4 asc=0x44 ascq=0x01", false},
        {"check op=read type=0x6D key=4 asc=0x44 ascq=0x01", false},
        {"stall op=read type=0x6D", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(scanner->InjectFault(c.fault, &why)) << why;
        uint32_t passes = 0;
        // A failed 0x6F read ends the run inside reset with -3003. The other failures let reset
        // pass and surface from Do. After either, the device must be free again.
        const int32_t reset = RZResetCalibrationData(0, &h, &passes);
        if (c.inReset) {
            EXPECT_EQ(reset, -3003);
        } else {
            ASSERT_EQ(reset, 0);
            EXPECT_NE(RZDoCalibrationData(0, &h), 0);
        }
        ExpectDeviceFree();
    }
    // After a failed start the next run sends its start block again.
    scanner->WithServices([](sim::ServiceBlocks& s) { s.calibration = sim::CalibrationState{}; });
    uint32_t passes = 0;
    ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0);
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
    EXPECT_EQ(Calibration().starts, 1u);
    // A null pass-count pointer is refused with -2005.
    EXPECT_EQ(RZResetCalibrationData(0, &h, nullptr), -2005);
}

TEST_F(CalibrationE2E, DoWithoutResetBeginsARunOfItsOwn) {
    Start(sim::kInquiryFull);
    scanner->WithServices([](sim::ServiceBlocks& s) { s.calibration.busyPolls = 1; });
    // With no reset before it, the first Do starts the run and finds the scanner busy once; the
    // second finds it finished.
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
    EXPECT_EQ(Calibration().starts, 1u);
    EXPECT_FALSE(Calibration().running);
    ExpectDeviceFree();
}

TEST_F(CalibrationE2E, ControlRawBlocksAreBigEndianAndResultsInHostOrder) {
    Start(sim::kInquiryFull);
    ControlRawRequest q;
    std::memset(&q, 0, sizeof q);
    q.wVersion = 200;
    q.wSize = 20;
    q.wValue = 0x1234;
    // The sent head is 1, then wSize 20, then wValue 0x1234 as 0x12 0x34, then these 14 bytes in
    // order.
    for (int i = 0; i < 14; ++i) q.abyRequest[i] = uint8_t(0x60 + i);
    ControlRawResult r;
    // The 0xEE fill shows that every reserved byte was written as zero.
    std::memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(RZSendControlRawData(0, &h, &q, &r), 0);
    EXPECT_EQ(LastRequest(), Head({1, 20, 0x12, 0x34, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
                                   0x6A, 0x6B, 0x6C, 0x6D}));
    EXPECT_EQ(+r.wVersion, 200);
    EXPECT_EQ(+r.wSize, 20);
    // Results come back as host-order values built from big-endian byte pairs: 0x60 0x61 becomes
    // 0x6061.
    const uint16_t values[5] = {0x1234, 0x6061, 0x6263, 0x6465, 0x6667};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(+r.awValue[i], values[i]) << i;
    for (uint8_t b : r.abyReserved) ASSERT_EQ(b, 0);
    // Another version is still sent.
    q.wVersion = 100;
    ASSERT_EQ(RZSendControlRawData(0, &h, &q, &r), 0);
    // Each call makes one 0xAA exchange of type 0x93 and one 0xA8 exchange of type 0x99, so two of
    // each after two calls, the second at version 100.
    EXPECT_EQ(Count(0xAA, 0x93), 2u);
    EXPECT_EQ(Count(0xA8, 0x99), 2u);
    EXPECT_EQ(RZSendControlRawData(0, &h, nullptr, &r), -2005);
    EXPECT_EQ(RZSendControlRawData(0, &h, &q, nullptr), -2005);
}

TEST_F(CalibrationE2E, ShadingRequestAndFlashRawSizeFollowTheKeptControlRecord) {
    Start(sim::kInquiryFull);
    struct Case {
        uint8_t format, byte21;
        uint32_t rawSize;
        uint8_t requestByte15;
    } cases[] = {{0, 0, 100, 0}, {1, 1, 100, 1}, {2, 5, 800, 5}, {3, 2, 2400, 1},
                 {4, 9, 2400, 1}, {5, 0, 800, 0}, {9, 1, 800, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        RawDataControl rec = Control(c.format, c.byte21);
        ASSERT_EQ(RZSendRawDataControl(0, &h, &rec), 0);
        ASSERT_EQ(RZShadingCalibration(0, &h, 0x5C), 0);
        // 0x5C, the argument of RZShadingCalibration, follows the format byte.
        EXPECT_EQ(LastRequest(), Head({1, 20, 0x03, 0x20, 0x66, 0x77, 0x08, 0x09, 0x0A, 0x0B, c.format, 0x5C, 1,
                                       c.requestByte15, 0, 0, 0, 0}));
        FlashRAMInfo info;
        std::memset(&info, 0xEE, sizeof info);
        ASSERT_EQ(RZReadFlashRAMInfo(0, &h, &info), 0);
        EXPECT_EQ(+info.dwRawSize, c.rawSize);
        EXPECT_EQ(+info.wVersion, 200);
        EXPECT_EQ(+info.wSize, 44);
        EXPECT_EQ(+info.byCount, 1);
        EXPECT_EQ(+info.byFlags, 4);
        EXPECT_EQ(+info.dwSignature, 0xAABBCCu);
        for (uint8_t b : info.abyReserved6) EXPECT_EQ(b, 0);
        for (uint8_t b : info.abyReserved18) ASSERT_EQ(b, 0);
    }
    // Another version is refused and the kept record stays.
    RawDataControl old = Control(3, 0);
    old.wVersion = 100;
    EXPECT_EQ(RZSendRawDataControl(0, &h, &old), -2005);
    EXPECT_EQ(RZSendRawDataControl(0, &h, nullptr), -2005);
    FlashRAMInfo info;
    ASSERT_EQ(RZReadFlashRAMInfo(0, &h, &info), 0);
    // 800 is the raw size of the last record accepted, format 9, so neither refusal replaced it.
    EXPECT_EQ(+info.dwRawSize, 800u);
    EXPECT_EQ(RZReadFlashRAMInfo(0, &h, nullptr), -2005);
    RZTerminateDriver();
    const std::string log = Log();
    EXPECT_NE(log.find("Not support version = 100\r\n"), std::string::npos);
    EXPECT_NE(log.find("=> ShadingCalibration -------> HDevice = 1\r\n"), std::string::npos);
    EXPECT_NE(log.find("=> SendControlRawData -------> HDevice = 1\r\n"), std::string::npos);
    EXPECT_NE(log.find("<= ReadFlashRAMInfo ret=0\r\n"), std::string::npos);
}

TEST_F(CalibrationE2E, RawDataEndsWithEndOfPageAndTheValidBytes) {
    Start(sim::kInquiryFull);
    auto expectPattern = [](const std::vector<uint8_t>& buf, size_t from, size_t valid, size_t streamAt) {
        // An ASSERT in the lambda returns only from the lambda: a mismatch ends that check, but
        // the test goes on.
        for (size_t i = 0; i < valid; ++i) ASSERT_EQ(buf[from + i], sim::RawDataByte(streamAt + i)) << i;
    };
    std::vector<uint8_t> buf(400, 0xEE);
    ASSERT_EQ(RZReadRawData(0, &h, buf.data(), 400), 0);
    expectPattern(buf, 0, 400, 0);
    ASSERT_EQ(RZReadRawData(0, &h, buf.data(), 400), 0);
    expectPattern(buf, 0, 400, 400);
    std::fill(buf.begin(), buf.end(), 0xEE);
    // The stream holds 1000 bytes: 400, 400, then 200 with -2022. The buffer was refilled with
    // 0xEE first, so zeros at 200-399 show that the library cleared them.
    EXPECT_EQ(RZReadRawData(0, &h, buf.data(), 400), -2022);
    expectPattern(buf, 0, 200, 800);
    for (size_t i = 200; i < 400; ++i) ASSERT_EQ(buf[i], 0) << i;
    // The last read still asked for the full 400 bytes, though only 200 remained.
    EXPECT_EQ(LastLength(0xA8, 0x9A), 400u);

    // The flash read clears the caller's buffer first.
    std::vector<uint8_t> flash(1200, 0xEE);
    EXPECT_EQ(RZReadFlashRAMData(0, &h, flash.data(), 1200), -2022);
    // The flash data starts again at stream byte 0, so it does not continue from the raw read's
    // position.
    expectPattern(flash, 0, 1000, 0);
    for (size_t i = 1000; i < 1200; ++i) ASSERT_EQ(flash[i], 0) << i;
    EXPECT_EQ(RZReadRawData(0, &h, nullptr, 16), -2005);
    EXPECT_EQ(RZReadFlashRAMData(0, &h, nullptr, 16), -2005);
    RZTerminateDriver();
    const std::string log = Log();
    EXPECT_NE(log.find("=> ReadFlashRAMData -------> HDevice = 1\r\n"), std::string::npos);
    EXPECT_NE(log.find("<= ReadRawData ret=-2022\r\n"), std::string::npos);
}

// A read of no bytes is a command without a data phase: the scanner answers it in step,
// copying nothing, and the raw data that follows starts where it stood.
TEST_F(CalibrationE2E, ARawReadOfNoBytesHasNoDataPhase) {
    Start(sim::kInquiryFull);
    uint8_t none[1] = {0xEE};
    EXPECT_EQ(RZReadFlashRAMData(0, &h, none, 0), 0);
    EXPECT_EQ(RZReadFlashRAMData(0, &h, nullptr, 0), 0);
    EXPECT_EQ(RZReadRawData(0, &h, nullptr, 0), 0);
    EXPECT_EQ(none[0], 0xEE);
    EXPECT_EQ(Count(0xA8, 0x9A), 1u);   // without a buffer the read has no side to read
    std::vector<uint8_t> buf(16, 0xEE);
    // None of the three zero-length calls consumed data: this read still starts at stream byte 0,
    // and the status call after it shows the exchange stayed in step.
    ASSERT_EQ(RZReadRawData(0, &h, buf.data(), 16), 0);
    for (size_t i = 0; i < 16; ++i) ASSERT_EQ(buf[i], sim::RawDataByte(i)) << i;
    EXPECT_EQ(RZDeviceStatus(0, &h), 0);
}

}  // namespace
}  // namespace servicee2e
