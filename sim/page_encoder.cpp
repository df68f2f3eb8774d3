#include "sim/page_encoder.h"

#include <pthread.h>

#include <algorithm>

namespace sim {
namespace {
uint32_t DefaultThreads() { return std::min(4u, std::max(1u, std::thread::hardware_concurrency() / 2)); }
}  // namespace

PageEncoder::PageEncoder(uint32_t threads) : threads_(threads ? threads : DefaultThreads()) {}

PageEncoder::~PageEncoder() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(mu_);
        stopping_ = true;
        queue_.clear();  // a queued encode still runs when its reader waits for it
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& t : workers) t.join();
}

void PageEncoder::Schedule(const std::shared_ptr<PageEncode>& encode, uint32_t readerStripes) {
    const uint32_t n = encode->Stripes() > readerStripes ? encode->Stripes() - readerStripes : 0;
    if (n == 0) return;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_) return;
        for (uint32_t i = 0; i < n; ++i) queue_.push_back(encode);
        while (workers_.size() < threads_) workers_.emplace_back(&PageEncoder::Work, this);
    }
    if (n == 1) wake_.notify_one();
    else wake_.notify_all();
}

void PageEncoder::Work() {
    // Named so that a host in the same process can tell the scanner's processor time apart.
    pthread_setname_np(pthread_self(), kEncoderThreadName);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::shared_ptr<PageEncode> next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        next->RunQueued();
        next.reset();  // the last handle may be this one: the page goes here, not under mu_
        lock.lock();
    }
}
}  // namespace sim
