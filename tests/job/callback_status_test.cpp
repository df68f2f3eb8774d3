/*
 * These tests check BuildCallbackStatus, which fills a fixed six-entry event list with a version
 * and size and zeroes the reserved bytes. Each entry is a status, message, compound expansion or
 * end flag in a fixed order. They also check how JfifStatusToError maps writer results to driver
 * codes. Finally, they check how FillPaddingColor writes a colour for each mode and depth, always
 * in whole units.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "job/callback_status.h"

namespace {

// The status and message come before the eop, eof and eos flags. The expected array is the whole
// lEvent list, with unused entries 0.
struct StatusCase {
    const char* name;
    int32_t status, message;
    bool eop, eof, eos;
    std::array<int32_t, 6> expected;
};

// The order is status, then message, then -2045 (eos), -2038 (eof) and -2022 (eop). Compound
// -60000 expands to -2022, -3101 and -60001 to -2022, -2039, while -60002 adds nothing. The last
// case fills all six entries.
const StatusCase kStatusCases[] = {
    {"empty", 0, 0, false, false, false, {0, 0, 0, 0, 0, 0}},
    {"end of page", 0, 0, true, false, false, {-2022, 0, 0, 0, 0, 0}},
    {"all flags in order", 0, 0, true, true, true, {-2045, -2038, -2022, 0, 0, 0}},
    {"status then message", -2013, -3101, true, false, false, {-2013, -3101, -2022, 0, 0, 0}},
    {"compound status", -60000, 0, false, false, false, {-2022, -3101, 0, 0, 0, 0}},
    {"status then compound message", -2999, -60000, false, false, false, {-2999, -2022, -3101, 0, 0, 0}},
    {"blank compound", 0, -60001, false, false, false, {-2022, -2039, 0, 0, 0, 0}},
    {"unknown compound adds nothing", -60002, 0, true, false, false, {-2022, 0, 0, 0, 0, 0}},
    {"two compounds and every flag: six entries", -60000, -60001, true, true, true,
     {-2022, -3101, -2022, -2039, -2045, -2038}},
};

TEST(CallbackStatus, EventCodesInOrderWithCompoundExpansion) {
    for (const StatusCase& c : kStatusCases) {
        CallbackStatus s;
        // The 0xAB fill makes any entry or reserved byte the builder left unwritten show up as a
        // mismatch.
        std::memset(&s, 0xAB, sizeof s);
        BuildCallbackStatus(c.status, c.message, c.eop, c.eof, c.eos, &s);
        EXPECT_EQ(s.wVersion, 200) << c.name;
        EXPECT_EQ(s.wSize, 48) << c.name;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(s.lEvent[i], c.expected[i]) << c.name << " entry " << i;
        for (uint8_t b : s.Reserved1) EXPECT_EQ(b, 0) << c.name;
        for (uint8_t b : s.Reserved2) EXPECT_EQ(b, 0) << c.name;
    }
}

// A block can bring several messages (a multi-feed on its data, a blank page at its end):
// each is listed, in the order they came, after the status and before the ends.
TEST(CallbackStatus, EveryMessageOfTheBlockIsListed) {
    const int32_t messages[] = {-3101, -2039, -2033};
    CallbackStatus s;
    // This overload takes an array and a count. With 2 the third message is left out, and with 0
    // only the flags remain.
    BuildCallbackStatus(0, messages, 3, true, false, false, &s);
    EXPECT_EQ(std::vector<int32_t>(s.lEvent, s.lEvent + 6), (std::vector<int32_t>{-3101, -2039, -2033, -2022, 0, 0}));
    BuildCallbackStatus(-2013, messages, 2, false, false, false, &s);
    EXPECT_EQ(std::vector<int32_t>(s.lEvent, s.lEvent + 6), (std::vector<int32_t>{-2013, -3101, -2039, 0, 0, 0}));
    BuildCallbackStatus(0, messages, 0, true, false, true, &s);
    EXPECT_EQ(std::vector<int32_t>(s.lEvent, s.lEvent + 6), (std::vector<int32_t>{-2045, -2022, 0, 0, 0, 0}));
}

TEST(CallbackStatus, WriterResultsMapToDriverStatus) {
    // Only 1 maps to success. Results 0, -9 and any other listed negative fall into -2999, -2006
    // or -2005.
    const std::pair<int32_t, int32_t> cases[] = {{1, 0},         {-7, -2999}, {-4, -2999}, {-2, -2999},
                                                 {-6, -2006},    {-5, -2006}, {-8, -2005}, {-3, -2005},
                                                 {-1, -2005},    {-9, -2999}, {0, -2999}};
    for (const auto& c : cases) EXPECT_EQ(JfifStatusToError(c.first), c.second) << c.first;
}

TEST(CallbackStatus, PaddingColourByModeAndDepth) {
    const uint8_t colour[3] = {0x11, 0x22, 0x33};
    struct Case {
        uint32_t mode, bits, size;
        std::vector<uint8_t> expected;
    };
    // A 16-bit gray pixel is colour[0] then 0, and 48-bit colour follows the same pattern per
    // channel. A trailing part of a pixel, marked 0xEE, is left untouched. Line art fills each
    // byte with colour[0].
    const Case cases[] = {
        {2, 8, 3, {0x11, 0x11, 0x11}},
        {2, 16, 5, {0x11, 0, 0x11, 0, 0xEE}},                 // whole words only
        {4, 24, 7, {0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0xEE}},
        {4, 48, 7, {0x11, 0, 0x22, 0, 0x33, 0, 0xEE}},
        {0, 1, 2, {0x11, 0x11}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(c.size, 0xEE);
        FillPaddingColor(buf.data(), c.size, colour, c.mode, c.bits);
        EXPECT_EQ(buf, c.expected) << c.mode << "/" << c.bits;
    }
}

}  // namespace
