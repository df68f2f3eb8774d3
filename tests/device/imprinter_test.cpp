// The imprinter: its blocks byte for byte against the scanner's checks, the multi-page
// rules, and the two exports against a virtual scanner with an imprinter.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "devmgr_fixture.h"
#include "device/imprinter.h"
#include "device/imprinter_blocks.h"
#include "device/scanner.h"
#include "platform/clock.h"
#include "sim/fault.h"
#include "sim/imprinter_unit.h"

namespace devmgrtest {
namespace {

using Bytes = std::vector<uint8_t>;

platform::LocalTime PrintDate() { return platform::LocalTime{2026, 12, 11, 13, 5, 9, 0, 5}; }

// Every block layout: what the driver builds, the bytes the scanner expects, and the bytes
// the scanner checks (a change of any of them is refused).
TEST(ImprinterBlocks, EveryLayoutByteForByte) {
    const uint8_t sym6[6] = {1, 2, 3, 4, 5, 6}, len6[6] = {1, 0, 0, 0, 0, 1};
    const uint8_t sym10[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, len10[10] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t text[4] = {0x41, 0, 0x42, 0};
    const uint8_t image[3] = {0xAA, 0xBB, 0xCC};
    struct Case {
        const char* name;
        uint16_t type;
        Bytes built;
        Bytes expected;
        std::vector<size_t> checked;   // bytes whose change the scanner refuses
    };
    const Case cases[] = {
        {"positions", 0x202, BuildImprinterPositions({0x01020304, 6, 0x100, 0x200, 0x300}),
         {0, 0, 1, 0, 0, 0, 39, 1, 2, 3, 4, 0, 0, 0, 6, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {2, 6, 27, 38}},
        {"format", 0x203, BuildImprinterFormat(0x1F), {0, 0, 1, 0, 0, 0, 1, 0x1F}, {2, 3, 6}},
        {"multi-page", 0x203, BuildImprinterDataBlock(image, 3), {0, 0, 1, 0, 0, 0, 10, 0xAA, 0xBB, 0xCC}, {2, 6}},
        {"date-time text", 0x204, BuildImprinterDateTimeText(1, sym6, len6, text, 4),
         {0, 0, 1, 0, 0, 0, 25, 1, 0, 1, 1, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 0x41, 0, 0x42, 0},
         {2, 6, 8, 10, 20}},
        {"counter text", 0x205, BuildImprinterCounterText(2, sym10, len10, text, 2),
         {0, 0, 1, 0, 0, 0, 31, 2, 0, 9, 0, 8, 0, 7, 1, 6, 0, 5, 0, 4, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0x41, 0},
         {2, 6, 8, 14}},
        {"image", 0x206, BuildImprinterDataBlock(image, 3), {0, 0, 1, 0, 0, 0, 10, 0xAA, 0xBB, 0xCC}, {2, 6}},
        {"date and time", 0x207, BuildImprinterDateTime(PrintDate()),
         {0, 0, 1, 0, 0, 0, 14, 0x07, 0xEA, 12, 11, 13, 5, 9}, {2, 6}},
        {"head on", 0x20C, BuildImprinterHead(true), {0, 0, 1, 0, 0, 0, 8, 1}, {2, 5, 6, 7}},
        {"head off", 0x20C, BuildImprinterHead(false), {0, 0, 1, 0, 0, 0, 8, 0}, {2, 6}},
        {"motor prefire", 0x20D, BuildImprinterMotor(kMotorStartPrefire), {0, 0, 1, 0, 0, 0, 8, 1}, {2, 6}},
        {"motor start", 0x20D, BuildImprinterMotor(kMotorStart), {0, 0, 1, 0, 0, 0, 8, 5}, {2, 6, 7}},
        {"motor stop check", 0x20D, BuildImprinterMotor(kMotorStopCheck), {0, 0, 1, 0, 0, 0, 8, 2}, {2, 6}},
        {"motor stop", 0x20D, BuildImprinterMotor(kMotorStop), {0, 0, 1, 0, 0, 0, 8, 0}, {2, 6}},
        {"switch", 0xB2, BuildImprinterSwitch(), {0, 0, 1, 0, 9, 0, 0, 0, 0}, {2, 3, 4, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
        EXPECT_TRUE(sim::ImprinterUnit::LayoutValid(c.type, c.expected));
        for (size_t at : c.checked) {
            Bytes bad = c.expected;
            bad[at] ^= 0x40;
            EXPECT_FALSE(sim::ImprinterUnit::LayoutValid(c.type, bad)) << "byte " << at;
        }
        Bytes longer = c.expected;
        longer.push_back(0);
        if (c.type != 0x203 && c.type != 0x206) {
            EXPECT_FALSE(sim::ImprinterUnit::LayoutValid(c.type, longer));
        }
    }
    // Totals from application sizes never wrap and stay bounded.
    EXPECT_TRUE(BuildImprinterDataBlock(image, 0xFFFFFFFFull).empty());
    EXPECT_TRUE(BuildImprinterDataBlock(nullptr, 3).empty());
    EXPECT_TRUE(BuildImprinterCounterText(0, sym10, len10, nullptr, 2).empty());
    EXPECT_EQ(BuildImprinterCounterText(0, sym10, len10, nullptr, 0).size(), 29u);
}

// Multi-page settings: items must be enabled; the date-time kind must fit DateTimeType.
TEST(ImprinterBlocks, MultiPageValidation) {
    // Kinds each DateTimeType carries (bit k: kind k), 6 and 7 always.
    const uint8_t fits[7] = {0xC0, 0xC1, 0xC2, 0xC7, 0xC9, 0xD2, 0xFF};
    for (uint8_t type = 0; type <= 6; ++type)
        for (uint8_t kind = 0; kind < 16; ++kind) {
            const uint8_t s = uint8_t(kind << 4 | 0x08);
            const bool want = kind < 8 && (fits[type] >> kind & 1);
            EXPECT_EQ(ImprinterMultiPageValid(&s, 1, false, false, true, type), want)
                << "type " << int(type) << " kind " << int(kind);
        }
    const uint8_t image = 0x01, counter = 0x02, dateTime = 0x08, all[3] = {0x01, 0x02, 0x18};
    EXPECT_FALSE(ImprinterMultiPageValid(&image, 1, false, true, true, 6));
    EXPECT_TRUE(ImprinterMultiPageValid(&image, 1, true, false, false, 0));
    EXPECT_FALSE(ImprinterMultiPageValid(&counter, 1, true, false, true, 6));
    EXPECT_FALSE(ImprinterMultiPageValid(&dateTime, 1, true, true, false, 0));
    EXPECT_TRUE(ImprinterMultiPageValid(all, 3, true, true, true, 2));
    EXPECT_FALSE(ImprinterMultiPageValid(all, 3, true, true, true, 1));   // kind 1 with type 1
}

class ImprinterTest : public DevMgrTest {
protected:
    void SetUp() override {
        DevMgrTest::SetUp();
        platform::SetLocalTimeForTest(&PrintDate);
    }
    void TearDown() override {
        platform::SetLocalTimeForTest(nullptr);
        DevMgrTest::TearDown();
    }
    HDevice Open() {
        s = Add("IMP1", sim::kInquiryImprinter);
        HDevice h = StartAndOpen();
        s->EditImprinter([](sim::ImprinterUnit& u) { u.received.clear(); });
        return h;
    }
    // The imprinter blocks the scanner received since the last clear: "type:byte7".
    std::vector<std::string> Blocks() const {
        std::vector<std::string> out;
        for (const sim::ImprinterBlock& b : s->Imprinter().received) {
            char t[32];
            std::snprintf(t, sizeof t, "%X%s%s", b.dataType,
                          b.bytes.size() == 8 || b.dataType == 0x203 ? ":" : "",
                          b.bytes.size() == 8 ? std::to_string(b.bytes[7]).c_str() : "");
            out.push_back(std::string(t) + (b.accepted ? "" : "!"));
        }
        return out;
    }
    // The last block of this type (a copy: the scanner goes on recording).
    std::unique_ptr<sim::ImprinterBlock> Last(uint16_t type) const {
        const sim::ImprinterUnit unit = s->Imprinter();
        for (auto it = unit.received.rbegin(); it != unit.received.rend(); ++it)
            if (it->dataType == type) return std::unique_ptr<sim::ImprinterBlock>(new sim::ImprinterBlock(*it));
        return std::unique_ptr<sim::ImprinterBlock>(new sim::ImprinterBlock());
    }
    void Clear() {
        s->EditImprinter([](sim::ImprinterUnit& u) { u.received.clear(); });
    }
    static ImprinterParameter Param() {
        ImprinterParameter p;
        std::memset(&p, 0, sizeof p);
        return p;
    }
    std::shared_ptr<sim::VirtualScanner> s;
};

TEST_F(ImprinterTest, ImageOnlySendsItsBlocksInOrder) {
    HDevice h = Open();
    ImprinterParameter p = Param();
    p.EnablePrintImage = 1;
    p.dwPrintImageSize = 5;
    p.dwPrintImageYPosition = 77;
    uint8_t image[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(RZSetImprinterParameter(0, &h, &p, nullptr, image, nullptr, nullptr), 0);
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"207", "203:1", "206", "202"}));
    const Bytes when = Last(0x207)->bytes;
    EXPECT_EQ(Bytes(when.begin() + 7, when.end()), (Bytes{0x07, 0xEA, 12, 11, 13, 5, 9}));
    const Bytes pos = Last(0x202)->bytes;
    EXPECT_EQ(pos[22], 77);
    EXPECT_EQ(Bytes(pos.begin() + 7, pos.begin() + 19), Bytes(12, 0));   // counter off: 0
    const Bytes sent = Last(0x206)->bytes;
    EXPECT_EQ(Bytes(sent.begin() + 2, sent.end()), (Bytes{1, 0, 0, 0, 12, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(Ctx(h)->pImprinter->IsArmed());
}

TEST_F(ImprinterTest, CounterDateTimeAndMultiPage) {
    HDevice h = Open();
    ImprinterParameter p = Param();
    p.EnableCounter = 1;
    p.CounterLength = 6;
    p.dwCounterStartValue = 1000;
    p.dwCounterYPosition = 10;
    p.CounterSymbolLength[0] = 2;
    p.DateTimeType = 3;
    p.DateTimeSymbolLength[5] = 1;
    p.dwDateTimeYPosition = 30;
    uint8_t counter[4] = {'A', 0, 'B', 0}, dateTime[2] = {'/', 0};
    ASSERT_EQ(RZSetImprinterParameter(0, &h, &p, counter, nullptr, dateTime, nullptr), 0);
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"207", "203:46", "205", "204", "202"}));   // 0x2E: counter, date-time kind 2
    EXPECT_EQ(Last(0x205)->bytes.size(), 33u);
    EXPECT_EQ(Last(0x204)->bytes.size(), 23u);
    const Bytes pos = Last(0x202)->bytes;
    EXPECT_EQ(pos[10], 0xE8);   // 1000
    EXPECT_EQ(pos[14], 6);
    EXPECT_EQ(pos[18], 10);
    EXPECT_EQ(pos[26], 30);

    // Multi-page settings go in place of the format block.
    Clear();
    p.EnableMultiPagesSetting = 1;
    p.dwMultiPagesSettingSize = 2;
    uint8_t settings[2] = {0x02, 0x38};   // counter; date-time kind 3 fits type 4 only ...
    EXPECT_EQ(RZSetImprinterParameter(0, &h, &p, counter, nullptr, dateTime, settings), -2005);
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"203:0"}));   // ... so nothing is to be printed
    Clear();
    settings[1] = 0x28;   // kind 2 fits type 3
    ASSERT_EQ(RZSetImprinterParameter(0, &h, &p, counter, nullptr, dateTime, settings), 0);
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"207", "203:", "205", "204", "202"}));
    const Bytes multi = Last(0x203)->bytes;
    EXPECT_EQ(Bytes(multi.begin() + 2, multi.end()), (Bytes{1, 0, 0, 0, 9, 0x02, 0x28}));
}

