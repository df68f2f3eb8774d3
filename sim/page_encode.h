// One JPEG page encode: the page image and everything the encode reads, fixed when the
// encode is made, so it runs on any thread without the scanner's lock. A tall page is
// encoded in stripes (see JpegStripePlan), each once, on encoder threads or on the threads
// that need the result: a reader encodes every stripe nobody has started, then waits for
// the rest (a side nobody queued is encoded only when something reads it).
#pragma once
#include "sim/sim_export.h"
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/jpeg_page_stream.h"
#include "sim/page_stream.h"

namespace sim {
class RZ_SIM_EXPORT PageEncode {
public:
    // `image` must render from what it owns alone (a copy of the colour set-up, not the live one).
    PageEncode(std::unique_ptr<PageImage> image, const ScanWindow& w, const JpegTables& tables, const JpegForm& form);
    PageEncode(const PageEncode&) = delete;
    PageEncode& operator=(const PageEncode&) = delete;

    // False when the page cannot be encoded at all (size or form out of JPEG's range);
    // known without encoding.
    bool Possible() const { return possible_; }
    // Stripes: how many threads can encode the page at once.
    uint32_t Stripes() const { return plan_.count; }

    struct Result {
        bool ok = false;
        PageBytes bytes;
        PageFacts facts;
    };
    // Encodes here every stripe no thread has started, then waits for the others.
    const Result& Wait();
    // An encoder's turn: encodes one stripe no thread has started, unless nobody wants the page.
    void RunQueued();
    // Nobody will read the result: stripes in progress stop at their next lines.
    void Abandon() { abandoned_.store(true, std::memory_order_relaxed); }

private:
    // Claims and encodes one stripe; false when every stripe was started.
    bool RunStripe();
    // The last stripe's thread: joins the stripes and applies the form.
    void Finish();

    std::mutex mu_;
    std::condition_variable doneCv_;
    uint32_t started_ = 0, finished_ = 0;  // stripes; guarded by mu_
    bool done_ = false;                    // guarded by mu_
    std::atomic<bool> abandoned_{false};
    // The page image keeps caches of its own: it draws for one stripe at a time.
    std::mutex drawMu_;

    // Written once at construction (inputs); stripe i's bytes and flag by the one thread
    // that claimed it, read by the thread that finishes the last stripe (the counts under
    // mu_ order them); the result by that thread before it sets done_, read by others after.
    std::unique_ptr<PageImage> image_;
    ScanWindow window_;
    JpegTables tables_;
    JpegForm form_;
    uint32_t components_ = 0, lines_ = 0;
    bool possible_ = false;
    JpegStripePlan plan_;
    std::vector<PageBytes> stripes_;
    std::vector<char> stripeOk_;
    Result result_;
};
}  // namespace sim
