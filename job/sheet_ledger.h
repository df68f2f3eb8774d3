// The job's account of the sheets the scanner fed. Every fed sheet arrives as its pages or
// is answered: the IO thread notes each sheet it feeds with the pages the application will
// have of it; the application side notes each page it takes (read whole, stopped by the
// application, or failed). Pages reach the application in feed order, so each page taken is
// the next page of the oldest sheet still owed one; a failed page answers for the rest of
// its own sheet, never for a later one. What is owed when the job ends was dropped.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>

class SheetLedger {
public:
    // IO thread: a sheet (a pass of its own in the IR/UV forms) the scanner fed, which gives
    // the application `pages` pages.
    void Fed(uint32_t pages);
    // Application side: the application took its next page; `failed`: the page's failure
    // reached it (a status in the callback or from RZStopScan).
    void Taken(bool failed);
    // The pages of fed sheets that no page taken answered for (the IO thread has ended).
    uint32_t Owed() const;
    // Sheets fed, for the trace.
    uint32_t SheetsFed() const;

private:
    mutable std::mutex m_;        // the IO thread notes, the application's threads take
    std::deque<uint32_t> owed_;   // by m_: pages still owed by each sheet not yet answered, oldest first
    uint32_t fed_ = 0;            // by m_
};