// Application records that cannot be sent: -2005 (or -2006), and the device is told that
// nothing is to be printed. Sizes near the 32-bit limit never wrap (ASan watches).
TEST_F(ImprinterTest, MalformedRecordsAreRefused) {
    HDevice h = Open();
    uint8_t small[4] = {};
    struct Case {
        const char* name;
        void (*edit)(ImprinterParameter&);
        bool counterText, image, multiPage;
    } cases[] = {
        {"counter without text", [](ImprinterParameter& p) { p.EnableCounter = 1; p.CounterSymbolLength[3] = 5; }, false, true, true},
        {"image without data", [](ImprinterParameter& p) { p.EnablePrintImage = 1; p.dwPrintImageSize = 4; }, true, false, true},
        {"image of 4 GiB", [](ImprinterParameter& p) { p.EnablePrintImage = 1; p.dwPrintImageSize = 0xFFFFFFFF; }, true, true, true},
        {"image of 4 GiB - 7", [](ImprinterParameter& p) { p.EnablePrintImage = 1; p.dwPrintImageSize = 0xFFFFFFF9; }, true, true, true},
        {"multi-page without data", [](ImprinterParameter& p) { p.EnablePrintImage = 1; p.EnableMultiPagesSetting = 1; p.dwMultiPagesSettingSize = 3; }, true, true, false},
        {"multi-page of 4 GiB", [](ImprinterParameter& p) { p.EnablePrintImage = 1; p.EnableMultiPagesSetting = 1; p.dwMultiPagesSettingSize = 0xFFFFFFFF; }, true, true, true},
        {"multi-page kind above 7", [](ImprinterParameter& p) { p.DateTimeType = 6; p.EnableMultiPagesSetting = 1; p.dwMultiPagesSettingSize = 1; }, true, true, true},
        {"multi-page image not enabled", [](ImprinterParameter& p) { p.EnableCounter = 1; p.EnableMultiPagesSetting = 1; p.dwMultiPagesSettingSize = 1; }, true, true, true},
        {"date-time type 7", [](ImprinterParameter& p) { p.DateTimeType = 7; }, true, true, true},
        {"date-time type 255", [](ImprinterParameter& p) { p.DateTimeType = 255; p.EnablePrintImage = 1; }, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImprinterParameter p = Param();
        c.edit(p);
        uint8_t settings[1] = {uint8_t(p.DateTimeType == 6 ? 0x98 : 0x01)};
        Clear();
        EXPECT_EQ(RZSetImprinterParameter(0, &h, &p, c.counterText ? small : nullptr, c.image ? small : nullptr, nullptr,
                                          c.multiPage ? settings : nullptr),
                  -2005);
        EXPECT_EQ(Blocks(), (std::vector<std::string>{"203:0"}));
        EXPECT_FALSE(Ctx(h)->pImprinter->IsEnabled());
    }
    EXPECT_EQ(RZSetImprinterParameter(0, &h, nullptr, small, small, small, small), -2005);
    // Nothing enabled: the format block without items.
    ImprinterParameter none = Param();
    Clear();
    EXPECT_EQ(RZSetImprinterParameter(0, &h, &none, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"203:0"}));
}

