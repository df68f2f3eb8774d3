// The imprinter and the NVM through the shared library, as an application uses them.
#include "scan_e2e_fixture.h"

#include "sim/imprinter_unit.h"

using namespace scane2e;

namespace {

// The job's reserve, window, the duplex-mode read and every imprinter block, in the order the
// scanner received them ("SEND 20D:1" carries the block's byte 7), then the last release.
std::vector<std::string> ImprinterSequence(const sim::VirtualScanner& s) {
    std::vector<std::string> out;
    for (const sim::CaptureEntry& e : s.Capture()) {
        const bool imprinter = sim::ImprinterUnit::TakesSend(e.dataType) && e.opcode == 0xAA;
        if (e.kind == sim::CaptureEntry::Kind::Command) {
            char t[32] = "";
            if (e.opcode == 0xE6) std::snprintf(t, sizeof t, "RESERVE");
            if (e.opcode == 0xE7) std::snprintf(t, sizeof t, "RELEASE");
            if (e.opcode == 0xE4) std::snprintf(t, sizeof t, "WINDOW");
            if (e.opcode == 0xA8 && e.dataType == 0xB2) std::snprintf(t, sizeof t, "READ B2");
            if (imprinter) std::snprintf(t, sizeof t, "SEND %X", e.dataType);
            if (*t) out.push_back(t);
        } else if (e.kind == sim::CaptureEntry::Kind::DataOut && imprinter && e.bytes.size() == 8 && !out.empty()) {
            out.back() += ":" + std::to_string(e.bytes[7]);
        }
    }
    // Only the job's first reserve and last release: the sheets' own are not the imprinter's business.
    std::vector<std::string> trimmed;
    for (size_t i = 0; i < out.size(); ++i)
        if ((out[i] != "RELEASE" || i + 1 == out.size()) && (out[i] != "RESERVE" || i == 0)) trimmed.push_back(out[i]);
    return trimmed;
}

void ArmedDuplexJob() {
    App app;
    OpenFirst(app);
    auto s = sim::ScannerSet::Instance().At(0);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    const uint32_t pixels = 160, lines = 100;
    ScanParameter sp = Record(2, pixels, lines, 4);
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    ImprinterParameter p;
    std::memset(&p, 0, sizeof p);
    p.EnablePrintImage = 1;
    p.dwPrintImageSize = 2;
    uint8_t image[2] = {0x5A, 0xA5};
    ASSERT_EQ(RZSetImprinterParameter(0, &app.h, &p, nullptr, image, nullptr, nullptr), 0);
    s->ClearCapture();
    for (uint32_t side = 0; side < 2; ++side) {
        PageResult page = ScanPage(app, 0);
        ASSERT_EQ(page.startResult, 0) << side;
        EXPECT_EQ(page.stopResult, 0) << side;
        EXPECT_TRUE(page.bytes == ExpectedPage(0, side, pixels, lines, 1)) << side;
    }
    EXPECT_FALSE(JobRunning(app));
    // Motor with prefire and head at the job's start, before the duplex mode is read; head
    // off, motor stop with check and "nothing to print" at its end, before the release.
    const std::vector<std::string> want = {"RESERVE",     "WINDOW",      "SEND 20D:1", "SEND 20C:1", "READ B2",
                                           "SEND 20C:0", "SEND 20D:2", "SEND 203:0", "RELEASE"};
    EXPECT_EQ(ImprinterSequence(*s), want);
    const sim::ImprinterUnit unit = s->Imprinter();
    EXPECT_FALSE(unit.motorRunning);
    EXPECT_FALSE(unit.headEnabled);
    for (const sim::ImprinterBlock& b : unit.received) EXPECT_TRUE(b.accepted) << std::hex << b.dataType;

    // RZStopJob clears the arming: the next job runs the motor without prefire and no head.
    EXPECT_EQ(RZStopJob(0, &app.h), 0);
    s->LoadPaper(1);
    s->ClearCapture();
    for (uint32_t side = 0; side < 2; ++side) ASSERT_EQ(ScanPage(app, 0).startResult, 0);
    const std::vector<std::string> unarmed = {"RESERVE", "WINDOW", "SEND 20D:5", "READ B2", "SEND 20D:2", "SEND 203:0",
                                              "RELEASE"};
    EXPECT_EQ(ImprinterSequence(*s), unarmed);
}

TEST(ImprinterE2E, ArmedDuplexJobDrivesMotorAndHeadInOrder) {
    RunScenario("count = 1\nserial = IMPJOB\nsheets = 1\ninquiry = imprinter\n", [](const std::string&) {
        ArmedDuplexJob();
    });
}

// A job's start that cannot start the motor is refused with the device's status.
TEST(ImprinterE2E, MotorFailureRefusesTheJob) {
    RunScenario("count = 1\nserial = IMPFAIL\nsheets = 1\ninquiry = imprinter\n"
                "fault = check op=send type=0x20D key=4 asc=0x44 ascq=0x02\n",
                [](const std::string&) {
                    App app;
                    OpenFirst(app);
                    ScanParameter sp = Record(2, 160, 100, 1);
                    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                    EXPECT_EQ(ScanPage(app, 0).startResult, -3004);
                    EXPECT_FALSE(JobRunning(app));
                });
}

// Whole NVM of a version-2 scanner: read, change, write, and read back after reopening.
TEST(NvmE2E, Version2RoundTripThroughTheLibrary) {
    RunScenario("count = 1\nserial = NVME2E\ninquiry = nvm\nnvm-version = 2\n", [](const std::string&) {
        App app;
        OpenFirst(app);
        NVMData200* rec = nullptr;
        ASSERT_EQ(RZReadNVMData(0, &app.h, reinterpret_cast<void**>(&rec), 0), 0);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(+rec->Version, 200);
        EXPECT_EQ(+rec->Size, 153);
        EXPECT_EQ(std::string(rec->SN, 6), "NVME2E");
        rec->JamCount = 0x01020304;
        rec->BornYear = 2026;
        ASSERT_EQ(RZWriteNVMData(0, &app.h, 0, 0, rec, 1), 0);
        EXPECT_EQ(RZTestNVM(0, &app.h), 0);
        ASSERT_EQ(RZTerminateDevice(0, &app.h), 0);
        ASSERT_EQ(RZInitializeDevice(0, nullptr, &app.h), 0);
        NVMData200 again;
        std::memset(&again, 0, sizeof again);
        NVMData200* p = &again;
        ASSERT_EQ(RZReadNVMData(0, &app.h, reinterpret_cast<void**>(&p), 0), 0);
        EXPECT_EQ(+again.JamCount, 0x01020304u);
        EXPECT_EQ(+again.BornYear, 2026);
        const std::vector<uint8_t> dev = sim::ScannerSet::Instance().At(0)->Nvm();
        EXPECT_EQ(dev[86], 1);   // big-endian in the scanner
        EXPECT_EQ(dev[89], 4);
        RZMemFree(0, rec);
    });
}

}  // namespace

