// Service exports inside the driver: the job guard, the calibration run's hold on the
// device lock, the kept control-raw request, and calibration and pass-through beside a
// second thread that opens and closes the device.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "devmgr_fixture.h"
#include "device/io_object.h"
#include "device/scanner.h"
#include "sim/inquiry_block.h"

namespace devmgrtest {
namespace {

class ServiceExportsTest : public DevMgrTest {
protected:
    // A second command layer on the same scanner, as another process would hold it.
    std::unique_ptr<IoObject> Other(HDevice h) {
        return std::unique_ptr<IoObject>(CreateUsbIo(Ctx(h)->Record, 1));
    }
};

std::vector<uint8_t> InquiryCommand() { return {0xE2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0}; }

TEST_F(ServiceExportsTest, DeviceCallsDuringAJobAnswerBusyAtOnce) {
    auto s = Add("SJOB", sim::kInquiryGeneralTags | sim::kInquiryNetwork);
    HDevice h = StartAndOpen();
    s->ClearCapture();
    Ctx(h)->blJobActive = 1;
    uint8_t buf[300] = {};
    uint32_t passes = 0;
    void* value = nullptr;
    JobInformation* info = nullptr;
    ControlRawRequest q = {};
    q.wVersion = 200;
    ControlRawResult r;
    USBBypass b = {};
    b.PipeType = 1;
    b.u.Bulk.Direct = 1;
    b.u.Bulk.dwDataSize = 4;
    auto cmd = InquiryCommand();
    SCSICommand sc = {};
    sc.pCommand = cmd.data();
    sc.byCommandSize = 12;
    sc.dwCommandIoType = 2;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RZGeneralOperation(0, &h, 1, 25, 2, 16, buf), -2001);
    EXPECT_EQ(RZGeneralOperation(0, &h, 2, 0x4010, 2, 1, buf), -2001);
    EXPECT_EQ(RZReadNetworkValue(0, &h, 0, &value), -2001);
    EXPECT_EQ(RZWriteNetworkValue(0, &h, 1, 2, buf), -2001);
    EXPECT_EQ(RZReadJobInformation(0, &h, &info), -2001);
    EXPECT_EQ(RZResetCalibrationData(0, &h, &passes), -2001);
    EXPECT_EQ(RZDoCalibrationData(0, &h), -2001);
    EXPECT_EQ(RZSendControlRawData(0, &h, &q, &r), -2001);
    EXPECT_EQ(RZShadingCalibration(0, &h, 1), -2001);
    EXPECT_EQ(RZReadRawData(0, &h, buf, 16), -2001);
    EXPECT_EQ(RZReadFlashRAMData(0, &h, buf, 16), -2001);
    EXPECT_EQ(RZSCSICommand(0, &h, &sc), -2001);
    EXPECT_EQ(RZUSBBypass(0, &h, &b, buf), -2001);
    // Answers without the scanner still come: the job's JPEG tables and the flash facts.
    EXPECT_EQ(RZGeneralOperation(0, &h, 1, 9, 2, 64, buf), 0);
    FlashRAMInfo fi;
    EXPECT_EQ(RZReadFlashRAMInfo(0, &h, &fi), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    EXPECT_TRUE(s->Capture().empty());
    Ctx(h)->blJobActive = 0;
    // The job's status was not touched by the refusals.
    EXPECT_EQ(Ctx(h)->lLastStatus, 0);
}

TEST_F(ServiceExportsTest, TheCalibrationRunHoldsTheLockAcrossCallsUntilItEnds) {
    auto s = Add("SCAL");
    s->WithServices([](sim::ServiceBlocks& b) { b.calibration.busyPolls = 2; });
    HDevice h = StartAndOpen();
    auto other = Other(h);
    ASSERT_TRUE(other);
    uint32_t passes = 0;
    ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0);
    EXPECT_TRUE(Ctx(h)->pIo->IsLockHeld());
    EXPECT_FALSE(other->IoLockStart());
    EXPECT_EQ(other->GetLastError(), -2000);
    // Other exports of this device wait for the run like anyone else.
    EXPECT_EQ(RZDeviceStatus(0, &h), -2000);
    // Reset again inside the run does not lock twice.
    ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0);
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
    EXPECT_TRUE(Ctx(h)->pScanner->blCalibrationStarted());
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
    EXPECT_FALSE(other->IoLockStart());
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);   // finished
    EXPECT_FALSE(Ctx(h)->pScanner->blCalibrationStarted());
    EXPECT_FALSE(Ctx(h)->pIo->IsLockHeld());
    ASSERT_TRUE(other->IoLockStart());
    other->IoLockEnd();
    s->WithServices([](sim::ServiceBlocks& b) { EXPECT_EQ(b.calibration.starts, 1u); });

    // A failed poll ends the run: flags cleared, the lock free for the other holder at once.
    std::string why;
    ASSERT_TRUE(s->InjectFault("check op=read type=0x6D key=4 asc=0x44 ascq=0x00", &why)) << why;
    ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0);
    EXPECT_EQ(RZDoCalibrationData(0, &h), -2999);
    EXPECT_FALSE(Ctx(h)->pScanner->blCalibrationStarted());
    EXPECT_FALSE(Ctx(h)->pIo->IsLockHeld());
    EXPECT_EQ(Ctx(h)->blCalibrationRun, 0);
    ASSERT_TRUE(other->IoLockStart());
    // While another holder has the device, the run cannot begin.
    EXPECT_EQ(RZResetCalibrationData(0, &h, &passes), -2000);
    EXPECT_EQ(RZDoCalibrationData(0, &h), -2000);
    EXPECT_EQ(Ctx(h)->blCalibrationRun, 0);
    other->IoLockEnd();
}