TEST_F(ImprinterTest, AbilityRecord) {
    HDevice h = Open();
    ImprinterAbility* a = nullptr;
    ASSERT_EQ(RZGetImprinterAbility(0, &h, &a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(+a->wVersion, 200);
    EXPECT_EQ(+a->wSize, 121);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(a);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(b[5 + i], 0x40 + 18 + i);
        EXPECT_EQ(b[13 + i], 0x40 + 26 + i);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b[37 + i], 0x40 + 14 + i);
        EXPECT_EQ(+a->adwInfo[i], sim::kImprinterInfoValues[i]);
    }
    for (int i : {4, 21, 36, 41, 44, 61, 120}) EXPECT_EQ(b[i], 0) << i;
    // A refill of the application's record; a failed information read leaves its fields 0.
    std::string why;
    ASSERT_TRUE(s->InjectFault("check op=read type=0x201 key=4 asc=0x44 ascq=0x00", &why)) << why;
    ImprinterAbility* same = a;
    ASSERT_EQ(RZGetImprinterAbility(0, &h, &same), 0);
    EXPECT_EQ(same, a);
    EXPECT_EQ(+a->adwInfo[0], 0u);
    EXPECT_EQ(b[5], 0x40 + 18);
    RZMemFree(0, a);
    EXPECT_EQ(RZGetImprinterAbility(0, &h, nullptr), -2005);
    Ctx(h)->blJobActive = 1;
    EXPECT_EQ(RZGetImprinterAbility(0, &h, &a), -2001);
    ImprinterParameter p = Param();
    EXPECT_EQ(RZSetImprinterParameter(0, &h, &p, nullptr, nullptr, nullptr, nullptr), -2001);
    Ctx(h)->blJobActive = 0;

    // The head's presence is status byte 7 bit 1, read again at each opening.
    EXPECT_TRUE(Ctx(h)->pImprinter->IsHeadPresent());
    s->EditImprinter([](sim::ImprinterUnit& u) { u.headPresent = false; });
    ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
    EXPECT_TRUE(Ctx(h)->pImprinter->IsPresent());
    EXPECT_FALSE(Ctx(h)->pImprinter->IsHeadPresent());
}

