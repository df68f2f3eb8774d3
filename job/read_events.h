// What the IO thread makes of a failed image read: the device's end and attention codes
// each become one read event, with the trace line that names it.
#pragma once
#include <cstdint>

enum class ReadEvent : uint8_t {
    None,               // a failure of the read itself
    EndOfPage,
    BlankPage,          // a blank page, ended as an end of page
    EndOfScan,
    EndOfFile,
    MultiFeedWithEop,   // a multi-feed that also ended the page
    MultiFeed,
    Skew,
};

struct ReadEventRow {
    int32_t code;
    ReadEvent event;
    const char* trace;
    bool endsBlock;   // the read ended as the device meant it: not a failure
    bool eop, blank, eos, eof;   // the page ends it marks
};

// The row of a read's error code; the None row (trace null) for any other code.
const ReadEventRow& ReadEventOf(int32_t code);
