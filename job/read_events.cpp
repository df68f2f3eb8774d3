/*
 * Turns a failed image read's error code into its read event by a linear search of a fixed table.
 * The end-of-page, blank, end-of-scan and end-of-file rows end the block and set their page-end
 * flags. The multi-feed and skew rows leave every flag false, and any other code gets the None row
 * with a null trace.
 */
#include "job/read_events.h"

#include "core/status.h"

namespace {
constexpr ReadEventRow kRows[] = {
    //                                                                       ends   eop    blank  eos    eof
    {RZ_EVENT_END_OF_PAGE, ReadEvent::EndOfPage, "IOThread: Set EOP for get EOP", true, true, false, false, false},
    {RZ_MSG_BLANK_PAGE, ReadEvent::BlankPage, "IOThread: Set BlankPaper as EOP", true, true, true, false, false},
    {RZ_EVENT_END_OF_SCAN, ReadEvent::EndOfScan, "IOThread: Set EOS for get EOS", true, false, false, true, false},
    {RZ_EVENT_END_OF_FILE, ReadEvent::EndOfFile, "IOThread: Set EOF for get EOF", true, false, false, false, true},
    // The multi-feed and skew events depend on the job's settings: the IO thread decides.
    {rz::kCompoundEopMultiFeed, ReadEvent::MultiFeedWithEop, "IOThread: Get EOP with multi feed in read image", false, false,
     false, false, false},
    {RZ_MSG_MULTI_FEED, ReadEvent::MultiFeed, "IOThread: Get multi feed in read image", false, false, false, false,
     false},
    {RZ_MSG_SKEW, ReadEvent::Skew, "IOThread: Get skew error in read image", false, false, false, false, false},
};
// Has static storage, like the rows, so the reference ReadEventOf returns stays valid after the
// call.
constexpr ReadEventRow kNone = {0, ReadEvent::None, nullptr, false, false, false, false, false};
}  // namespace

const ReadEventRow& ReadEventOf(int32_t code) {
    // Rows are checked in table order, and the first row whose code matches is returned.
    for (const ReadEventRow& r : kRows)
        if (r.code == code) return r;
    return kNone;
}
