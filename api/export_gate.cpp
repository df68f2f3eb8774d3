#include "api/export_gate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    uint32_t inFlight = 0;   // passes out, counted once per thread
    uint32_t closers = 0;
};

// Never destroyed: exports and the unload hook may run after static objects are gone.
Gate& TheGate() {
    static Gate* g = new Gate;
    return *g;
}

std::atomic<uint32_t> g_drainWaitMs{10000};

// Passes and closures this thread holds: an export called inside another export, or by the
// driver's own stop (a job's stop, a device's close), rides on the outer one.
thread_local uint32_t t_depth = 0;

}  // namespace

uint32_t ExportsInFlight() {
    Gate& g = TheGate();
    std::lock_guard<std::mutex> lock(g.m);
    return g.inFlight;
}

uint32_t ExportDrainWaitMs() { return g_drainWaitMs.load(); }
void SetExportDrainWaitMs(uint32_t ms) { g_drainWaitMs.store(ms); }

ExportPass::ExportPass() {
    if (t_depth > 0) {
        ++t_depth;
        m_admitted = true;
        return;
    }
    Gate& g = TheGate();
    std::lock_guard<std::mutex> lock(g.m);
    if (g.closers > 0) return;
    ++g.inFlight;
    ++t_depth;
    m_admitted = m_counted = true;
}

ExportPass::~ExportPass() {
    if (!m_admitted) return;
    --t_depth;
    if (!m_counted) return;
    Gate& g = TheGate();
    std::lock_guard<std::mutex> lock(g.m);
    if (--g.inFlight == 0) g.cv.notify_all();
}

GateClosure::GateClosure() {
    Gate& g = TheGate();
    std::unique_lock<std::mutex> lock(g.m);
    ++g.closers;
    m_drained = g.cv.wait_for(lock, std::chrono::milliseconds(ExportDrainWaitMs()), [&] { return g.inFlight == 0; });
    ++t_depth;
}

GateClosure::~GateClosure() {
    --t_depth;
    Gate& g = TheGate();
    std::lock_guard<std::mutex> lock(g.m);
    --g.closers;
}
