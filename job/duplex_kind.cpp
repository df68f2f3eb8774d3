/*
 * Maps a device duplex transfer mode to a DuplexKind, and each kind to a fixed row of traits. The
 * static_asserts tie both tables' lengths to the enums, so a kind or mode added without its row
 * fails to compile. DuplexOf copies a kind's traits into a JobDuplexTraits and adds the job's own
 * facts.
 */
#include "job/duplex_kind.h"

namespace {
// Indexed by DuplexKind.
constexpr DuplexTraits kTraits[] = {
    //  dup   demux  one    halves whole  alt    rearPk dump   keep   eofTrn blkTrn rearOn eop
    {false, false, false, false, false, false, false, false, false, false, false, false, -1},   // Simplex
    {true,  false, true,  true,  false, false, false, true,  false, false, false, false, -1},   // Paired
    {true,  true,  false, true,  false, false, false, false, false, false, false, false, -1},   // Demux
    {true,  true,  false, true,  true,  false, false, false, false, false, false, false, 1},    // DemuxEopMark
    {true,  true,  false, true,  true,  false, false, false, false, false, false, false, 0},    // DemuxTwoLines
    {false, false, false, false, false, true,  false, false, false, false, false, false, -1},   // AlternatingRear
    {false, false, false, false, false, true,  false, false, true,  false, false, false, -1},   // AlternatingFront
    {true,  false, false, true,  false, false, true,  false, false, true,  false, false, -1},   // Eof
    {true,  false, false, true,  false, false, true,  true,  false, false, true,  false, -1},   // Packed
    {false, false, false, false, false, false, false, false, false, false, false, true,  -1},   // RearOnly
};
static_assert(sizeof kTraits / sizeof kTraits[0] == unsigned(DuplexKind::RearOnly) + 1, "one row per kind");

// Indexed by the device's duplex transfer mode.
constexpr DuplexKind kKindOfMode[] = {
    DuplexKind::Paired, DuplexKind::Demux, DuplexKind::DemuxEopMark, DuplexKind::DemuxTwoLines,
    DuplexKind::AlternatingRear, DuplexKind::AlternatingFront, DuplexKind::Eof, DuplexKind::Packed,
};
static_assert(sizeof kKindOfMode / sizeof kKindOfMode[0] == kDuplexModeHighest + 1, "one kind per mode");
}  // namespace

bool DuplexKindFromMode(uint32_t mode, DuplexKind* kind) {
    // Modes above the highest are refused, and *kind is then left unchanged.
    if (mode > kDuplexModeHighest) return false;
    *kind = kKindOfMode[mode];
    return true;
}

const DuplexTraits& TraitsOf(DuplexKind kind) { return kTraits[static_cast<unsigned>(kind)]; }

JobDuplexTraits DuplexOf(const DuplexFacts& facts) {
    JobDuplexTraits t;
    // Assigning through the base reference copies every trait field at once; the fields set below
    // are the job's own.
    static_cast<DuplexTraits&>(t) = TraitsOf(facts.kind);
    t.kind = facts.kind;
    t.continuous = facts.continuous;
    t.asksRearOfDuplex = facts.asksRearOfDuplex;
    // The mode is recovered by searching the mode table for the kind. Each kind appears there at
    // most once, and Simplex and RearOnly, which no mode maps to, keep 0.
    t.transferMode = 0;
    for (uint32_t mode = 0; mode <= kDuplexModeHighest; ++mode)
        if (kKindOfMode[mode] == facts.kind) t.transferMode = mode;
    return t;
}
