// The model's two duplex modes (CScanner keeps both): how the device delivers the two
// sides of a sheet, and where a duplex job raises a multi-feed. Sites ask these names,
// never compare numbers.
#pragma once
#include <cstdint>

// Duplex transfer mode: what the device reports at the start of a duplex job (the job
// decides its DuplexKind from it once).
enum : uint32_t {
    kDuplexModePaired = 0,            // both sides in one read, the rear as raw bytes beside the front
    kDuplexModeDemux = 1,             // sides interleaved unit by unit in one stream
    kDuplexModeDemuxEopMark = 2,      // as 1, with the end-of-page mark; a short last unit ends the page
    kDuplexModeDemuxTwoLines = 3,     // as 1, without the mark; a short last unit is padded to the unit
    kDuplexModeAlternatingRear = 4,   // the sides come as pages of their own in turns
    kDuplexModeAlternatingFront = 5,  // as 4, the unit stays reserved after a front half
    kDuplexModeEof = 6,               // each side ends at an end of file of its own
    kDuplexModePacked = 7,            // each side packed in packets of its own
};
constexpr uint32_t kDuplexModeHighest = kDuplexModePacked;

// Multi-feed mode: what a duplex job does with a multi-feed on a sheet's front page.
enum : uint32_t {
    kMultiFeedFrontOnly = 0,   // the front page keeps it
    kMultiFeedToRear = 1,      // forwarded to the rear page; the front page's own is withdrawn
    kMultiFeedBothPages = 2,   // both pages of the sheet carry it
};
