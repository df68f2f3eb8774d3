#include "job/callback_wait.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "job/callback_thread.h"

namespace {
std::mutex g_waitsLock;
// Each callback thread waiting in a stop: its device, and the device whose callback thread
// it waits for. A thread waits for one at most, so following the pairs never loops.
std::vector<std::pair<const DeviceContext*, const DeviceContext*>> g_waits;   // guarded by g_waitsLock

const DeviceContext* WaitedBy(const DeviceContext* waiter) {
    for (const auto& w : g_waits)
        if (w.first == waiter) return w.second;
    return nullptr;
}
}  // namespace

CallbackWaitScope::CallbackWaitScope(const DeviceContext* target) {
    const DeviceContext* self = CurrentCallbackContext();
    if (!self || !target || self == target) return;
    std::lock_guard<std::mutex> g(g_waitsLock);
    if (WaitedBy(self)) return;   // the stop around this one holds the record
    for (const DeviceContext* c = target; c; c = WaitedBy(c))
        if (c == self) {
            refused_ = true;
            return;
        }
    g_waits.emplace_back(self, target);
    waiter_ = self;
}

CallbackWaitScope::~CallbackWaitScope() {
    if (!waiter_) return;
    std::lock_guard<std::mutex> g(g_waitsLock);
    g_waits.erase(std::remove_if(g_waits.begin(), g_waits.end(), [this](const auto& w) { return w.first == waiter_; }),
                  g_waits.end());
}
