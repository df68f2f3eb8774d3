// How an image read ends: each end and attention code a read can give, with the page ends it
// marks. The IO object takes each side's read apart with it and puts the sides' marks back
// together into one code; the IO thread takes that code apart with the same rows.
#pragma once
#include <cstdint>

enum class ReadEnd : uint8_t {
    None,               // a plain read, or a failure of the read itself
    EndOfFile,
    EndOfScan,
    MultiFeedWithEop,   // a multi-feed that also ended the page
    BlankPage,          // a blank page, ended as an end of page
    EndOfPage,
    MultiFeed,
    Skew,
};

// What an end marks. Blank comes only with eop.
struct ReadEndMarks {
    bool eop, blank, eos, eof, multiFeed;
};

// When a side's read that ends so still gave its data (else the read failed with the code).
enum class ReadEndKept : uint8_t {
    Always,
    WhenArmed,       // only with the multi-feed filter armed (set-window byte 62 bit 3 clear)
    Never,           // an error, even if the scanner calls it a message
};

struct ReadEndRow {
    int32_t code;
    ReadEnd end;
    ReadEndMarks marks;
    ReadEndKept kept;
    const char* senseName;   // the sense counts the block's valid bytes (trace name); null: the whole block

    // An end of page, scan or file as the device means it: the block ends, nothing failed.
    bool EndsBlock() const { return (marks.eop || marks.eos || marks.eof) && !marks.multiFeed; }
};

// The row of a read's code; the None row (code 0, no marks) for any other code.
const ReadEndRow& ReadEndOf(int32_t code);
// The row of the marks of both sides together: the rows are in precedence order (an end of
// file before an end of scan before the page ends, a multi-feed with the page end over a
// blank page), and the first whose marks all hold is the read's end; None when none does.
const ReadEndRow& ReadEndOfMarks(const ReadEndMarks& marks);
