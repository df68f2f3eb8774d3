// The one table of a read's ends: each code with the page ends it marks, and the code of both
// sides' marks together.
#include "device/read_end.h"

#include <gtest/gtest.h>

namespace {
using K = ReadEndKept;

struct CodeCase {
    int32_t code;
    ReadEnd end;
    bool eop, blank, eos, eof, multiFeed;
    K kept;
    const char* senseName;
    bool endsBlock;
};

TEST(ReadEnd, EveryCodeMarksItsPageEnds) {
    const CodeCase cases[] = {
        {-2022, ReadEnd::EndOfPage, true, false, false, false, false, K::Always, "EOP", true},
        {-2039, ReadEnd::BlankPage, true, true, false, false, false, K::Always, "EOP", true},
        {-2045, ReadEnd::EndOfScan, false, false, true, false, false, K::Always, "S_EOS", true},
        {-2038, ReadEnd::EndOfFile, false, false, false, true, false, K::Always, "EOF", true},
        {-60000, ReadEnd::MultiFeedWithEop, true, false, false, false, true, K::WhenArmed, "EOP", false},
        {-3101, ReadEnd::MultiFeed, false, false, false, false, true, K::WhenArmed, nullptr, false},
        {-2033, ReadEnd::Skew, false, false, false, false, false, K::Never, nullptr, false},
        // Anything else is a failure of the read itself.
        {0, ReadEnd::None, false, false, false, false, false, K::Never, nullptr, false},
        {-2013, ReadEnd::None, false, false, false, false, false, K::Never, nullptr, false},
        {-2999, ReadEnd::None, false, false, false, false, false, K::Never, nullptr, false},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.code);
        const ReadEndRow& r = ReadEndOf(c.code);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.code, c.end == ReadEnd::None ? 0 : c.code);
        EXPECT_EQ(r.marks.eop, c.eop);
        EXPECT_EQ(r.marks.blank, c.blank);
        EXPECT_EQ(r.marks.eos, c.eos);
        EXPECT_EQ(r.marks.eof, c.eof);
        EXPECT_EQ(r.marks.multiFeed, c.multiFeed);
        EXPECT_EQ(r.kept, c.kept);
        EXPECT_STREQ(r.senseName ? r.senseName : "", c.senseName ? c.senseName : "");
        EXPECT_EQ(r.EndsBlock(), c.endsBlock);
    }
}

struct MarksCase {
    const char* name;
    ReadEndMarks marks;
    int32_t code;   // 0: the read is good
};

// Both sides' marks together give one code: an end of file wins, then an end of scan, then
// the page ends, a multi-feed with them over a blank page; nothing marked is a good read.
TEST(ReadEnd, MarksOfBothSidesGiveOneCode) {
    const MarksCase cases[] = {
        {"nothing", {false, false, false, false, false}, 0},
        {"end of page", {true, false, false, false, false}, -2022},
        {"blank page", {true, true, false, false, false}, -2039},
        {"end of scan", {false, false, true, false, false}, -2045},
        {"end of file", {false, false, false, true, false}, -2038},
        {"multi-feed", {false, false, false, false, true}, -3101},
        {"end of page and multi-feed", {true, false, false, false, true}, -60000},
        {"blank page and multi-feed", {true, true, false, false, true}, -60000},
        {"end of file and end of page", {true, false, false, true, false}, -2038},
        {"end of file and multi-feed", {false, false, false, true, true}, -2038},
        {"end of scan and end of page", {true, false, true, false, false}, -2045},
        {"end of scan and multi-feed", {false, false, true, false, true}, -2045},
        {"everything", {true, true, true, true, true}, -2038},
    };
    for (const MarksCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadEndRow& r = ReadEndOfMarks(c.marks);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(&r, &ReadEndOf(c.code));
    }
}

// Each row's own marks give the row back (the skew marks nothing: no read is kept with it).
TEST(ReadEnd, EachRowsMarksGiveItsCode) {
    for (int32_t code : {-2022, -2039, -2045, -2038, -60000, -3101}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ReadEndOfMarks(ReadEndOf(code).marks).code, code);
    }
    EXPECT_EQ(ReadEndOfMarks(ReadEndOf(-2033).marks).end, ReadEnd::None);
}
}  // namespace
