/*
 * Checks the duplex-kind table against one expected row for each device transfer mode from 0 to 7.
 * DuplexKindFromMode maps a mode to a DuplexKind, and TraitsOf gives that kind's fixed traits.
 * DuplexOf combines a kind with the job's extra facts into the traits a job carries, including the
 * mode it gives back. Further tests check that modes past the table are refused without touching
 * the output. They also check that the turn-taking and rear-only traits each belong to exactly one
 * kind.
 */
#include "job/duplex_kind.h"

#include <gtest/gtest.h>

namespace {

// One expected row: the device mode, the kind it must map to, then each boolean trait in the order
// the loop below compares them. eop is the expected eopMark: 1 for mode 2, 0 for mode 3 and -1 for
// every other row.
struct Row {
    uint32_t mode;
    DuplexKind kind;
    bool duplex, demux, oneRead, halves, whole, alternating, rearPackets, rearDump, keepUnit;
    int eop;
};

// What each device mode means to the job's threads.
const Row kRows[] = {
    {0, DuplexKind::Paired, true, false, true, true, false, false, false, true, false, -1},
    {1, DuplexKind::Demux, true, true, false, true, false, false, false, false, false, -1},
    {2, DuplexKind::DemuxEopMark, true, true, false, true, true, false, false, false, false, 1},
    {3, DuplexKind::DemuxTwoLines, true, true, false, true, true, false, false, false, false, 0},
    {4, DuplexKind::AlternatingRear, false, false, false, false, false, true, false, false, false, -1},
    {5, DuplexKind::AlternatingFront, false, false, false, false, false, true, false, false, true, -1},
    {6, DuplexKind::Eof, true, false, false, true, false, false, true, false, false, -1},
    {7, DuplexKind::Packed, true, false, false, true, false, false, true, true, false, -1},
};

TEST(DuplexKind, EachDeviceModeHasItsTraits) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.mode);
        DuplexKind k = DuplexKind::Simplex;
        // The output starts as Simplex, a kind no row expects, so a call that returned true
        // without writing k fails the next check.
        ASSERT_TRUE(DuplexKindFromMode(r.mode, &k));
        EXPECT_EQ(k, r.kind);
        const DuplexTraits& t = TraitsOf(k);
        EXPECT_EQ(t.duplex, r.duplex);
        EXPECT_EQ(t.demultiplexed, r.demux);
        EXPECT_EQ(t.bothInOneRead, r.oneRead);
        EXPECT_EQ(t.halves, r.halves);
        EXPECT_EQ(t.wholeReadAsSize, r.whole);
        EXPECT_EQ(t.alternating, r.alternating);
        EXPECT_EQ(t.rearCarriesPackets, r.rearPackets);
        EXPECT_EQ(t.rearDumpFile, r.rearDump);
        EXPECT_EQ(t.keepUnitAfterFront, r.keepUnit);
        EXPECT_EQ(t.eopMark, r.eop);
    }
}

// A job's duplex gives back the device's mode of its kind (the demultiplexer splits by it)
// and carries the facts decided beside the kind.
TEST(DuplexKind, AJobsDuplexGivesItsModeAndFacts) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.mode);
        // With both extra facts false, the job's traits must give back the row's mode and copy the
        // kind's duplex flag, with continuous and asksRearOfDuplex off.
        const JobDuplexTraits d = DuplexOf(DuplexFacts{r.kind, false, false});
        EXPECT_EQ(d.transferMode, r.mode);
        EXPECT_EQ(d.kind, r.kind);
        EXPECT_EQ(d.duplex, r.duplex);
        EXPECT_FALSE(d.continuous || d.asksRearOfDuplex);
    }
    // Simplex and RearOnly have no row; both must give mode 0, the same mode Paired has, so
    // transferMode alone does not tell these kinds apart.
    for (DuplexKind k : {DuplexKind::Simplex, DuplexKind::RearOnly}) EXPECT_EQ(DuplexOf(DuplexFacts{k}).transferMode, 0u);
    const JobDuplexTraits d = DuplexOf(DuplexFacts{DuplexKind::Paired, true, true});
    // With both facts set, Paired still keeps bothInOneRead from its kind, so the facts are added
    // beside the kind's traits and do not replace them.
    EXPECT_TRUE(d.continuous && d.asksRearOfDuplex && d.bothInOneRead);
}

TEST(DuplexKind, UnknownModesAreRefusedAndSimplexHasNoRear) {
    // 8 is the first mode past the table; 255 and 0xFFFFFFFF show that large values are refused
    // too.
    for (uint32_t mode : {8u, 255u, 0xFFFFFFFFu}) {
        // Paired serves as a marker here: a refused mode must leave the output exactly as it was.
        DuplexKind k = DuplexKind::Paired;
        EXPECT_FALSE(DuplexKindFromMode(mode, &k)) << mode;
        EXPECT_EQ(k, DuplexKind::Paired);
    }
    const DuplexTraits& s = TraitsOf(DuplexKind::Simplex);
    EXPECT_FALSE(s.duplex || s.demultiplexed || s.halves || s.alternating || s.rearCarriesPackets);
}

// The kinds whose sides take turns in one stream, and the one-sided rear job: each a trait
// of its own, and no other kind has it.
TEST(DuplexKind, TurnsAndTheRearOnlyReadBelongToOneKindEach) {
    // Walks each enum value from 0 up to RearOnly, so every kind numbered in between is checked as
    // well.
    for (unsigned k = 0; k <= unsigned(DuplexKind::RearOnly); ++k) {
        const DuplexKind kind = DuplexKind(k);
        SCOPED_TRACE(k);
        const DuplexTraits& t = TraitsOf(kind);
        EXPECT_EQ(t.sidesTurnAtEof, kind == DuplexKind::Eof);
        EXPECT_EQ(t.sidesTurnEachBlock, kind == DuplexKind::Packed);
        EXPECT_EQ(t.rearSideOnly, kind == DuplexKind::RearOnly);
        // Rear packets go with exactly the two turn-taking kinds, and this equality holds that
        // link for every kind.
        EXPECT_EQ(t.rearCarriesPackets, t.sidesTurnAtEof || t.sidesTurnEachBlock);
    }
    // Apart from its read, the rear-only job is a simplex job.
    const DuplexTraits& s = TraitsOf(DuplexKind::Simplex);
    const DuplexTraits& r = TraitsOf(DuplexKind::RearOnly);
    EXPECT_FALSE(r.duplex || r.demultiplexed || r.bothInOneRead || r.halves || r.wholeReadAsSize || r.alternating ||
                 r.rearCarriesPackets || r.rearDumpFile || r.keepUnitAfterFront);
    // eopMark is compared with Simplex's and not with a fixed number, so the rear-only job keeps
    // whatever mark simplex has.
    EXPECT_EQ(r.eopMark, s.eopMark);
}

}  // namespace
