// The virtual scanner's own encoder threads: hardware encodes its pages for free, so the
// scanner encodes away from the thread that runs its commands. Threads start with the
// first encode and are joined when the encoder goes.
#pragma once
#include "sim/sim_export.h"
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/page_encode.h"

namespace sim {
class RZ_SIM_EXPORT PageEncoder {
public:
    // threads 0: min(4, max(1, hardware threads / 2)).
    explicit PageEncoder(uint32_t threads = 0);
    ~PageEncoder();
    PageEncoder(const PageEncoder&) = delete;
    PageEncoder& operator=(const PageEncoder&) = delete;

    uint32_t Threads() const { return threads_; }
    // Queues the encode's stripes but `readerStripes` of them, which the thread about to
    // read the page encodes itself; whoever comes first (a thread of this encoder or a
    // reader) runs each stripe.
    void Schedule(const std::shared_ptr<PageEncode>& encode, uint32_t readerStripes = 0);

private:
    void Work();

    const uint32_t threads_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<PageEncode>> queue_;  // guarded by mu_
    bool stopping_ = false;                          // guarded by mu_
    std::vector<std::thread> workers_;               // guarded by mu_ until the destructor joins them
};
}  // namespace sim