TEST_F(ImprinterTest, WithoutImprinterBothExportsAnswerNoDevice) {
    Add("PLAIN");
    HDevice h = StartAndOpen();
    ImprinterAbility* a = nullptr;
    ImprinterParameter p = Param();
    EXPECT_EQ(RZGetImprinterAbility(0, &h, &a), -2019);
    EXPECT_EQ(RZSetImprinterParameter(0, &h, &p, nullptr, nullptr, nullptr, nullptr), -2019);
    HDevice none = 99;
    EXPECT_EQ(RZGetImprinterAbility(0, &none, &a), -2019);
}

TEST_F(ImprinterTest, MotorAndHeadStateAndThePresetPath) {
    HDevice h = Open();
    Imprinter* imp = Ctx(h)->pImprinter.get();
    ASSERT_TRUE(imp->StartImprinterMotor(true));
    ASSERT_TRUE(imp->StartImprinterMotor(false));
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"20D:1"}));
    ASSERT_TRUE(imp->StopImprinterMotor(false));
    ASSERT_TRUE(imp->StopImprinterMotor(true));
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"20D:1", "20D:0"}));

    // Pre-set (ExtParam0 bit 14) on an ADF method: head on, switch, head off; the motor
    // does not run, so no motor block.
    ScanParameter sp;
    Ctx(h)->pScanner->GetAPScanParameter(&sp);
    sp.ExtParam0 = 0x4000;
    sp.ScanMethod = 4;
    Ctx(h)->pScanner->SetAPScanParameter(sp);
    ImprinterParameter p = Param();
    p.EnablePrintImage = 1;
    Clear();
    ASSERT_EQ(RZSetImprinterParameter(0, &h, &p, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"207", "203:1", "206", "202", "20C:1", "B2", "20C:0"}));
    EXPECT_FALSE(s->Imprinter().headEnabled);

    // A failing head command fails the call and leaves nothing to print.
    std::string why;
    ASSERT_TRUE(s->InjectFault("check op=send type=0x20C key=4 asc=0x44 ascq=0x00", &why)) << why;
    Clear();
    EXPECT_EQ(RZSetImprinterParameter(0, &h, &p, nullptr, nullptr, nullptr, nullptr), -2999);
    EXPECT_EQ(Blocks().back(), "203:0");
    // Closing the device tells it once more that nothing is to be printed.
    Clear();
    ASSERT_EQ(RZTerminateDevice(0, &h), 0);
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"203:0"}));
    ImprinterAbility* a = nullptr;
    EXPECT_EQ(RZGetImprinterAbility(0, &h, &a), -2019);
}

