/*
 * Encodes one page as JPEG stripes that any thread can claim. The constructor fixes the line and
 * component counts, the stripe plan and the reported facts. RunStripe hands out the next unstarted
 * stripe index under mu_, encodes it, and records whether it succeeded. The thread whose stripe
 * finishes last calls Finish, then sets done_ and wakes every waiter. Wait encodes the remaining
 * stripes on the caller's thread, then blocks until done_. RunQueued is the encoder threads' entry
 * and is skipped once the page is abandoned.
 */
#include "sim/page_encode.h"

#include <time.h>

#include <algorithm>
#include <atomic>

namespace sim {
namespace {
// Processor time the readers' threads spent encoding (see ReaderEncodeCpuSeconds).
std::atomic<uint64_t> g_readerEncodeNs{0};

// Counts only the calling thread's processor time, so Wait adds just its own encoding work.
uint64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}
}  // namespace

double ReaderEncodeCpuSeconds() { return double(g_readerEncodeNs.load(std::memory_order_relaxed)) * 1e-9; }

PageEncode::PageEncode(std::unique_ptr<PageImage> image, const ScanWindow& w, const JpegTables& tables,
                       const JpegForm& form)
    : image_(std::move(image)), window_(w), tables_(tables), form_(form) {
    components_ = JpegComponents(w);
    lines_ = PageLines(w, *image_);
    possible_ = JpegEncodable(w.pixelNum, lines_, components_);
    // Headerless pages keep no restart markers: the host writes their header, without a
    // restart interval.
    plan_ = form.headerless ? WholeJpegPage(lines_) : PlanJpegStripes(w.pixelNum, lines_, components_, w.subFormat);
    // Both vectors are sized once here, so each stripe thread writes only its own slot and nothing
    // is reallocated while encodes run.
    stripes_.resize(plan_.count);
    stripeOk_.resize(plan_.count);
    PageFacts& f = result_.facts;
    f.width = w.pixelNum;
    f.height = lines_;
    f.bytesPerLine = w.pixelNum * components_;
    f.scanMode = w.imageType;
    f.jpegDri = plan_.restartInterval;
}

bool PageEncode::RunStripe() {
    uint32_t i;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Claiming under mu_ gives each index to exactly one thread; once all are claimed, callers
        // get false.
        if (started_ == plan_.count) return false;
        i = started_++;
    }
    const JpegLineDrawer lines = PageLineDrawer(*image_, window_.pixelNum, components_);
    // Drawing is serialized across stripes because the image keeps caches, while the compression
    // of different stripes still runs in parallel.
    const JpegLineDrawer draw = [&](uint32_t y, uint32_t n, uint8_t* to) {
        std::lock_guard<std::mutex> g(drawMu_);
        lines(y, n, to);
    };
    // A page that is impossible or abandoned still counts each stripe as finished (marked failed),
    // so the last count is reached and waiters wake.
    const bool ok = possible_ && !abandoned_.load(std::memory_order_relaxed) &&
                    EncodeJpegStripe(draw, plan_, i, window_.pixelNum, lines_, components_, window_.subFormat, tables_,
                                     &stripes_[i], &abandoned_);
    bool last;
    {
        std::lock_guard<std::mutex> g(mu_);
        stripeOk_[i] = ok;
        // Exactly one thread's increment reaches plan_.count, and only that thread runs Finish.
        last = ++finished_ == plan_.count;
    }
    if (last) {
        Finish();
        std::lock_guard<std::mutex> g(mu_);
        done_ = true;
        doneCv_.notify_all();
    }
    return true;
}

void PageEncode::Finish() {
    Result& r = result_;
    r.ok = std::all_of(stripeOk_.begin(), stripeOk_.end(), [](char ok) { return ok != 0; }) &&
           JoinJpegStripes(&stripes_, lines_, &r.bytes);
    stripes_.clear();
    // A failed page keeps no bytes, so facts.size reports 0.
    if (!r.ok) r.bytes.clear();
    if (r.ok && form_.headerless)
        r.bytes.erase(r.bytes.begin(), r.bytes.begin() + EntropyDataOffset(r.bytes.data(), r.bytes.size()));
    if (r.ok && form_.cutPercent)
        r.bytes.resize(r.bytes.size() - r.bytes.size() * std::min(form_.cutPercent, 99u) / 100);
    r.facts.size = uint32_t(r.bytes.size());
    image_.reset();  // the page's caches go with it
}

void PageEncode::RunQueued() {
    if (!abandoned_.load(std::memory_order_relaxed)) RunStripe();
}

const PageEncode::Result& PageEncode::Wait() {
    const uint64_t t0 = ThreadCpuNs();
    bool ran = false;
    while (RunStripe()) ran = true;
    // Counted only when this thread encoded at least one stripe; it covers Finish too when this
    // thread ran it, but not the wait below.
    if (ran) g_readerEncodeNs.fetch_add(ThreadCpuNs() - t0, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mu_);
    // The last stripe may be finished on another thread, so a reader can return here before or
    // after its own stripes.
    doneCv_.wait(lock, [this] { return done_; });
    return result_;
}
}  // namespace sim
