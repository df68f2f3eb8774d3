// One JPEG page encode: the page image and everything the encode reads, fixed when the
// encode is made, so it runs on any thread without the scanner's lock. It runs once, on
// an encoder thread or on the first thread that needs its result (a side nobody queued
// is encoded only when something reads it).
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

    struct Result {
        bool ok = false;
        PageBytes bytes;
        PageFacts facts;
    };
    // Encodes here unless another thread has started; then waits for it.
    const Result& Wait();
    // The encoder's turn: encodes unless a thread has started it or nobody wants it.
    void RunQueued();
    // Nobody will read the result: an encode in progress stops at its next line.
    void Abandon() { abandoned_.store(true, std::memory_order_relaxed); }

private:
    void Encode();

    std::mutex mu_;
    std::condition_variable done_;
    enum class State { Pending, Running, Done };
    State state_ = State::Pending;  // guarded by mu_
    std::atomic<bool> abandoned_{false};

    // Written once at construction (inputs) or by the one thread that runs the encode
    // before it sets Done under mu_ (result); read by others only after Done.
    std::unique_ptr<PageImage> image_;
    ScanWindow window_;
    JpegTables tables_;
    JpegForm form_;
    uint32_t components_ = 0, lines_ = 0;
    bool possible_ = false;
    Result result_;
};
}  // namespace sim