// The job-armed flag ends with RZStopJob also when the device lock is not obtained: the
// next job must not imprint with parameters the application stopped.
TEST_F(ImprinterTest, StopJobDisarmsEvenWhenTheLockIsHeldElsewhere) {
    HDevice h = Open();
    ImprinterParameter p = Param();
    p.EnablePrintImage = 1;
    uint8_t image[1] = {9};
    p.dwPrintImageSize = 1;
    ASSERT_EQ(RZSetImprinterParameter(0, &h, &p, nullptr, image, nullptr, nullptr), 0);
    ASSERT_TRUE(Ctx(h)->pImprinter->IsArmed());
    DeviceLock other;
    ASSERT_TRUE(other.Open(Ctx(h)->Record.szLockName));
    ASSERT_EQ(other.Acquire(0), DeviceLock::Outcome::Acquired);
    RZStopJob(0, &h);
    EXPECT_FALSE(Ctx(h)->pImprinter->IsArmed());
    other.Release();
}

// The driver's stop tells the imprinter that nothing is to be printed only under the device
// lock: while another holder has the device, it sends nothing.
TEST_F(ImprinterTest, TheObjectsEndSpeaksToTheDeviceOnlyUnderItsLock) {
    HDevice h = Open();
    (void)h;
    Clear();
    DeviceLock other;
    ASSERT_TRUE(other.Open(Ctx(h)->Record.szLockName));
    ASSERT_EQ(other.Acquire(0), DeviceLock::Outcome::Acquired);
    RZTerminateDriver();
    EXPECT_TRUE(Blocks().empty());
    other.Release();
    // With the device free, the stop tells it.
    h = StartAndOpen();
    Clear();
    RZTerminateDriver();
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"203:0"}));
}

