#include "job/read_events.h"

#include "core/status.h"

namespace {
constexpr int32_t kBlankPaper = -2039;
constexpr int32_t kEopWithMultiFeed = -60000;
constexpr int32_t kSkew = -2033;

constexpr ReadEventRow kRows[] = {
    //                                                                       ends   eop    blank  eos    eof
    {rz::kEndOfPage, ReadEvent::EndOfPage, "IOThread: Set EOP for get EOP", true, true, false, false, false},
    {kBlankPaper, ReadEvent::BlankPage, "IOThread: Set BlankPaper as EOP", true, true, true, false, false},
    {rz::kEndOfScan, ReadEvent::EndOfScan, "IOThread: Set EOS for get EOS", true, false, false, true, false},
    {rz::kEndOfFile, ReadEvent::EndOfFile, "IOThread: Set EOF for get EOF", true, false, false, false, true},
    // The multi-feed and skew events depend on the job's settings: the IO thread decides.
    {kEopWithMultiFeed, ReadEvent::MultiFeedWithEop, "IOThread: Get EOP with multi feed in read image", false, false,
     false, false, false},
    {rz::kErrMultiFeed, ReadEvent::MultiFeed, "IOThread: Get multi feed in read image", false, false, false, false,
     false},
    {kSkew, ReadEvent::Skew, "IOThread: Get skew error in read image", false, false, false, false, false},
};
constexpr ReadEventRow kNone = {0, ReadEvent::None, nullptr, false, false, false, false, false};
}  // namespace

const ReadEventRow& ReadEventOf(int32_t code) {
    for (const ReadEventRow& r : kRows)
        if (r.code == code) return r;
    return kNone;
}