// The application cannot tell a busy poll from the finishing one (both answer 0), so it may
// poll once more after the run ended. That poll holds the device for its own commands only.
TEST_F(ServiceExportsTest, APollAfterTheRunEndedLeavesTheDeviceFree) {
    auto s = Add("SCAL");
    s->WithServices([](sim::ServiceBlocks& b) { b.calibration.busyPolls = 2; });
    HDevice h = StartAndOpen();
    auto other = Other(h);
    ASSERT_TRUE(other);
    uint32_t passes = 0;
    ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0);
    ASSERT_EQ(passes, 3u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
    ASSERT_FALSE(Ctx(h)->pIo->IsLockHeld());
    for (int extra = 0; extra < 3; ++extra) {
        SCOPED_TRACE(extra);
        EXPECT_EQ(RZDoCalibrationData(0, &h), 0);
        EXPECT_FALSE(Ctx(h)->pIo->IsLockHeld());
        EXPECT_EQ(Ctx(h)->blCalibrationRun, 0);
        ASSERT_TRUE(other->IoLockStart());
        other->IoLockEnd();
        EXPECT_EQ(RZDeviceStatus(0, &h), 0);
    }
    // The stray polls started the scanner once more, as the first poll of a run does, and
    // polled it to its end.
    s->WithServices([](sim::ServiceBlocks& b) {
        EXPECT_EQ(b.calibration.starts, 2u);
        EXPECT_FALSE(b.calibration.running);
    });
    EXPECT_FALSE(Ctx(h)->pScanner->blCalibrationStarted());
}

TEST_F(ServiceExportsTest, TerminatingTheDeviceEndsARunThatIsStillOpen) {
    auto s = Add("SCAL");
    s->WithServices([](sim::ServiceBlocks& b) { b.calibration.busyPolls = 5; });
    HDevice h = StartAndOpen();
    auto other = Other(h);
    ASSERT_TRUE(other);
    uint32_t passes = 0;
    ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0);
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);   // busy: the run holds the device
    ASSERT_TRUE(Ctx(h)->pIo->IsLockHeld());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RZTerminateDevice(0, &h), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));   // no wait on itself
    EXPECT_FALSE(Ctx(h)->pIo->IsLockHeld());
    EXPECT_EQ(Ctx(h)->blCalibrationRun, 0);
    EXPECT_FALSE(Ctx(h)->pScanner->blCalibrationStarted());
    ASSERT_TRUE(other->IoLockStart());
    other->IoLockEnd();
    EXPECT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
    EXPECT_EQ(RZDeviceStatus(0, &h), 0);
}