TEST_F(ImprinterTest, AbsentImprinterSendsNothing) {
    sim::ScannerConfig c;
    c.serial = "IMP2";
    c.inquiry = sim::kInquiryImprinter;
    c.imprinterPresent = false;
    s = sim::ScannerSet::Instance().Add(c);
    HDevice h = StartAndOpen();
    EXPECT_FALSE(Ctx(h)->pImprinter->IsPresent());
    EXPECT_EQ(CountReads(*s, 0x201), 0u);
    ImprinterParameter p = Param();
    p.EnablePrintImage = 1;
    EXPECT_EQ(RZSetImprinterParameter(0, &h, &p, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(s->Imprinter().received.empty());
}

// RZTerminateDevice frees the imprinter under the device lock while another thread asks
// for its ability: each call sees the object whole or not at all.
TEST_F(ImprinterTest, AbilityRacesTerminate) {
    HDevice h = Open();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread asker([&] {
        while (!stop) {
            ImprinterAbility* a = nullptr;
            const int32_t r = RZGetImprinterAbility(0, &h, &a);
            if (r != 0 && r != -2019) ++bad;
            if (a) RZMemFree(0, a);
            // The device lock is polled: leave the other thread room to take it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 20; ++i) {
        HDevice again = h;
        EXPECT_EQ(RZTerminateDevice(0, &again), 0);
        EXPECT_EQ(RZInitializeDevice(0, nullptr, &again), 0);
    }
    stop = true;
    asker.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace devmgrtest

namespace devmgrtest {
namespace {
platform::LocalTime InitDate() { return platform::LocalTime{2026, 3, 15, 8, 0, 0, 0, 0}; }

// Initialising the NVM of a unit with an imprinter resets the imprinter's counter block.
TEST_F(ImprinterTest, InitializeNvmResetsTheCounters) {
    platform::SetLocalTimeForTest(&InitDate);
    s = Add("IMP3", sim::kInquiryImprinter | sim::kInquiryNvm);
    HDevice h = StartAndOpen();
    InitNVMParam p;
    std::memset(&p, 0, sizeof p);
    p.version = 200;
    std::memcpy(p.SN, "UNIT-SERIAL-00000000001", 23);
    ASSERT_EQ(RZInitializeNVM(0, &h, &p), 0);
    const Bytes c = s->Imprinter().counters;
    ASSERT_EQ(c.size(), sim::kImprinterCounterData + 7u);
    for (size_t i = 17; i < 25; ++i) EXPECT_EQ(c[i], 0) << i;
    EXPECT_EQ(Bytes(c.begin() + 25, c.begin() + 29), (Bytes{0x06, 0xB4, 0x9D, 0x20}));   // 112500000
    for (size_t i = 55; i < 61; ++i) EXPECT_EQ(c[i], 0) << i;
    EXPECT_EQ(std::memcmp(&c[89], p.SN, 24), 0);
    EXPECT_EQ(Bytes(c.begin() + 113, c.begin() + 119), (Bytes{0, 3, 0, 15, 0x07, 0xEA}));
    EXPECT_EQ(c[29], 29);   // the rest as the device reported it
    EXPECT_EQ(c[61], 61);

    // A counter block the device announces too short (or too long) for the fields is left alone.
    for (size_t size : {size_t(50), size_t(118), size_t(4097)}) {
        s->EditImprinter([size](sim::ImprinterUnit& u) { u.counters.assign(size, 0xC3); });
        s->ClearCapture();
        ASSERT_EQ(RZInitializeNVM(0, &h, &p), 0);
        EXPECT_EQ(CountReads(*s, 0x20B), 0u) << size;
        EXPECT_EQ(s->Imprinter().counters, Bytes(size, 0xC3));
    }
}
}  // namespace
}  // namespace devmgrtest