namespace {
// Pre-set imprinter (ExtParam0 bit 14): the head was switched when the parameters were set;
// the job starts the motor with prefire and leaves head and motor to RZStopJob.
TEST(ImprinterE2E, PresetJobLeavesHeadAndMotorToStopJob) {
    RunScenario("count = 1\nserial = IMPSET\nsheets = 1\ninquiry = imprinter\n", [](const std::string&) {
        App app;
        OpenFirst(app);
        auto s = sim::ScannerSet::Instance().At(0);
        ScanParameter sp = Record(2, 160, 100, 1);
        sp.ExtParam0 = 0x4000;
        ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
        ImprinterParameter p;
        std::memset(&p, 0, sizeof p);
        s->ClearCapture();
        ASSERT_EQ(RZSetImprinterParameter(0, &app.h, &p, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(ImprinterSequence(*s), (std::vector<std::string>{"SEND 203:0", "SEND 20C:1", "SEND B2", "SEND 20C:0"}));
        s->ClearCapture();
        PageResult page = ScanPage(app, 0);
        ASSERT_EQ(page.startResult, 0);
        EXPECT_EQ(page.stopResult, 0);
        EXPECT_EQ(ImprinterSequence(*s),
                  (std::vector<std::string>{"RESERVE", "WINDOW", "SEND 20D:1", "SEND 203:0", "RELEASE"}));
        EXPECT_TRUE(s->Imprinter().motorRunning);
        s->ClearCapture();
        EXPECT_EQ(RZStopJob(0, &app.h), 0);
        EXPECT_EQ(ImprinterSequence(*s), (std::vector<std::string>{"SEND B2", "SEND 20C:0", "SEND 20D:2"}));
        EXPECT_FALSE(s->Imprinter().motorRunning);
    });
}
}  // namespace
