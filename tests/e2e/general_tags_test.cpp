// RZGeneralOperation through the shared library: read tags from the inquiry, the JPEG tables
// and the scanner's blocks; write tags as the blocks the scanner receives.
#include <cstring>
#include <memory>

#include "service_fixture.h"
#include "sim/inquiry_block.h"

namespace servicee2e {
namespace {

constexpr uint8_t kRead = 1, kWrite = 2;
constexpr uint32_t kBytes = 2;   // DataType of 1-byte elements
constexpr uint8_t kGuard = 0xEE;

std::vector<uint8_t> Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class GeneralTagsE2E : public ServiceE2E {
protected:
    // Reads `count` bytes into a guarded buffer; the bytes past the count must stay untouched.
    // elementSize 1 (DataType 2) or 4 (DataType 4).
    int32_t Read(uint32_t tag, uint32_t count, std::vector<uint8_t>* out, uint32_t elementSize = 1) {
        const size_t bytes = size_t(count) * elementSize;
        std::vector<uint8_t> buf(bytes + 16, kGuard);
        const int32_t r = RZGeneralOperation(0, &h, kRead, tag, elementSize == 4 ? 4 : kBytes, count, buf.data());
        for (size_t i = bytes; i < buf.size(); ++i) EXPECT_EQ(buf[i], kGuard) << "tag " << tag << " wrote past " << bytes;
        buf.resize(bytes);
        *out = buf;
        return r;
    }
};

// The sample record the scanner answers (kind 1, three 16-bit values), in host order.
std::vector<uint8_t> HostRecord(uint8_t n) {
    std::vector<uint8_t> r(260, 0);
    const uint16_t id = uint16_t(0x0100 + n);
    std::memcpy(&r[0], &id, 2);
    r[2] = 1;
    r[3] = 6;
    r[4] = 0xAA;
    r[5] = n;
    for (int i = 0; i < 3; ++i) {
        const uint16_t v = uint16_t(0x1000 * (i + 1) + n);
        std::memcpy(&r[6 + 2 * i], &v, 2);
    }
    for (size_t i = 12; i < 260; ++i) r[i] = uint8_t(i + n);
    return r;
}

TEST_F(GeneralTagsE2E, ReadTagsGiveTheirValuesInHostOrderAndNeverWritePastTheCount) {
    // An inquiry table of two entries at 240 (count, then 6-byte entries with a 32-bit number).
    Start(sim::kInquiryGeneralTags,
          {{48, {0, 240}}, {240, {2, 0xA0, 0xA1, 0x01, 0x02, 0x03, 0x04, 0xB0, 0xB1, 0x0A, 0x0B, 0x0C, 0x0D}}});
    const std::vector<uint8_t> lumAcValues = {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12};
    const std::vector<uint8_t> record1 = HostRecord(1);
    struct Case {
        uint32_t tag, count;
        std::vector<uint8_t> expected;   // the first bytes; the rest of the count is 0
        bool prefix = false;             // only the first bytes are checked
    } cases[] = {
        // Lengths: L x 600 (bytes 58-59) / 300 (bytes 16-17) by kind; odd tags take kind 0 too.
        {1, 2, Le16(600)}, {2, 2, Le16(600)}, {3, 2, Le16(400)}, {4, 2, Le16(0)},
        {5, 2, Le16(0)}, {6, 2, Le16(0)}, {7, 2, Le16(300)}, {8, 4, Le16(300)},
        {9, 10, {16, 11, 10, 16, 24, 40, 51, 61, 12, 12}},
        {10, 64, {17, 18, 24, 47, 99, 99, 99, 99, 18, 21}, true},
        {11, 16, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
        {12, 8, lumAcValues},
        {17, 16, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
        {18, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {19, 8, {}},
        {20, 1, {1}}, {21, 1, {1}}, {23, 1, {1}},
        {22, 2, Le16(0x1234)}, {24, 1, {0x56}},
        {25, 16, Cat({Le32(0x10111213), Le16(0x1415), {0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}})},
        {26, 260, record1},
        {26, 10, std::vector<uint8_t>(record1.begin(), record1.begin() + 10)},
        {27, 520, Cat({HostRecord(0x11), HostRecord(0x12)})},
        {27, 300, {}},
        {28, 20, {0xA0, 0xA1, 0x04, 0x03, 0x02, 0x01, 0xB0, 0xB1, 0x0D, 0x0C, 0x0B, 0x0A}},
        {29, 4, Le32(15)},
        // From byte 7 the data: 32-bit numbers at 8 and 12, a 16-bit number every 3 bytes from 16.
        {30, 15, {0x01, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xA2, 0xA1, 0x00, 0xB2, 0xB1, 0x00}},
        {31, 28, {0x41, 0x40, 0x43, 0x42, 0x45, 0x44}, true},
        {32, 8, {}}, {0, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << " count " << c.count);
        std::vector<uint8_t> got;
        ASSERT_EQ(Read(c.tag, c.count, &got), 0);
        std::vector<uint8_t> want(c.count, 0);
        std::copy(c.expected.begin(), c.expected.begin() + std::min<size_t>(c.expected.size(), c.count), want.begin());
        if (c.prefix) want.resize(c.expected.size()), got.resize(c.expected.size());
        EXPECT_EQ(got, want);
    }
    // Tag 27 reads its records in one block of c + 7 bytes; a count of no whole records reads nothing.
    EXPECT_EQ(Count(0xA8, 0xE2), 1u);
    EXPECT_EQ(LastLength(0xA8, 0xE2), 527u);
    EXPECT_EQ(LastLength(0xA8, 0xF0), 22u);
}

TEST_F(GeneralTagsE2E, HostileInquiryAndShortDataStayInBounds) {
    // Base resolution 0 (read as 300), and a table at 250 that claims 10 entries: two fit.
    Start(sim::kInquiryGeneralTags,
          {{16, {0, 0}}, {48, {0, 250}}, {250, {10, 1, 2, 0, 0, 0, 9, 3, 4, 0, 0, 0, 8, 5, 6}}});
    std::vector<uint8_t> got;
    ASSERT_EQ(Read(1, 2, &got), 0);
    EXPECT_EQ(got, Le16(600));
    ASSERT_EQ(Read(28, 60, &got), 0);
    std::vector<uint8_t> want(60, 0);
    const uint8_t entries[12] = {1, 2, 9, 0, 0, 0, 3, 4, 8, 0, 0, 0};
    std::copy(entries, entries + 12, want.begin());
    EXPECT_EQ(got, want);
    // Tag 30 with less data than its numbers' places: only what lies inside is converted.
    for (uint32_t count : {0u, 1u, 5u, 9u, 10u}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(Read(30, count, &got), 0);
        EXPECT_EQ(LastLength(0xA8, 0xF0), count + 7);
        if (count >= 1) {
            EXPECT_EQ(got[0], 0x01);
        }
        if (count >= 5) {
            EXPECT_EQ((std::vector<uint8_t>(got.begin() + 1, got.begin() + 5)),
                      (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
        }
    }
}

TEST_F(GeneralTagsE2E, HuffmanValuesAreAsManyAsTheCountsAddUp) {
    Start(sim::kInquiryFull);
    std::vector<uint8_t> got;
    // Luminance AC has 162 values: a count of 200 gets them and zeros.
    ASSERT_EQ(Read(12, 200, &got), 0);
    EXPECT_EQ(got[161], 0xFA);
    EXPECT_EQ(got[160], 0xF9);
    for (size_t i = 162; i < 200; ++i) ASSERT_EQ(got[i], 0) << i;
    // Elements of 4 bytes: 50 x 4 = the same 200 bytes.
    std::vector<uint8_t> wide;
    ASSERT_EQ(Read(12, 50, &wide, 4), 0);
    wide.resize(200);
    EXPECT_EQ(wide, got);
}

TEST_F(GeneralTagsE2E, TagsTheScannerLacksAnswerZeroSucceedEmptyOrAreRefused) {
    Start(sim::kInquiryFull);
    std::vector<uint8_t> got;
    for (uint32_t tag : {1u, 5u, 8u, 22u, 24u, 25u, 26u, 27u}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(Read(tag, 260, &got), 0);
        EXPECT_EQ(got, std::vector<uint8_t>(260, 0));
    }
    for (uint32_t tag : {29u, 30u, 31u}) EXPECT_EQ(Read(tag, 16, &got), -2005) << tag;
    // Without the abilities nothing is asked of the scanner.
    for (uint16_t type : {0x9D, 0xE0, 0xE1, 0xE2, 0xF0, 0xD5}) EXPECT_EQ(Count(0xA8, type), 0u) << type;
}

TEST_F(GeneralTagsE2E, CountsTooLargeOrWithoutABufferAreRefusedBeforeAnyTransfer) {
    Start(sim::kInquiryGeneralTags);
    uint8_t small[8];
    EXPECT_EQ(RZGeneralOperation(0, &h, kRead, 27, 5, 0x20000000, small), -2005);      // 4 GiB
    EXPECT_EQ(RZGeneralOperation(0, &h, kRead, 30, 0, 0xFFFFFFFA, small), -2005);      // DataCount + 7 wraps
    EXPECT_EQ(RZGeneralOperation(0, &h, kWrite, 0x4011, 0, 0xFFFFFFFA, small), -2005);
    EXPECT_EQ(RZGeneralOperation(0, &h, kRead, 9, kBytes, 64, nullptr), -2005);
    EXPECT_EQ(RZGeneralOperation(0, &h, kWrite, 0x4010, kBytes, 1, nullptr), -2005);
    EXPECT_EQ(RZGeneralOperation(0, &h, 3, 9, kBytes, 8, small), -2005);
    EXPECT_TRUE(scanner->Commands().empty());
    HDevice none = 99;
    EXPECT_EQ(RZGeneralOperation(0, &none, kRead, 9, kBytes, 8, small), -2019);
    RZTerminateDriver();
    const std::string log = Log();
    EXPECT_NE(log.find("  Operation=Unknow, Tag=9, DataType=2 , Data Count=8\r\n"), std::string::npos);
    EXPECT_NE(log.find("GeneralRead:Tag 27,DataType 5, Count536870912\r\n"), std::string::npos);
}

TEST_F(GeneralTagsE2E, WriteTagsSendTheirBlocksByteForByte) {
    Start(sim::kInquiryGeneralTags);
    std::vector<uint8_t> record(260, 0);
    const uint16_t id = 0x0A0B;
    std::memcpy(&record[0], &id, 2);
    record[2] = 1;
    record[3] = 254;   // 127 values: the last ends at byte 259
    for (int i = 0; i < 127; ++i) {
        const uint16_t v = uint16_t(0x0100 + i);
        std::memcpy(&record[6 + 2 * i], &v, 2);
    }
    std::vector<uint8_t> recordBlock = Head({1, 0x01, 0x09, 0x0A, 0x0B, 1, 254, 0, 0});
    for (int i = 0; i < 127; ++i) recordBlock.insert(recordBlock.end(), {0x01, uint8_t(i)});
    std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case {
        uint32_t tag, dataType, count;
        std::vector<uint8_t> data;
        uint16_t type;
        std::vector<uint8_t> block;
    } cases[] = {
        {0x400B, kBytes, 16, Cat({Le32(0x01020304), {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}}), 0xE0,
         Head({1, 20, 1, 2, 3, 4, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})},
        {0x400C, 3, 1, Le16(0x1234), 0xE1, Head({1, 6, 0x12, 0x34})},
        {0x400D, kBytes, 260, record, 0xE2, recordBlock},
        {0x400E, kBytes, 18, Cat({{7, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}), 0x8C,
         Head({1, 0, 0, 0, 0, 7, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
        {0x400F, kBytes, 9, {9, 8, 7, 6, 5, 4, 3, 2, 1}, 0x9C, Head({1, 9, 8, 7, 6, 5, 4, 3, 2, 1})},
        {0x4010, kBytes, 1, {0x42}, 0x9D, Head({1, 0x42})},
        {0x4011, kBytes, 10, ten, 0xF0, Head({1, 0, 0, 0, 17, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10})},
        {0x4012, kBytes, 10, ten, 0x8E, Head({1, 14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {0x4013, kBytes, 2, Le16(0xBEEF), 0xD5, Head({1, 6, 0xBE, 0xEF})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "tag 0x" << c.tag);
        ASSERT_EQ(RZGeneralOperation(0, &h, kWrite, c.tag, c.dataType, c.count, c.data.data()), 0);
        EXPECT_EQ(scanner->LastSent(c.type), c.block);
        EXPECT_EQ(LastLength(0xAA, c.type), c.block.size());
    }
    // A tag outside the write range sends nothing.
    scanner->ClearCapture();
    EXPECT_EQ(RZGeneralOperation(0, &h, kWrite, 0x4014, kBytes, 1, ten.data()), 0);
    EXPECT_EQ(RZGeneralOperation(0, &h, kWrite, 0x400A, kBytes, 1, ten.data()), 0);
    EXPECT_TRUE(scanner->Commands().empty());
}

TEST_F(GeneralTagsE2E, WriteTagsWithAWrongCountOrWithoutTheAbilityAreRefused) {
    Start(sim::kInquiryGeneralTags);
    std::vector<uint8_t> data(600, 1);
    data[1] = 2;   // 0x400E: two 8-byte entries follow
    struct Case {
        uint32_t tag, dataType, count;
    } cases[] = {
        {0x4010, kBytes, 2}, {0x4010, 3, 1}, {0x400B, kBytes, 15}, {0x400C, kBytes, 1}, {0x400D, kBytes, 520},
        {0x400E, kBytes, 1}, {0x400E, kBytes, 17}, {0x400F, kBytes, 8}, {0x4011, kBytes, 1},
        {0x4012, kBytes, 252},   // the length byte could not state 256
    };
    for (const Case& c : cases)
        EXPECT_EQ(RZGeneralOperation(0, &h, kWrite, c.tag, c.dataType, c.count, data.data()), -2005)
            << std::hex << c.tag << " " << std::dec << c.count;
    EXPECT_EQ(RZGeneralOperation(0, &h, kWrite, 0x4012, kBytes, 251, data.data()), 0);
    EXPECT_EQ(scanner->LastSent(0x8E).size(), 255u);
    EXPECT_EQ(Count(0xAA, 0x8E), 1u);
    EXPECT_EQ(scanner->Commands().size(), 1u);

    RZTerminateDriver();
    Start(sim::kInquiryFull);
    for (uint32_t tag = 0x400B; tag <= 0x4013; ++tag)
        EXPECT_EQ(RZGeneralOperation(0, &h, kWrite, tag, kBytes, 16, data.data()), -2005) << std::hex << tag;
    EXPECT_TRUE(scanner->Commands().empty());
}

// The caller's buffer holds DataCount times the element size: a write tag never reads more.
// Buffers of exactly that size on the heap, so that an over-read is seen.
TEST_F(GeneralTagsE2E, WriteTagsReadNoMoreThanTheCountTimesTheElementSize) {
    Start(sim::kInquiryGeneralTags);
    struct Case {
        uint32_t tag, dataType, count;
        size_t bytes;   // what the caller holds
        int32_t result;
        size_t sent;    // block length when sent
    } cases[] = {
        {0x4013, kBytes, 1, 1, -2005, 0},   // a 16-bit number in one byte
        {0x4013, 0, 2, 0, -2005, 0},        // DataType without an element size
        {0x4011, 0, 64, 0, -2005, 0},
        {0x4011, 1, 64, 0, -2005, 0},
        {0x4012, 0, 64, 0, -2005, 0},
        {0x4012, 16, 3, 0, -2005, 0},
        {0x4013, 3, 1, 2, 0, 6},
        {0x4013, kBytes, 2, 2, 0, 6},
        {0x4011, kBytes, 10, 10, 0, 17},
        {0x4012, kBytes, 10, 10, 0, 14},
        {0x4012, 4, 3, 12, 0, 7},           // DataCount bytes of the 12 the caller holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "tag 0x" << c.tag << std::dec << " type " << c.dataType
                                        << " count " << c.count);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes]);
        for (size_t i = 0; i < c.bytes; ++i) exact[i] = uint8_t(0x30 + i);
        scanner->ClearCapture();
        EXPECT_EQ(RZGeneralOperation(0, &h, kWrite, c.tag, c.dataType, c.count, exact.get()), c.result);
        if (c.result != 0) {
            EXPECT_TRUE(scanner->Commands().empty());
        } else {
            EXPECT_EQ(scanner->Commands().size(), 1u);
            EXPECT_EQ(LastLength(0xAA, c.tag == 0x4013 ? 0xD5 : c.tag == 0x4011 ? 0xF0 : 0x8E), c.sent);
        }
    }
}

TEST_F(GeneralTagsE2E, AFailedDeviceCommandGivesTheScannersStatus) {
    Start(sim::kInquiryGeneralTags);
    std::string why;
    ASSERT_TRUE(scanner->InjectFault("check op=read type=0xE0 key=2 asc=0x80 ascq=0x03", &why)) << why;
    std::vector<uint8_t> got;
    EXPECT_EQ(Read(25, 16, &got), -2015);
    EXPECT_EQ(got, std::vector<uint8_t>(16, 0));
    ASSERT_TRUE(scanner->InjectFault("wrong-id-block op=read type=0xD5", &why)) << why;
    EXPECT_EQ(Read(31, 28, &got), -2023);
    ASSERT_TRUE(scanner->InjectFault("check op=send type=0x9D key=5 asc=0x26 ascq=0x00", &why)) << why;
    uint8_t one = 1;
    EXPECT_EQ(RZGeneralOperation(0, &h, kWrite, 0x4010, kBytes, 1, &one), -2005);
    // The next call succeeds again.
    EXPECT_EQ(Read(31, 28, &got), 0);
}

}  // namespace
}  // namespace servicee2e
