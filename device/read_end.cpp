#include "device/read_end.h"

#include "core/status.h"

namespace {
using K = ReadEndKept;
// In precedence order (ReadEndOfMarks).
constexpr ReadEndRow kRows[] = {
    //                                                eop    blank  eos    eof    multiFeed
    {RZ_EVENT_END_OF_FILE, ReadEnd::EndOfFile, {false, false, false, true, false}, K::Always, "EOF"},
    // Either side's: a rear side read alone (or beside the front) ends its page with its data.
    {RZ_EVENT_END_OF_SCAN, ReadEnd::EndOfScan, {false, false, true, false, false}, K::Always, "S_EOS"},
    {rz::kCompoundEopMultiFeed, ReadEnd::MultiFeedWithEop, {true, false, false, false, true}, K::WhenArmed, "EOP"},
    // A blank page ends the page like any other: its last bytes are the page's too.
    {RZ_MSG_BLANK_PAGE, ReadEnd::BlankPage, {true, true, false, false, false}, K::Always, "EOP"},
    {RZ_EVENT_END_OF_PAGE, ReadEnd::EndOfPage, {true, false, false, false, false}, K::Always, "EOP"},
    {RZ_MSG_MULTI_FEED, ReadEnd::MultiFeed, {false, false, false, false, true}, K::WhenArmed, nullptr},
    {RZ_MSG_SKEW, ReadEnd::Skew, {false, false, false, false, false}, K::Never, nullptr},
};
constexpr ReadEndRow kNone = {0, ReadEnd::None, {false, false, false, false, false}, K::Never, nullptr};

bool Holds(const ReadEndMarks& row, const ReadEndMarks& m) {
    const bool any = row.eop || row.blank || row.eos || row.eof || row.multiFeed;
    return any && (!row.eop || m.eop) && (!row.blank || m.blank) && (!row.eos || m.eos) && (!row.eof || m.eof) &&
           (!row.multiFeed || m.multiFeed);
}
}  // namespace

const ReadEndRow& ReadEndOf(int32_t code) {
    for (const ReadEndRow& r : kRows)
        if (r.code == code) return r;
    return kNone;
}

const ReadEndRow& ReadEndOfMarks(const ReadEndMarks& marks) {
    for (const ReadEndRow& r : kRows)
        if (Holds(r.marks, marks)) return r;
    return kNone;
}