TEST_F(ServiceExportsTest, OnlyVersion200RequestsAreKeptWithAZeroTail) {
    Add("SRAW");
    HDevice h = StartAndOpen();
    ControlRawRequest q;
    std::memset(&q, 0x5A, sizeof q);
    q.wVersion = 200;
    ControlRawResult r;
    ASSERT_EQ(RZSendControlRawData(0, &h, &q, &r), 0);
    uint8_t kept[24] = {};
    std::memcpy(kept, &q, 20);
    EXPECT_EQ(std::memcmp(Ctx(h)->abyControlRawRequest, kept, 24), 0);
    EXPECT_EQ(std::memcmp(Ctx(h)->abyControlRawResult, &r, 36), 0);
    ControlRawRequest old;
    std::memset(&old, 0x33, sizeof old);
    old.wVersion = 100;
    ASSERT_EQ(RZSendControlRawData(0, &h, &old, &r), 0);
    EXPECT_EQ(std::memcmp(Ctx(h)->abyControlRawRequest, kept, 24), 0);
    EXPECT_EQ(+r.awValue[1], 0x3333);
}

// Thread B opens the scanner through a command layer of its own, asks it and closes it, over
// and over; thread C opens and closes a second scanner through the API. Neither may slip into
// the first thread's held device, nor may the first thread's results change.
class BesideOpenClose {
public:
    BesideOpenClose(const DeviceRecord& record, HDevice second) : record_(record), second_(second) {
        b_ = std::thread([this] {
            while (!stop_) {
                std::unique_ptr<IoObject> io(CreateUsbIo(record_, 1));
                if (!io) continue;
                if (io->IoLockStart()) {
                    uint8_t inq[16];
                    if (io->StandardInquiry(inq, sizeof inq)) ++asked_;
                    io->IoLockEnd();
                }
            }
        });
        c_ = std::thread([this] {
            while (!stop_) {
                HDevice h = 0;
                if (RZInitializeDevice(0, "virtual:0x2F1A:0x0640:SIDE_vs", &h) == 0) ++opened_;
                RZTerminateDevice(0, &second_);
            }
        });
    }
    ~BesideOpenClose() {
        stop_ = true;
        b_.join();
        c_.join();
    }
    uint32_t asked() const { return asked_; }
    uint32_t opened() const { return opened_; }

private:
    DeviceRecord record_;
    HDevice second_;
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> asked_{0}, opened_{0};
    std::thread b_, c_;
};

// The inquiry head in three raw phases; its data and status must be the scanner's.
void AskInquiryByHand(HDevice h, const std::vector<uint8_t>& inquiry) {
    auto cmd = InquiryCommand();
    uint8_t data[5] = {}, status[3] = {0xEE, 0xEE, 0xEE};
    SCSICommand sc = {};
    sc.pCommand = cmd.data();
    sc.byCommandSize = 12;
    sc.dwCommandIoType = 2;
    sc.pData = data;
    sc.dwDataSize = 5;
    sc.dwDataIoType = 3;
    sc.pStatus = status;
    sc.dwStatusSize = 3;
    sc.dwStatusIoType = 3;
    ASSERT_EQ(RZSCSICommand(0, &h, &sc), 0);
    EXPECT_EQ(std::memcmp(data, inquiry.data(), 5), 0);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 1);
    EXPECT_EQ(status[2], 0);
}

TEST_F(ServiceExportsTest, CalibrationAndPassThroughBesideAThreadThatOpensAndClosesTheDevice) {
    SetDeviceLockWaitMs(5000);
    auto s = Add("SMAIN");
    Add("SIDE");
    s->WithServices([](sim::ServiceBlocks& b) { b.calibration.busyPolls = 1; });
    HDevice h = StartAndOpen();
    const auto head = s->Inquiry();
    int runs = 0;
    {
        BesideOpenClose beside(Ctx(h)->Record, 2);
        // Until both side threads have done their part many times, within a bound.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int& run = runs; run < 15 || ((beside.asked() < 20 || beside.opened() < 5) &&
                                           std::chrono::steady_clock::now() < until);
             ++run) {
            uint32_t passes = 0;
            ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0) << run;
            ASSERT_EQ(passes, 3u);
            ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
            ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
            EXPECT_EQ(Ctx(h)->blCalibrationRun, 0);

            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(run);
                ASSERT_NO_FATAL_FAILURE(AskInquiryByHand(h, head));
            }
        }
        EXPECT_GT(beside.asked(), 0u);
        EXPECT_GT(beside.opened(), 0u);
    }
    s->WithServices([&](sim::ServiceBlocks& b) { EXPECT_EQ(b.calibration.starts, uint32_t(runs)); });
}

}  // namespace
}  // namespace devmgrtest
