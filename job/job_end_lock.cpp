/*
 * Holds a device's job-end lock for a JobEndLock's lifetime, waiting for it off callback threads
 * and only trying it on them or when asked. A refusal is kept as a null context, so the destructor
 * unlocks only what was taken. JobStopEntry's members are built in declaration order: the
 * callback-wait check, a job-end request, the lock, then a second request.
 */
#include "job/job_end_lock.h"

#include "core/debug_print.h"
#include "device/device_context.h"
#include "job/callback_thread.h"

JobEndLock::JobEndLock(DeviceContext* ctx) : ctx_(ctx) { Take(OnAnyApplicationCallbackThread()); }

JobEndLock::JobEndLock(DeviceContext* ctx, Try) : ctx_(ctx) { Take(true); }

void JobEndLock::Take(bool tryOnly) {
    if (!ctx_) return;
    if (!tryOnly) {
        ctx_->jobEndLock.lock();
    } else if (!ctx_->jobEndLock.try_lock()) {
        // A null ctx_ is what Refused reports.
        ctx_ = nullptr;
        DebugPrint(1, " another thread is starting or ending this job: refused");
    }
}

JobEndLock::~JobEndLock() {
    if (ctx_) ctx_->jobEndLock.unlock();
}

// A stop whose wait would close a circle takes no lock: it changes nothing anyway.
JobStopEntry::JobStopEntry(DeviceContext* ctx, bool endsJob)
    : wait_(ctx),
      beforeLock_(endsJob && !wait_.Refused() && !OnAnyApplicationCallbackThread() ? ctx : nullptr),
      lock_(wait_.Refused() ? nullptr : ctx),
      onceLocked_(endsJob && !wait_.Refused() && !lock_.Refused() && OnAnyApplicationCallbackThread() ? ctx : nullptr) {
    if (wait_.Refused()) DebugPrint(1, " its callback waits for this callback: refused");
}
