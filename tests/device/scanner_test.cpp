/*
 * Tests CScanner without a device. It parses version-2 inquiry replies into at most
 * kInquiryKeptSize (265) kept bytes, and every later inquiry read, text, table or pattern lookup
 * stays inside those bytes. The transfer-block, line and pixel alignment queries are driven by
 * IOScanParameter, which WithIO sets directly, together with the kept inquiry bytes and the
 * zero-ended capability list. The tests also cover the NVM record kept per version, the hardware
 * parameters per side, the stage lists, and the defaults of the base against the CWN640 model and
 * its factory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "device/model_cwn640_dpi200with300x200.h"
#include "device/model_factory.h"
#include "device/scanner.h"
#include "model_fixtures.h"

using modeltest::GrayRecord;
using modeltest::ModelInquiry;

namespace {
// Capability lists end at their 0 entry, so this one holds nothing.
const int32_t kNoCapabilities[] = {0};

// Lets a test place device-side parameters without running an adjustment.
template <class Base>
class WithIO : public Base {
public:
    using Base::Base;
    // Writes the protected IOScanParameter directly, so the queries below see it without an
    // adjustment being run.
    void SetIO(const ScanParameter& p) { this->IOScanParameter = p; }
};
}  // namespace

// Bytes 3-4 of the reply announce its length big-endian. The kept count is the least of the
// announced length, 265 and the reply size. For example, announced 100 with a 512-byte reply
// copies bytes 0..99 and leaves 100..264 zero.
TEST(ScannerInquiry, KeepsAtMost265BytesOfAVersion2Reply) {
    struct Case { uint16_t announced; size_t replySize; size_t kept; };
    const Case cases[] = {
        {400, 512, 265},   // more than kept
        {265, 512, 265},
        {100, 512, 100},   // less: the rest stays zero
        {265, 50, 50},     // never past the reply the caller has
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> reply(512);
        // i|1 is never zero, so a zero in the kept bytes can only be a byte that was not copied.
        for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i | 1);
        reply[2] = 2;
        reply[3] = static_cast<uint8_t>(c.announced >> 8);
        reply[4] = static_cast<uint8_t>(c.announced);
        CScanner s(kNoCapabilities);
        // The reply lives in a buffer of exactly replySize bytes, so ASan sees any overread.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.replySize]);
        std::memcpy(exact.get(), reply.data(), c.replySize);
        ASSERT_TRUE(s.ParseInquiry(exact.get(), c.replySize)) << c.announced << "/" << c.replySize;
        uint8_t kept[kInquiryKeptSize];
        s.GetInquiry(kept);
        for (size_t i = 0; i < kInquiryKeptSize; ++i)
            ASSERT_EQ(kept[i], i < c.kept ? reply[i] : 0) << "byte " << i << " case " << c.announced;
    }
}

// Only version 2 is taken, and a refused reply leaves every kept byte at 0.
TEST(ScannerInquiry, RefusesOtherVersionsAndKeepsNothing) {
    for (uint8_t version : {0, 1, 3, 255}) {
        std::vector<uint8_t> reply = ModelInquiry();
        reply[2] = version;
        CScanner s(kNoCapabilities);
        EXPECT_FALSE(s.ParseInquiry(reply.data(), reply.size()));
        EXPECT_EQ(s.InquiryByte(2), 0);
        EXPECT_EQ(s.InquiryByte(53), 0);
    }
    CScanner s(kNoCapabilities);
    EXPECT_FALSE(s.ParseInquiry(nullptr, 0));
    const uint8_t shortReply[3] = {0, 0, 2};
    // Byte 2 says version 2, but three bytes leave no room for the length in bytes 3-4.
    EXPECT_FALSE(s.ParseInquiry(shortReply, sizeof shortReply));
}

// The second reply announces 60 bytes. Byte 112, which was 1 from the first reply, must read 0
// afterwards, so parsing clears the kept bytes rather than overlaying them.
TEST(ScannerInquiry, ShorterReplyLeavesNoBytesOfTheEarlierDevice) {
    CScanner s(kNoCapabilities);
    std::vector<uint8_t> first = ModelInquiry();
    ASSERT_TRUE(s.ParseInquiry(first.data(), first.size()));
    ASSERT_EQ(s.InquiryByte(112), 1);
    std::vector<uint8_t> second(512, 0);
    second[2] = 2;
    second[4] = 60;
    ASSERT_TRUE(s.ParseInquiry(second.data(), second.size()));
    EXPECT_EQ(s.InquiryByte(53), 0);
    EXPECT_EQ(s.InquiryByte(112), 0);
}

// The texts at offsets 8, 10 and 12 are found through 16-bit big-endian pointers. Pointer 260
// gives 'A' at bytes 260..264 only, so the text stops at five letters. Pointer 265 lies past the
// kept bytes and 0 means no text, so both are refused, and the first of these empties the buffer.
TEST(ScannerInquiry, ReadsAreBoundedToTheKeptBytes) {
    CScanner s(kNoCapabilities);
    std::vector<uint8_t> reply = ModelInquiry();
    // A text that runs to the end of the kept bytes, and offsets beyond them.
    modeltest::PutBE16(reply, 8, 260);
    std::memset(&reply[260], 'A', 252);
    modeltest::PutBE16(reply, 10, 265);
    modeltest::PutBE16(reply, 12, 0);
    ASSERT_TRUE(s.ParseInquiry(reply.data(), reply.size()));
    char text[64];
    ASSERT_TRUE(s.GetInquiryText(8, text, sizeof text));
    EXPECT_STREQ(text, "AAAAA");
    EXPECT_FALSE(s.GetInquiryText(10, text, sizeof text));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(s.GetInquiryText(12, text, sizeof text));
    char small[4];
    // A four-byte buffer gets three letters and the terminator.
    ASSERT_TRUE(s.GetInquiryText(8, small, sizeof small));
    EXPECT_STREQ(small, "AAA");
    EXPECT_EQ(s.InquiryByte(265), 0);
    // Byte 264 is 'A' (0x41) and byte 265 reads 0, so the 16-bit read is 0x4100.
    EXPECT_EQ(s.InquiryBE16(264), 0x4100);
    EXPECT_EQ(s.InquiryTableOffset(66, 1), 210u);
    EXPECT_EQ(s.InquiryTableOffset(66, 56), 0u);   // would run past byte 264
}

// The table pins the image-processing flag to bytes 101, 98 and 100, and the gamma bank size to
// byte 120. For byte 120, 0x10 and 0x1C give 2048 while 0x20 gives 1024.
TEST(ScannerInquiry, DeviceTraitsAndSizes) {
    struct Case { size_t byte; uint8_t value; bool imageProcessing; uint32_t bank; };
    const Case cases[] = {
        {101, 4, true, 1024}, {101, 3, false, 1024}, {98, 1, true, 1024}, {100, 0x80, true, 1024},
        {120, 0x10, false, 2048}, {120, 0x20, false, 1024}, {120, 0x1C, false, 2048},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> reply = ModelInquiry();
        reply[c.byte] = c.value;
        CScanner s(kNoCapabilities);
        ASSERT_TRUE(s.ParseInquiry(reply.data(), reply.size()));
        EXPECT_EQ(s.DoesImageProcessing(), c.imageProcessing) << c.byte << "=" << int(c.value);
        EXPECT_EQ(s.GammaBankSize(), c.bank) << c.byte << "=" << int(c.value);
    }
    CScanner s(kNoCapabilities);
    std::vector<uint8_t> reply = ModelInquiry();
    ASSERT_TRUE(s.ParseInquiry(reply.data(), reply.size()));
    // Unchanged ModelInquiry reply: 300 dpi base and a 2550-pixel full width.
    EXPECT_EQ(s.GetBaseResolution(), 300u);
    EXPECT_EQ(s.GetFullScanWidth(), 2550u);
    EXPECT_FALSE(s.KeepsNvmRecord());
    EXPECT_FALSE(s.HasImprinter());
}

// A null list holds nothing, and the model holds exactly its 14 listed numbers. In the odd list,
// 72 and -1 are not held though listed, while 71 is, so only 0..71 count.
TEST(ScannerCapabilities, SetHoldsExactlyTheListedNumbers) {
    CScanner none(kNoCapabilities);
    CScanner absent(nullptr);
    std::unique_ptr<CScanner> model(CWN640_DPI200with300X200::Create());
    const std::set<int> listed = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 65, 28};
    for (int n = -1; n < 80; ++n) {
        EXPECT_FALSE(none.HasCapability(n)) << n;
        EXPECT_FALSE(absent.HasCapability(n)) << n;
        EXPECT_EQ(model->HasCapability(n), listed.count(n) == 1) << n;
    }
    const int32_t outOfRange[] = {72, 200, -1, 71, 0};
    CScanner odd(outOfRange);
    EXPECT_TRUE(odd.HasCapability(71));
    EXPECT_FALSE(odd.HasCapability(72));
    EXPECT_FALSE(odd.HasCapability(-1));
}

// For non-JPEG forms, the block is the model's 0x40000 times bits per pixel over 24, rounded down.
// So 8 bpp gives 262144*8/24 = 87381 and 1 bpp gives 10922. The continuous ADF case (method 1,
// CtrlMode 4) uses 100 px times 100 lines at one byte each, which is 10000.
TEST(ScannerQueries, TransferBlockSize) {
    struct Case { uint32_t scanMode; uint8_t bpp; uint16_t method; uint16_t ctrl; uint32_t expected; };
    const Case cases[] = {
        {0x4000004, 8, 1, 0, 0x40000},   // JPEG form: the whole block whatever the depth
        {0x7000000, 1, 1, 0, 0x40000},
        {4, 24, 1, 0, 0x40000},          // 24 x B / 24
        {2, 8, 1, 0, 87381},
        {0, 1, 1, 0, 10922},
        {2, 8, 1, 4, 10000},             // continuous ADF: one inch of lines (100 px, 100 dpi)
        {2, 8, 0, 4, 87381},             // not an ADF method
        {2, 8, 1, 5, 87381},             // page mode is not continuous
    };
    for (const Case& c : cases) {
        WithIO<CWN640_DPI200with300X200> s;
        ScanParameter p = GrayRecord();
        p.ScanMode = c.scanMode;
        p.BitsPerPixel = c.bpp;
        p.ScanMethod = c.method;
        p.CtrlMode = c.ctrl;
        p.PixelNum = 100;
        p.YRes = 100;
        s.SetIO(p);
        EXPECT_EQ(s.GetTransferBlockSize(), c.expected) << std::hex << c.scanMode << " bpp " << std::dec << int(c.bpp);
    }
    // The base has a 0x10000 block, so the same formula at GrayRecord's 8 bpp gives 21845.
    const int32_t cap31[] = {31, 0};
    WithIO<CScanner> base(cap31);
    ScanParameter p = GrayRecord();
    p.CtrlMode = 4;
    base.SetIO(p);
    EXPECT_EQ(base.GetTransferBlockSize(), 8u * 0x10000 / 24);
}

// Bytes 112..119 hold 12..19, so each expected value names the byte chosen. Modes 0 and 3 use 112,
// 8-bit gray uses 113, 24-bit colour 114, mode 1 115, mode 5 116, 4-bit 117, JPEG gray 118 and
// JPEG colour 119. 16-bit, YCC and IR forms give 1.
TEST(ScannerQueries, LineAlignmentByModeAndDepth) {
    std::vector<uint8_t> reply = ModelInquiry();
    for (int i = 112; i <= 119; ++i) reply[i] = static_cast<uint8_t>(i - 100);   // 12..19
    struct Case { uint32_t mode; uint8_t bpp; uint32_t expected; };
    const Case cases[] = {
        {0, 1, 12}, {3, 1, 12}, {1, 1, 15}, {2, 8, 13}, {2, 4, 17}, {2, 16, 1}, {6, 8, 13},
        {7, 4, 17}, {4, 24, 14}, {5, 1, 16}, {0x3000004, 24, 19}, {0x4000004, 24, 19},
        {0x5000004, 24, 19}, {0x6000002, 8, 18}, {0x1000004, 16, 1}, {0x8000002, 8, 1},
    };
    for (const Case& c : cases) {
        WithIO<CScanner> s(kNoCapabilities);
        ASSERT_TRUE(s.ParseInquiry(reply.data(), reply.size()));
        ScanParameter p = GrayRecord();
        p.ScanMode = c.mode;
        p.BitsPerPixel = c.bpp;
        s.SetIO(p);
        EXPECT_EQ(s.GetLineAlignment(), c.expected) << std::hex << c.mode;
    }
    // A multiple of 0 counts as 1.
    WithIO<CScanner> s(kNoCapabilities);
    ScanParameter p = GrayRecord();
    s.SetIO(p);
    EXPECT_EQ(s.GetLineAlignment(), 1u);
}

// The inquiry multiples come from bytes 70..75, except the JPEG forms, which give 16. With
// capability 28 the multiple follows the depth instead: 8 for 1 bpp, 2 for 4 bpp and 1 for 8 or 24
// bpp.
TEST(ScannerQueries, PixelMultiples) {
    std::vector<uint8_t> reply = ModelInquiry();
    const uint8_t bytes[] = {10, 11, 12, 13, 14, 15};   // bytes 70..75
    std::memcpy(&reply[70], bytes, sizeof bytes);
    CScanner plain(kNoCapabilities);
    ASSERT_TRUE(plain.ParseInquiry(reply.data(), reply.size()));
    const int32_t cap28[] = {28, 0};
    CScanner fixed(cap28);
    ASSERT_TRUE(fixed.ParseInquiry(reply.data(), reply.size()));
    struct Case { uint32_t mode; uint8_t bpp; uint32_t inquiry; uint32_t withCap28; };
    const Case cases[] = {
        {0, 1, 10, 8}, {3, 1, 10, 8}, {1, 1, 13, 8}, {5, 1, 14, 8}, {2, 8, 11, 1}, {2, 4, 15, 2},
        {6, 4, 15, 2}, {7, 8, 11, 1}, {4, 24, 12, 1}, {0x6000002, 8, 16, 1}, {0x6000002, 4, 16, 2},
        {0x4000004, 24, 16, 1}, {0x3000004, 24, 16, 1},
    };
    for (const Case& c : cases) {
        ScanParameter p = GrayRecord();
        p.ScanMode = c.mode;
        p.BitsPerPixel = c.bpp;
        EXPECT_EQ(plain.InquiryPixelAlignment(p), c.inquiry) << std::hex << c.mode;
        EXPECT_EQ(plain.PixelAlignment(p), c.inquiry) << std::hex << c.mode;
        EXPECT_EQ(fixed.PixelAlignment(p), c.withCap28) << std::hex << c.mode;
    }
    // Multiples of 0 read as 1 (they are divisors).
    CScanner zero(kNoCapabilities);
    ScanParameter p = GrayRecord();
    EXPECT_EQ(zero.InquiryPixelAlignment(p), 1u);
    EXPECT_EQ(zero.InquiryPixelMultiple(2, 8, 1), 1u);
}

// The word at byte 66 points at a count byte followed by the entries. Only entries inside the 265
// kept bytes count, so offset 260 with count 200 leaves bytes 261..264, which is 4 patterns.
TEST(ScannerQueries, HalftonePatterns) {
    struct Case { uint16_t offset; uint8_t count; uint32_t patterns; };
    const Case cases[] = {
        {210, 5, 5}, {0, 5, 0},        // no table
        {264, 9, 0},                   // count byte is the last kept byte: no entry fits
        {300, 5, 0},                   // outside the kept bytes
        {260, 200, 4},                 // only the entries that lie inside count
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> reply = ModelInquiry();
        modeltest::PutBE16(reply, 66, c.offset);
        if (c.offset && c.offset < reply.size()) reply[c.offset] = c.count;
        CScanner s(kNoCapabilities);
        ASSERT_TRUE(s.ParseInquiry(reply.data(), reply.size()));
        EXPECT_EQ(s.HalftonePatternCount(), c.patterns) << c.offset;
    }
    std::vector<uint8_t> reply = ModelInquiry();
    reply[212] = 20;   // entry 2 out of the stage's 16 patterns
    CScanner s(kNoCapabilities);
    ASSERT_TRUE(s.ParseInquiry(reply.data(), reply.size()));
    // With byte 212 set to 20, index 3 maps to 2 and indexes 1 and 2 map to 0. Index 6 is past the
    // count of 5.
    EXPECT_EQ(s.HalftoneTableIndex(1), 0);
    EXPECT_EQ(s.HalftoneTableIndex(2), 0);
    EXPECT_EQ(s.HalftoneTableIndex(3), 2);
    EXPECT_EQ(s.HalftoneTableIndex(6), 0);   // beyond the count
    // With capability 30 the count and mapping come without any inquiry reply, and index 0 gives
    // 0.
    const int32_t cap30[] = {30, 0};
    CScanner builtIn(cap30);
    EXPECT_EQ(builtIn.HalftonePatternCount(), 5u);
    EXPECT_EQ(builtIn.HalftoneTableIndex(3), 2);
    EXPECT_EQ(builtIn.HalftoneTableIndex(0), 0);   // never 255
}

// Version 200 keeps the record as kind 2: 153 given bytes followed by zeros. Version 100 keeps
// kind 1 up to kNvmData1Size bytes, and 250 keeps kind 2 up to kNvmData2Size bytes, whatever
// length is passed. Version 50 is refused and leaves no kind.
TEST(ScannerState, NvmRecordsByVersion) {
    uint8_t record[600];
    for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(i + 7);
    CScanner s(kNoCapabilities);
    EXPECT_TRUE(s.SetNvmData(record, 200, 153));
    EXPECT_EQ(s.GetNvmKind(), 2);
    EXPECT_EQ(std::memcmp(s.GetNvmData2(), record, 153), 0);
    EXPECT_EQ(s.GetNvmData2()[153], 0);
    EXPECT_TRUE(s.SetNvmData(record, 100, 500));
    EXPECT_EQ(s.GetNvmKind(), 1);
    EXPECT_EQ(std::memcmp(s.GetNvmData1(), record, kNvmData1Size), 0);
    EXPECT_TRUE(s.SetNvmData(record, 250, 600));
    EXPECT_EQ(std::memcmp(s.GetNvmData2(), record, kNvmData2Size), 0);
    EXPECT_FALSE(s.SetNvmData(record, 50, 10));
    EXPECT_EQ(s.GetNvmKind(), 0);
    EXPECT_FALSE(s.SetNvmData(record, 0, 10));
}

// Parameters set for side 2 are read back as side 1. Sides 3 and -1 are refused for setting, and 2
// and -1 for reading.
TEST(ScannerState, HardwareProcessSidesAndStageLists) {
    CScanner s(kNoCapabilities);
    HWImageProcParam a{}, b{}, out{};
    a.version = 200; a.AutoColor = 1;
    b.version = 200; b.AutoColor = 2;
    EXPECT_TRUE(s.SetHWProcessParameter(a, 0));
    EXPECT_TRUE(s.SetHWProcessParameter(b, 2));
    ASSERT_TRUE(s.GetHWProcessParameter(&out, 0));
    EXPECT_EQ(+out.AutoColor, 1);
    ASSERT_TRUE(s.GetHWProcessParameter(&out, 1));
    EXPECT_EQ(+out.AutoColor, 2);
    EXPECT_FALSE(s.SetHWProcessParameter(b, 3));
    EXPECT_FALSE(s.SetHWProcessParameter(b, -1));
    EXPECT_FALSE(s.GetHWProcessParameter(&out, 2));
    EXPECT_FALSE(s.GetHWProcessParameter(&out, -1));

    uint32_t count = 99;
    // The list is preset to a non-null address, so the nullptr check proves GetStageList writes it
    // for kind 4.
    StageDescriptor* list = reinterpret_cast<StageDescriptor*>(&count);
    s.GetStageList(4, &count, &list);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    s.GetIrUvStageList(&count, &list);
    EXPECT_EQ(count, 0u);
    // The plans are empty until planned, but each side names its plan's list.
    StageDescriptor* front = nullptr;
    StageDescriptor* rear = nullptr;
    StageDescriptor* background = nullptr;
    // Kinds 0 and 1 name the same list and kind 3 names a different one, each empty before
    // planning.
    s.GetStageList(0, &count, &front);
    EXPECT_EQ(count, 0u);
    s.GetStageList(1, &count, &rear);
    s.GetStageList(3, &count, &background);
    EXPECT_NE(front, nullptr);
    EXPECT_EQ(front, rear);
    EXPECT_NE(background, front);
}

// Capability 22 turns the EOP mark on, and capability 23 leaves it off on the base. The base
// ignores SetDemuxUnit, while the model keeps the unit and reports one line in.
TEST(ScannerModels, DefaultsOfTheBaseAndTheModel) {
    const int32_t eop22[] = {22, 0};
    const int32_t eop23[] = {23, 0};
    CScanner base(kNoCapabilities);
    EXPECT_EQ(base.dwTransferBlockSize(), 0x10000u);
    EXPECT_EQ(base.GetJpegReadUnit(), 16u);
    EXPECT_EQ(base.GetDuplexTransferMode(), 0u);
    EXPECT_TRUE(base.GetBilinearScaling());
    EXPECT_FALSE(base.UsesEopMark());
    EXPECT_TRUE(CScanner(eop22).UsesEopMark());
    EXPECT_FALSE(CScanner(eop23).UsesEopMark());   // the model default blEopMark is 0
    EXPECT_FALSE(base.PrepareReadFlashRAM());
    uint8_t inLines = 9;
    uint32_t unit = 9;
    base.SetDemuxUnit(5);
    base.GetDemuxUnit(&inLines, &unit);
    EXPECT_EQ(inLines, 0);
    EXPECT_EQ(unit, 0u);

    std::unique_ptr<CScanner> model(CWN640_DPI200with300X200::Create());
    EXPECT_EQ(model->dwTransferBlockSize(), 0x40000u);
    EXPECT_EQ(model->GetJpegReadUnit(), 32u);
    EXPECT_EQ(model->GetDuplexTransferMode(), 7u);
    EXPECT_TRUE(model->GetBilinearScaling());
    model->SetDemuxUnit(5);
    model->GetDemuxUnit(&inLines, &unit);
    EXPECT_EQ(inLines, 1);
    EXPECT_EQ(unit, 5u);
    model->SetMultiFeedMode(2);
    EXPECT_EQ(model->GetMultiFeedMode(), 2u);
    // PrepareJob clears the multi-feed mode the last job set.
    model->PrepareJob(nullptr);   // a new job starts without the last job's multi-feed mode
    EXPECT_EQ(model->GetMultiFeedMode(), 0u);
}

// The lookup needs the exact class name: a prefix, an empty string or null finds nothing.
TEST(ScannerModels, FactoryByClassName) {
    ModelFactory f = FindModelFactory("CWN640_DPI200with300X200");
    ASSERT_NE(f, nullptr);
    std::unique_ptr<CScanner> s(f());
    ASSERT_NE(dynamic_cast<CWN640_DPI200with300X200*>(s.get()), nullptr);
    EXPECT_TRUE(s->HasCapability(65));
    EXPECT_EQ(FindModelFactory("CWN640"), nullptr);
    EXPECT_EQ(FindModelFactory(""), nullptr);
    EXPECT_EQ(FindModelFactory(nullptr), nullptr);
}
