// Module load and unload hooks in place of the process attach/detach notifications.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "api/driver_parts.h"
#include "device/device_context.h"
#include "device/device_manager.h"
#include "job/job_state.h"
#include "job/job_threads.h"
#include "job/page_mode.h"
#include "rzdrv.h"

namespace {

// How long the loader waits for the driver to come down.
constexpr auto kUnloadWait = std::chrono::seconds(5);

// Wakes every job before the tear-down: threads waiting on the device, a page boundary or
// each other's pipes end instead of being waited for one by one. True when there was one.
bool WakeAllJobs() {
    DeviceManager* manager = g_pDeviceManager;
    if (!manager) return false;
    bool any = false;
    for (DeviceContext* ctx = manager->FirstDevice(); ctx; ctx = ctx->pNext) {
        if (!ctx->blJobActive && !ctx->blJobRunning) continue;
        any = true;
        DoCancel(ctx);
        AbortJobPipes(ctx);
    }
    return any;
}

// Load: nothing to record; the trace header finds the module's path itself.
__attribute__((constructor)) void RZModuleLoad() {}

// Unload (dlclose or process exit): an application that never called RZTerminateDriver
// still has its jobs stopped and its devices released. The tear-down may wait for an
// application callback that never returns (the application is exiting): the loader waits
// a bounded time, then leaves such threads behind rather than hang.
__attribute__((destructor)) void RZModuleUnload() {
    if (!WakeAllJobs()) {
        RZTerminateDriver();   // no job: nothing can hold the tear-down
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<Done>();
    std::thread down;
    try {
        down = std::thread([state] {
            // The woken pipeline threads end on their own; joined here, none is left
            // unjoined behind a callback that never returns.
            for (DeviceContext* ctx = g_pDeviceManager->FirstDevice(); ctx; ctx = ctx->pNext)
                JoinPipelineThreads(ctx);
            RZTerminateDriver();
            std::lock_guard<std::mutex> g(state->m);
            state->done = true;
            state->cv.notify_all();
        });
    } catch (...) {
        RZTerminateDriver();   // no thread to spare: come down here
        return;
    }
    bool done;
    {
        std::unique_lock<std::mutex> g(state->m);
        done = state->cv.wait_for(g, kUnloadWait, [&] { return state->done; });
    }
    if (done)
        down.join();
    else
        down.detach();
}

}  // namespace
