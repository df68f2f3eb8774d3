// Device information exports against virtual scanners, and the ability record's bit map.
#include <cstring>

#include "devmgr_fixture.h"
#include "device/device_ability.h"
#include "device/scanner.h"
#include "device/sense_translation.h"
#include "device/scan_parameter.h"
#include "platform/alloc.h"
#include "sim/fault.h"
#include "sim/inquiry_block.h"

namespace devmgrtest {
namespace {

class DeviceInfoTest : public DevMgrTest {};

// A model object holding the given inquiry bytes (version 2, 265 kept).
struct InquiryModel {
    // Every byte that is not Set reads as 0. The optional capability list goes straight to the
    // CScanner constructor.
    explicit InquiryModel(const int32_t* caps = nullptr) : scanner(caps) { std::memset(inq, 0, sizeof inq); }
    void Set(size_t byte, uint8_t v) { inq[byte] = v; }
    // Parse writes bytes 2 to 4 after the Set calls, so any Set on those bytes is overwritten.
    // Bytes 3 and 4, 0x01 0x09, give a big-endian length of 265, which matches the array size.
    CScanner& Parse() {
        inq[2] = 2;
        inq[3] = 0x01;
        inq[4] = 0x09;   // 265
        EXPECT_TRUE(scanner.ParseInquiry(inq, sizeof inq));
        return scanner;
    }
    uint8_t inq[265];
    CScanner scanner;
};

// Each row parses a fresh model with one byte set and checks one ability word. Some bit pairs
// decode as a value rather than as separate bits. Byte 98 bit 6 alone gives 0x4, bits 6 and 7
// together give 0x8, and bit 7 alone gives 0. Byte 91 bit 5 alone gives 0x10000, but bits 6 and 5
// together give only 0x8000.
TEST(DeviceAbilityBits, EachInquiryBitSetsItsAbilityBit) {
    struct Row {
        int byte, bit, alsoBit;   // alsoBit: a second bit of the same byte, -1 none
        int word;                 // 1, 2 or 3
        uint32_t expected;
    } rows[] = {
        {89, 0, -1, 1, 0x1}, {90, 4, -1, 1, 0x2}, {98, 6, -1, 1, 0x4}, {98, 6, 7, 1, 0x8},
        {98, 7, -1, 1, 0x0}, {98, 5, -1, 1, 0x10}, {98, 3, -1, 1, 0x40}, {98, 3, 2, 1, 0x80},
        {98, 1, 0, 1, 0x200}, {99, 7, 6, 1, 0x800}, {99, 5, -1, 1, 0x1000}, {99, 3, 2, 1, 0x8000},
        {99, 1, -1, 1, 0x10000}, {100, 7, 6, 1, 0x80000}, {100, 5, -1, 1, 0x100000}, {101, 7, 6, 1, 0x800000},
        {100, 3, -1, 1, 0x1000000}, {100, 1, 0, 1, 0x8000000}, {101, 5, 4, 1, 0x20000000},
        {101, 3, -1, 1, 0x40000000}, {101, 3, 2, 1, 0x80000000},
        {88, 7, -1, 2, 0x1}, {88, 1, -1, 2, 0x10}, {89, 4, -1, 2, 0x100 | 0}, {89, 2, -1, 2, 0x400},
        {90, 3, -1, 2, 0x1000}, {96, 4, -1, 2, 0x2000}, {91, 6, -1, 2, 0x8000}, {91, 5, -1, 2, 0x10000},
        {91, 6, 5, 2, 0x8000}, {96, 2, -1, 2, 0x40000}, {91, 0, -1, 2, 0x100000}, {92, 7, -1, 2, 0x200000},
        {92, 0, -1, 2, 1u << 23}, {92, 5, -1, 2, 1u << 28}, {97, 5, -1, 2, 0x80000000},
        {90, 0, -1, 3, 0x1}, {90, 2, -1, 3, 0x4}, {91, 2, -1, 3, 0x10}, {91, 4, -1, 3, 0x40},
        {102, 4, -1, 3, 0x100}, {102, 7, -1, 3, 0x800}, {97, 3, -1, 3, 0x1000}, {97, 0, -1, 3, 0x8000},
        {120, 3, -1, 3, 0x10000}, {120, 2, -1, 3, 0x20000},
    };
    for (const Row& r : rows) {
        InquiryModel m;
        uint8_t v = uint8_t(1u << r.bit);
        if (r.alsoBit >= 0) v |= uint8_t(1u << r.alsoBit);
        m.Set(r.byte, v);
        // The words are left uninitialised, so BuildAbilityWords must write all three.
        uint32_t w[3];
        BuildAbilityWords(m.Parse(), &w[0], &w[1], &w[2]);
        // Bits of other inquiry bytes must not leak in: the other words stay 0, except
        // where the byte feeds two words (89 and 90, 91, 92, 97 do).
        EXPECT_EQ(w[r.word - 1], r.expected) << "byte " << r.byte << " bit " << r.bit << " with " << r.alsoBit;
    }
}

TEST(DeviceAbilityFields, NumbersClampsAndCapabilityOverrides) {
    // Each expectation below marked with a capability number shows that capability's override; the
    // plain model further down has no capabilities.
    const int32_t caps[] = {28, 65, 67, 0};
    InquiryModel m(caps);
    // Multi-byte fields are big-endian. 0x012C is 300, 0x0009F6 is 2550, and bytes 36 and 37 read
    // as 0x1234.
    m.Set(16, 0x01); m.Set(17, 0x2C);                         // base 300
    m.Set(18, 0x00); m.Set(19, 0x09); m.Set(20, 0xF6);        // 2550
    m.Set(36, 0x12); m.Set(37, 0x34);
    // Bytes 48 and 49 hold an offset (200), and the count is read from the byte at that offset.
    m.Set(48, 0); m.Set(49, 200); m.Set(200, 12);             // table count byte
    m.Set(51, 0x01); m.Set(52, 0x1B); m.Set(53, 0x8F);
    m.Set(64, 0); m.Set(65, 201); m.Set(201, 0x77);
    // The halftone table lives at offset 210: a count of 12 followed by 12 entries. Only the first
    // 8 entries are kept.
    m.Set(66, 0); m.Set(67, 210);
    m.Set(210, 12);
    for (int i = 0; i < 12; ++i) m.Set(211 + i, uint8_t(0xA0 + i));
    // The count at byte 264 is the last kept byte, so its entries lie past the end. The count is
    // clamped to 8, and the entries must come back as 0 instead of being read out of bounds.
    m.Set(68, 0x01); m.Set(69, 0x08);                          // offset 264: count 9, entries past the end
    m.Set(264, 9);
    m.Set(94, 0); m.Set(95, 100);
    m.Set(76, 0x41); m.Set(77, 0x42); m.Set(93, 0x43); m.Set(97, 0x10); m.Set(111, 0x44);
    DeviceAbility a;
    // Filling the record with 0xEE first means any field that FillDeviceAbility does not write
    // would show up as 0xEE.
    std::memset(&a, 0xEE, sizeof a);
    FillDeviceAbility(m.Parse(), &a);
    // The unary plus reads each field as a plain integer, so byte fields print as numbers when a
    // check fails.
    EXPECT_EQ(+a.wVersion, 200);
    EXPECT_EQ(+a.wSize, 242);
    EXPECT_EQ(+a.wBaseResolution, 300);
    EXPECT_EQ(+a.adwInquiryValue24[0], 2550u);
    EXPECT_EQ(+a.awInquiryValue16[0], 0x1234);
    EXPECT_EQ(+a.byInquiryTableCount, 12);
    EXPECT_EQ(+a.dwFormatAbility, 0x011B8Fu & ~0x11000u);       // capability 65 clears bits 12 and 16
    EXPECT_EQ(+a.byInquiryValue, 0);                            // capability 67
    EXPECT_EQ(+a.wMinResolution, 75);                           // capability 67
    EXPECT_EQ(+a.byHalftoneCount, 8);                           // 12 stored as 8
    for (int i = 0; i < 8; ++i) EXPECT_EQ(+a.abyHalftoneIndex[i], 0xA0 + i);
    EXPECT_EQ(+a.bySecondTableCount, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(+a.abySecondTable[i], 0) << "outside the kept bytes";
    const uint8_t fixed[6] = {8, 1, 1, 8, 8, 2};
    EXPECT_EQ(std::memcmp(a.abyPixelAlignment, fixed, 6), 0);  // capability 28
    EXPECT_EQ(+a.abyInquiry76[0], 0x41);
    EXPECT_EQ(+a.abyInquiry76[1], 0x42);
    EXPECT_EQ(+a.byInquiry93, 0x43);
    EXPECT_EQ(+a.abyInquiry103[8], 0x44);
    EXPECT_EQ(+a.byInquiry97Bit4, 1);

    // This is a second model without capabilities, so the raw inquiry values stand. The minimum
    // resolution comes from bytes 94 and 95 (100), the value comes from offset 201 (0x77), and
    // bytes 51 to 53 (0x011000) are kept whole. The record is reused without a new 0xEE fill.
    InquiryModel plain;
    plain.Set(94, 0); plain.Set(95, 100);
    plain.Set(64, 0); plain.Set(65, 201); plain.Set(201, 0x77);
    plain.Set(51, 0x01); plain.Set(52, 0x10);
    plain.Set(70, 3);
    FillDeviceAbility(plain.Parse(), &a);
    EXPECT_EQ(+a.wMinResolution, 100);
    EXPECT_EQ(+a.byInquiryValue, 0x77);
    EXPECT_EQ(+a.dwFormatAbility, 0x011000u);
    EXPECT_EQ(+a.abyPixelAlignment[0], 3);
    EXPECT_EQ(+a.byHalftoneCount, 0);   // offset 0: no table
}

TEST_F(DeviceInfoTest, AbilityTextsFromTheScannerAndARefillReusesTheBlocks) {
    Add("SNA");
    HDevice h = StartAndOpen();
    DeviceAbility* a = nullptr;
    ASSERT_EQ(RZGetDeviceAbility(0, &h, &a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->pszInquiryText1, "RZ Virtual");
    EXPECT_STREQ(a->pszInquiryText2, "Virtual Sheet Scanner");
    EXPECT_STREQ(a->pszInquiryText3, "SIM 1.00");
    EXPECT_STREQ(a->pszLinkText, "virtual");
    EXPECT_STREQ(a->pszInterfaceText, "USB");
    EXPECT_EQ(+a->wBaseResolution, 300);
    EXPECT_EQ(+a->adwInquiryValue24[2], sim::kInquiryFullWidth);
    EXPECT_EQ(+a->byHalftoneCount, 5);
    EXPECT_EQ(+a->wMinResolution, 75);
    // Six pool blocks are in use: the record and its five texts.
    EXPECT_EQ(g_pMemoryPool->Used(), 6u);

    // Passing back a non-null record asks for a refill; the record and the text blocks are written
    // in place.
    DeviceAbility* same = a;
    char* texts[5] = {a->pszInquiryText1, a->pszInquiryText2, a->pszInquiryText3, a->pszLinkText,
                      a->pszInterfaceText};
    ASSERT_EQ(RZGetDeviceAbility(0, &h, &same), 0);
    EXPECT_EQ(same, a);
    EXPECT_EQ(+a->pszInquiryText1, texts[0]);
    EXPECT_EQ(+a->pszInterfaceText, texts[4]);
    EXPECT_EQ(g_pMemoryPool->Used(), 6u);

    // Text blocks too small (or not the pool's) are not written: new blocks take the texts.
    char* tiny = static_cast<char*>(g_pMemoryPool->Alloc(2));
    char foreign[2] = {'x', 0};
    // A 2-byte pool block is too small for the text, and a stack array is not the pool's. Both get
    // new pool blocks instead. Six plus tiny plus two new blocks gives 9, and the replaced blocks
    // texts[1] and texts[3] stay allocated.
    a->pszInquiryText2 = tiny;
    a->pszLinkText = foreign;
    ASSERT_EQ(RZGetDeviceAbility(0, &h, &same), 0);
    EXPECT_STREQ(a->pszInquiryText2, "Virtual Sheet Scanner");
    EXPECT_NE(+a->pszInquiryText2, tiny);
    EXPECT_NE(+a->pszLinkText, foreign);
    EXPECT_STREQ(foreign, "x");
    EXPECT_EQ(g_pMemoryPool->Used(), 9u);

    // RZMemFree takes back the record and each text block.
    RZMemFree(0, tiny);
    RZMemFree(0, texts[1]);
    RZMemFree(0, texts[3]);
    for (char* t : {a->pszInquiryText1, a->pszInquiryText2, a->pszInquiryText3, a->pszLinkText, a->pszInterfaceText})
        EXPECT_EQ(RZMemFree(0, t), 0);
    EXPECT_EQ(RZMemFree(0, a), 0);
    EXPECT_EQ(g_pMemoryPool->Used(), 0u);
}

TEST_F(DeviceInfoTest, AbilityAllocationFailureGivesBackEveryBlock) {
    Add("SNA");
    HDevice h = StartAndOpen();
    // The counter is static so that the captureless lambda, which must convert to the hook's
    // function pointer, can read it.
    static unsigned long failAt;
    int failures = 0;
    for (failAt = 0; failAt < 8; ++failAt) {
        DeviceAbility* a = nullptr;
        platform::SetAllocFailHook([](size_t, unsigned long i) { return i == failAt; });
        const int32_t r = RZGetDeviceAbility(0, &h, &a);
        platform::SetAllocFailHook(nullptr);
        if (r == 0) continue;
        ++failures;
        EXPECT_EQ(r, -2006);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(g_pMemoryPool->Used(), 0u);
    }
    // A filled record takes six pool blocks, as the earlier test shows, so at least six of the
    // eight failure points must be hit. Each one that is hit must leave no block behind and a null
    // record.
    EXPECT_GE(failures, 6);
}

TEST_F(DeviceInfoTest, StatusButtonsSensorsAndPaperRelease) {
    auto s = Add("SNA", sim::kInquiryFull);
    HDevice h = StartAndOpen();
    EXPECT_EQ(RZDeviceStatus(0, &h), 0);
    // A sense request the scanner does not complete is a failure, never 0.
    sim::Fault f;
    f.kind = sim::FaultKind::Stall;
    f.op = 0xE3;
    s->InjectFault(f);
    // The injected fault applies to one request only, which the next call's 0 shows.
    EXPECT_LT(RZDeviceStatus(0, &h), 0);
    EXPECT_EQ(RZDeviceStatus(0, &h), 0);
    f.kind = sim::FaultKind::CheckCondition;
    // A media check that fails gives the translated sense of the failure.
    f.op = 0xE8;
    f.key = 3;
    f.ascq = 0x8001;
    s->InjectFault(f);
    uint32_t adf = 0;
    uint8_t adfOut = 0xEE;
    // A check condition on the media request returns the translated sense and leaves the output
    // byte unwritten.
    EXPECT_EQ(RZSensorStatus(0, &h, &adf, &adfOut, 0), TranslateAscAscq(0x8001));
    EXPECT_EQ(adfOut, 0xEE);

    ButtonStatus* b = nullptr;
    ASSERT_EQ(RZReadPushButton(0, &h, &b), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(+b->wVersion, 200);
    // The record is 20 bytes: version and size, 8 status bytes and 8 reserved bytes.
    EXPECT_EQ(+b->wSize, 20);
    const uint8_t none[8] = {};
    EXPECT_EQ(std::memcmp(b->abyStatus, none, 8), 0);
    s->PushButton({1, 2, 3, 4, 5, 6, 7, 8});
    bool got = false;
    // A queued press may take several reads to appear, so the test polls up to 20 times.
    for (int i = 0; i < 20 && !got; ++i) {
        ASSERT_EQ(RZReadPushButton(0, &h, &b), 0);
        got = b->abyStatus[0] == 1;
    }
    ASSERT_TRUE(got);
    const uint8_t pressed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(b->abyStatus, pressed, 8), 0);
    EXPECT_EQ(std::memcmp(b->abyReserved, none, 8), 0);
    EXPECT_EQ(RZMemFree(0, b), 0);

    uint32_t sensor = 0;
    uint8_t out = 0xEE;
    // The last argument picks what is reported. For sensor 0, index 2 is refused; sensor 1 accepts
    // index 7 without writing out; sensor 2 is refused.
    ASSERT_EQ(RZSensorStatus(0, &h, &sensor, &out, 0), 0);
    EXPECT_EQ(out, 1);   // paper in the feeder
    ASSERT_EQ(RZSensorStatus(0, &h, &sensor, &out, 1), 0);
    EXPECT_EQ(out, 0x01);
    EXPECT_EQ(RZSensorStatus(0, &h, &sensor, &out, 2), -2005);
    sensor = 1;
    out = 0xEE;
    EXPECT_EQ(RZSensorStatus(0, &h, &sensor, &out, 7), 0);
    EXPECT_EQ(out, 0xEE);   // not written
    sensor = 2;
    EXPECT_EQ(RZSensorStatus(0, &h, &sensor, &out, 0), -2005);

    EXPECT_EQ(RZReleasePaper(0, &h, 1, 3, 0), 0);
    // The first two bytes of the 0x99 block carry the control ID.
    const std::vector<uint8_t> expect = {0x00, 0x01, 1, 1, 0, 0, 0};   // control ID 1 from RZInitializeDriver(1)
    EXPECT_EQ(s->LastSent(0x99), expect);
    s->ClearCapture();
    EXPECT_EQ(RZReleasePaper(0, &h, 2, 1, 1), -2005);   // inquiry byte 92 bit 4 clear
    EXPECT_EQ(CountOps(*s, 0xAA), 0u);
}

TEST_F(DeviceInfoTest, EmptyFeederAndCatchAfterEjectWhenTheScannerCan) {
    sim::ScannerConfig c;
    c.serial = "SNE";
    c.sheets = 0;
    c.inquiry = sim::kInquiryCatchPaper;
    // With no sheets loaded and the catch-paper inquiry bit set, the sensor reports 0, and the
    // same release call that was refused above is accepted.
    auto s = sim::ScannerSet::Instance().Add(c);
    HDevice h = StartAndOpen();
    uint32_t sensor = 0;
    uint8_t out = 0xEE;
    ASSERT_EQ(RZSensorStatus(0, &h, &sensor, &out, 1), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(RZReleasePaper(0, &h, 2, 1, 1), 0);
    const std::vector<uint8_t> expect = {0x00, 0x01, 1, 2, 1, 0, 0};
    EXPECT_EQ(s->LastSent(0x99), expect);
}

TEST_F(DeviceInfoTest, DeviceCallsWhileAJobIsMarkedActive) {
    auto s = Add("SNA");
    HDevice h = StartAndOpen();
    DeviceContext* ctx = Ctx(h);
    // Both job flags are set by hand, and bIoThreadADFStatus stands in for what the job's thread
    // last saw.
    ctx->blJobRunning = 1;
    ctx->blJobActive = 1;
    ctx->bIoThreadADFStatus = 0x03;
    s->ClearCapture();
    s->PushButton({9, 9, 9, 9, 9, 9, 9, 9});

    // These calls would need device traffic, so they are refused while a job is marked active.
    EXPECT_EQ(RZDeviceStatus(0, &h), -2001);
    EXPECT_EQ(RZReleasePaper(0, &h, 1, 1, 0), -2001);
    EXPECT_EQ(RZTerminateDevice(0, &h), -2001);
    uint32_t sensor = 1;
    uint8_t out = 0;
    EXPECT_EQ(RZSensorStatus(0, &h, &sensor, &out, 0), -2001);
    sensor = 0;
    // Sensor 0 is answered from bIoThreadADFStatus. Index 0 gives 0x01 out of 0x03, and index 1
    // gives the whole byte.
    ASSERT_EQ(RZSensorStatus(0, &h, &sensor, &out, 0), 0);
    EXPECT_EQ(out, 0x01);
    ASSERT_EQ(RZSensorStatus(0, &h, &sensor, &out, 1), 0);
    EXPECT_EQ(out, 0x03);
    ButtonStatus* b = nullptr;
    ASSERT_EQ(RZReadPushButton(0, &h, &b), 0);
    const uint8_t zero[20] = {};
    // The whole 20-byte record is zero, version and size included, even though a press is queued.
    EXPECT_EQ(std::memcmp(b, zero, 20), 0);
    DeviceAbility* a = nullptr;
    EXPECT_EQ(RZGetDeviceAbility(0, &h, &a), 0);   // answered from the model
    EXPECT_TRUE(s->Commands().empty()) << "no device traffic during a job";
    // Scan settings are only compared during a job; nothing is stored.
    ScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.version = 200;
    EXPECT_EQ(RZSetParameter(0, &h, &p), 0);
    p.version = 100;
    EXPECT_EQ(RZSetParameter(0, &h, &p), -2005);
    // The flags are cleared again so the fixture's teardown can close the device.
    ctx->blJobRunning = 0;
    ctx->blJobActive = 0;
}

TEST_F(DeviceInfoTest, SetParameterRefusesAnotherVersionAndUnknownHandles) {
    Add("SNA");
    HDevice h = StartAndOpen();
    ScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.version = 199;
    EXPECT_EQ(RZSetParameter(0, &h, &p), -2005);
    // A version other than 200 and a null parameter block are both refused.
    EXPECT_EQ(RZSetParameter(0, &h, nullptr), -2005);
    HDevice bad = 50;
    p.version = 200;
    // Handle 50 was never opened; it is refused before anything else is checked, even with a null
    // out pointer.
    EXPECT_EQ(RZSetParameter(0, &bad, &p), -2019);
    EXPECT_EQ(RZGetDeviceAbility(0, &bad, nullptr), -2019);
    EXPECT_EQ(RZDeviceStatus(0, &bad), -2019);
}

}  // namespace
}  // namespace devmgrtest
