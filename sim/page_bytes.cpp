#include "sim/page_bytes.h"

#include <sys/mman.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace sim {
namespace {
// Regions given back are kept for the pages that follow: a fresh mapping for every stripe
// and page is faulted in again by the encoder, and unmapped by whichever thread drops the
// page (often the one reading it). Newest last; at most kKeptBytes mapped, kKeptRegions.
class KeptRegions {
public:
    struct Region {
        void* p;
        size_t size;
    };
    static KeptRegions& Instance() {
        // Never destroyed: pages may be dropped after static destructors ran.
        static KeptRegions* const kept = new KeptRegions;
        return *kept;
    }
    // A kept region of at least n bytes and at most twice that (the smallest), or null.
    void* Take(size_t n) {
        std::lock_guard<std::mutex> lock(mu_);
        size_t best = kept_.size();
        for (size_t i = 0; i < kept_.size(); ++i) {
            const size_t size = kept_[i].size;
            if (size >= n && size / 2 <= n && (best == kept_.size() || size < kept_[best].size)) best = i;
        }
        if (best == kept_.size()) return nullptr;
        const Region r = kept_[best];
        kept_.erase(kept_.begin() + ptrdiff_t(best));
        total_ -= r.size;
        if (r.size != n) larger_[r.p] = r.size;
        return r.p;
    }
    // Keeps the region of a block of n bytes handed out; returns the regions that no longer
    // fit, for the caller to unmap outside the lock.
    std::vector<Region> Give(void* p, size_t n) {
        std::vector<Region> out;
        std::lock_guard<std::mutex> lock(mu_);
        size_t size = n;
        const auto it = larger_.find(p);
        if (it != larger_.end()) {
            size = it->second;
            larger_.erase(it);
        }
        if (size > kKeptBytes) {
            out.push_back({p, size});
            return out;
        }
        kept_.push_back({p, size});
        total_ += size;
        while (total_ > kKeptBytes || kept_.size() > kKeptRegions) {
            out.push_back(kept_.front());
            total_ -= kept_.front().size;
            kept_.erase(kept_.begin());
        }
        return out;
    }

private:
    static constexpr size_t kKeptBytes = size_t(64) << 20;
    static constexpr size_t kKeptRegions = 16;
    std::mutex mu_;
    std::vector<Region> kept_;                    // guarded by mu_
    size_t total_ = 0;                            // guarded by mu_
    std::unordered_map<void*, size_t> larger_;    // handed out for less than their size; guarded by mu_
};
}  // namespace

void* MapPageBytes(size_t n) {
    if (void* kept = KeptRegions::Instance().Take(n)) return kept;
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void UnmapPageBytes(void* p, size_t n) {
    if (!p) return;
    for (const KeptRegions::Region& r : KeptRegions::Instance().Give(p, n)) munmap(r.p, r.size);
}
}  // namespace sim
