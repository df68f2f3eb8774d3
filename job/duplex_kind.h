// How a job's sides come from the device: one kind per duplex transfer mode the device
// reports, and the two kinds of a one-sided job, with the traits the job's threads act on,
// decided once at job start.
#pragma once
#include <cstdint>

#include "device/duplex_modes.h"

enum class DuplexKind : uint8_t {
    Simplex,          // not a duplex job
    Paired,           // mode 0: both sides in one read, the rear as raw bytes beside the front
    Demux,            // mode 1: sides interleaved by the demultiplex unit
    DemuxEopMark,     // mode 2: as 1, with the end-of-page mark
    DemuxTwoLines,    // mode 3: as 1, without the end-of-page mark
    AlternatingRear,  // mode 4: sheets alternate between the sides
    AlternatingFront, // mode 5: as 4, the unit stays reserved after a front half
    Eof,              // mode 6: each side ends at its own end of file
    Packed,           // mode 7: each side packed in packets of its own
    RearOnly,         // not a duplex job: the device reads the sheets' rear sides (IO method 5 or 12)
};

struct DuplexTraits {
    bool duplex;              // the job has a rear side of its own
    bool demultiplexed;       // a demultiplexer splits the stream (its thread runs)
    bool bothInOneRead;       // one read carries both sides
    bool halves;              // a sheet is two pages: the job's page limit halves
    bool wholeReadAsSize;     // the read size is the whole read, and no rest is carried
    bool alternating;         // passes alternate between the sides
    bool rearCarriesPackets;  // the rear pipe carries packets of its own
    bool rearDumpFile;        // the rear side has a dump file of its own
    bool keepUnitAfterFront;  // the unit is not released after a front half
    bool sidesTurnAtEof;      // the sides take turns in one stream, the rear after each front end of file
    bool sidesTurnEachBlock;  // the sides take turns in one stream block by block, each to its own pipe
    bool rearSideOnly;        // each read is the device's rear side (taken into the front IO buffer)
    int8_t eopMark;           // -1: the model's choice; 0 or 1: forced
};

// The kind of a device mode; false for a mode the driver cannot take apart.
bool DuplexKindFromMode(uint32_t mode, DuplexKind* kind);
const DuplexTraits& TraitsOf(DuplexKind kind);

// A job's duplex facts, decided once at its start: the kind, and what the kind does not
// tell (from the methods, continuous scanning and a capability).
struct DuplexFacts {
    DuplexKind kind = DuplexKind::Simplex;
    bool continuous = false;          // continuous duplex: each front packet's rear bytes travel beside it
    bool asksRearOfDuplex = false;    // the application asks for the rear sides of sheets the device
                                      // scans duplex (application method 5, device method 4)
};

// Everything the job asks of its duplex: the kind's traits and the job's facts.
struct JobDuplexTraits : DuplexTraits {
    DuplexKind kind;
    bool continuous;
    bool asksRearOfDuplex;
    uint32_t transferMode;   // the device's duplex transfer mode of the kind; 0 for the one-sided kinds
};
JobDuplexTraits DuplexOf(const DuplexFacts& facts);
