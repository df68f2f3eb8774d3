// Opening, resetting and closing devices against virtual scanners.
#include <chrono>
#include <cstring>
#include <functional>

#include "devmgr_fixture.h"
#include "device/scanner.h"
#include "sim/fault.h"

namespace devmgrtest {
namespace {

class DeviceOpenTest : public DevMgrTest {};

TEST_F(DeviceOpenTest, NullTargetOpensTheFirstDeviceAndASecondOpenResetsIt) {
    auto a = Add("SNA");
    Add("SNB");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    HDevice h = 0;
    ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
    EXPECT_EQ(h, 1u);
    DeviceContext* ctx = Ctx(h);
    EXPECT_EQ(ctx->blOpened, 1);
    EXPECT_EQ(ctx->pScanner->InquiryByte(2), 2);   // the inquiry reached the model
    EXPECT_EQ(CountOps(*a, 0xE2), 2u);             // head, then the announced length
    EXPECT_EQ(CountOps(*a, 0xFF), 0u);

    a->ClearCapture();
    HDevice again = 0;
    ASSERT_EQ(RZInitializeDevice(0, "VIRTUAL:0x2f1a:0x0640:sna_VS", &again), 0);
    EXPECT_EQ(again, 1u);
    EXPECT_EQ(CountOps(*a, 0xE2), 2u);   // closed and opened again
    EXPECT_EQ(CountOps(*a, 0xFF), 1u);   // then one reset command
}

TEST_F(DeviceOpenTest, ReopenWhoseInquiryFailsReportsTheFailure) {
    auto a = Add("SNA");
    HDevice h = StartAndOpen();
    sim::Fault f;
    f.kind = sim::FaultKind::CheckCondition;
    f.op = 0xE2;
    f.key = 4;
    f.ascq = 0x4400;
    a->InjectFault(f);
    a->ClearCapture();
    HDevice again = 0;
    EXPECT_LT(RZInitializeDevice(0, nullptr, &again), 0);
    EXPECT_EQ(CountOps(*a, 0xFF), 0u);   // the reset stopped before its command
    // The scanner answers again: the next opening resets it and succeeds.
    EXPECT_EQ(RZInitializeDevice(0, nullptr, &again), 0);
    EXPECT_EQ(again, h);
}

TEST_F(DeviceOpenTest, RefusalsBeforeAnyDeviceStep) {
    HDevice h = 77;
    // No driver: no manager and no mutex to take.
    EXPECT_EQ(RZInitializeDevice(0, nullptr, &h), -2019);
    EXPECT_EQ(RZTerminateDevice(0, &h), 0);
    EXPECT_EQ(RZResetDevice(0, &h), -2019);
    EXPECT_EQ(h, 77u);

    Add("SNA");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    EXPECT_EQ(RZInitializeDevice(0, nullptr, nullptr), -2005);
    EXPECT_EQ(RZInitializeDevice(0, "usb:0x2F1A:0x0640:NOPE", &h), -2019);
    EXPECT_EQ(h, 77u);
    HDevice unknown = 9;
    EXPECT_EQ(RZTerminateDevice(0, &unknown), -2019);
    EXPECT_EQ(RZResetDevice(0, &unknown), -2019);
}

TEST_F(DeviceOpenTest, TerminateTwiceAndResetKeepTheHandle) {
    auto a = Add("SNA");
    HDevice h = StartAndOpen();
    EXPECT_EQ(RZTerminateDevice(0, &h), 0);
    EXPECT_EQ(RZTerminateDevice(0, &h), 0);
    EXPECT_EQ(Ctx(h)->blOpened, 1);   // stays set: the next open goes through a reset
    a->ClearCapture();
    EXPECT_EQ(RZResetDevice(0, &h), 0);
    EXPECT_EQ(CountOps(*a, 0xFF), 1u);
    EXPECT_EQ(CountOps(*a, 0xE2), 2u);
}

TEST_F(DeviceOpenTest, InquiryVersionOtherThanTwoFailsWithAFreshStatus) {
    Add("SNV", sim::kInquiryVersion1);
    ASSERT_EQ(RZInitializeDriver(1), 0);
    // A reason left from earlier must not come back as this opening's result.
    Ctx(1)->lLastStatus = -1234;
    Ctx(1)->lLastMessage = -4321;
    HDevice h = 0;
    const int32_t r = RZInitializeDevice(0, nullptr, &h);
    EXPECT_EQ(r, -2999);
    EXPECT_EQ(Ctx(1)->blOpened, 0);
    EXPECT_EQ(Ctx(1)->pImprinter, nullptr);
}

TEST_F(DeviceOpenTest, FirstInquiryFailureWithoutRetryCapabilityFailsTheOpening) {
    auto a = Add("SNA");
    sim::Fault f;
    f.kind = sim::FaultKind::CheckCondition;
    f.op = 0xE2;
    f.key = 5;
    f.ascq = 0x2400;
    a->InjectFault(f);
    ASSERT_EQ(RZInitializeDriver(1), 0);
    ASSERT_FALSE(Ctx(1)->pScanner->HasCapability(41));
    HDevice h = 0;
    const int32_t r = RZInitializeDevice(0, nullptr, &h);
    EXPECT_NE(r, 0);
    EXPECT_LT(r, 0);
    EXPECT_EQ(CountOps(*a, 0xE2), 1u);   // no second attempt
    EXPECT_EQ(Ctx(1)->blOpened, 0);
}

// Gamma bank size, image-processing flag, NVM and imprinter probes by inquiry bits.
TEST_F(DeviceOpenTest, InquiryBitsDecideBanksProcessingNvmAndImprinter) {
    struct Case {
        const char* what;
        uint32_t variants;
        uint16_t bank;
        uint8_t processing;
        size_t nvmReads, imprinterReads;
    } cases[] = {
        {"plain", sim::kInquiryFull, 1024, 0, 0, 0},
        {"16-bit gamma", sim::kInquiryGamma16, 2048, 0, 0, 0},
        {"image processing", sim::kInquiryImageProcessing, 1024, 1, 0, 0},
        {"nvm", sim::kInquiryNvm, 1024, 0, 2, 0},
        {"imprinter", sim::kInquiryImprinter, 1024, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RZTerminateDriver();
        sim::ScannerSet::Instance().Clear();
        auto s = Add("SNA", c.variants);
        HDevice h = StartAndOpen();
        DeviceContext* ctx = Ctx(h);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->wGammaBankSize, c.bank);
        EXPECT_EQ(ctx->blImageProcessingDevice, c.processing);
        EXPECT_EQ(CountReads(*s, 0x69), c.nvmReads);
        EXPECT_EQ(CountReads(*s, 0x200), c.imprinterReads);   // present: status, then the head check
        EXPECT_EQ(ctx->pImprinter != nullptr, c.imprinterReads != 0);
        if (c.nvmReads) {
            EXPECT_NE(ctx->pScanner->GetNvmKind(), 0);
        }
        // Both banks hold identity ramps: bytes for 8-bit banks, big-endian 16-bit entries
        // (0, i) for 2048-byte banks.
        const uint8_t* g = ctx->pGammaBuffer.get();
        ASSERT_NE(g, nullptr);
        const uint32_t tableSize = c.bank / 4u;
        bool ramps = true;
        for (uint32_t t = 0; t < 8; ++t) {
            const uint8_t* table = g + t * tableSize;
            for (uint32_t i = 0; i < 256; ++i) {
                if (c.bank == 2048)
                    ramps &= table[2 * i] == 0 && table[2 * i + 1] == i;
                else
                    ramps &= table[i] == i;
            }
        }
        EXPECT_TRUE(ramps);
        EXPECT_EQ(RZTerminateDevice(0, &h), 0);
        EXPECT_EQ(ctx->pImprinter, nullptr);
    }
}

TEST_F(DeviceOpenTest, ImageProcessingThresholdOfByte101) {
    // Byte 101 above 3 marks the scanner as processing images; 3 with 98-100 zero does not.
    CScanner s(nullptr);
    uint8_t inq[265] = {};
    inq[2] = 2;
    inq[4] = 0xFF;
    inq[3] = 0x01;   // announced 511: keep 265
    inq[101] = 4;
    ASSERT_TRUE(s.ParseInquiry(inq, sizeof inq));
    EXPECT_TRUE(s.DoesImageProcessing());
    inq[101] = 3;
    ASSERT_TRUE(s.ParseInquiry(inq, sizeof inq));
    EXPECT_FALSE(s.DoesImageProcessing());
}

TEST_F(DeviceOpenTest, LockHeldElsewhereFailsWithMinus2000) {
    Add("SNA");
    HDevice h = StartAndOpen();
    DeviceContext* ctx = Ctx(h);
    DeviceLock other;
    ASSERT_TRUE(other.Open(ctx->Record.szLockName));
    ASSERT_EQ(other.Acquire(0), DeviceLock::Outcome::Acquired);
    EXPECT_EQ(RZTerminateDevice(0, &h), -2000);
    EXPECT_EQ(RZDeviceStatus(0, &h), -2000);
    other.Release();
    EXPECT_EQ(RZTerminateDevice(0, &h), 0);
}

// Serials that differ only in characters other than letters and digits are other scanners:
// each keeps a lock of its own.
TEST_F(DeviceOpenTest, ScannersWhoseSerialsDifferInPunctuationDoNotShareALock) {
    Add("AB12");
    Add("AB1-2");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    HDevice a = 0, b = 0;
    ASSERT_EQ(RZInitializeDevice(0, "virtual:0x2F1A:0x0640:AB12_vs", &a), 0);
    ASSERT_EQ(RZInitializeDevice(0, "virtual:0x2F1A:0x0640:AB1-2_vs", &b), 0);
    ASSERT_NE(a, b);
    EXPECT_STRNE(Ctx(a)->Record.szLockName, Ctx(b)->Record.szLockName);
    DeviceLock holder;
    ASSERT_TRUE(holder.Open(Ctx(a)->Record.szLockName));
    ASSERT_EQ(holder.Acquire(0), DeviceLock::Outcome::Acquired);
    EXPECT_EQ(RZDeviceStatus(0, &a), -2000);
    EXPECT_EQ(RZDeviceStatus(0, &b), 0);
    EXPECT_EQ(RZInitializeDevice(0, "virtual:0x2F1A:0x0640:AB1-2_vs", &b), 0);
    holder.Release();
}

// Each export waits for a held lock once: opening (then closing after the failure) and
// resetting (close, open, reset command) end after one wait, not one per step.
TEST_F(DeviceOpenTest, HeldLockCostsOneWaitPerExport) {
    Add("SNA");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    SetDeviceLockWaitMs(1500);   // one wait 1.5 s; two would be 3 s
    DeviceLock other;
    ASSERT_TRUE(other.Open(Ctx(1)->Record.szLockName));
    ASSERT_EQ(other.Acquire(0), DeviceLock::Outcome::Acquired);
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } exports[] = {
        {"open", [] { HDevice h = 0; return RZInitializeDevice(0, nullptr, &h); }},
        {"reset", [] { HDevice h = 1; return RZResetDevice(0, &h); }},
        {"status", [] { HDevice h = 1; return RZDeviceStatus(0, &h); }},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        const auto t0 = Clock::now();
        EXPECT_EQ(e.call(), -2000);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_GE(ms, 1450);
        EXPECT_LT(ms, 2500);
    }
    other.Release();
    HDevice h = 0;
    EXPECT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
    EXPECT_EQ(RZResetDevice(0, &h), 0);
}

}  // namespace
}  // namespace devmgrtest
