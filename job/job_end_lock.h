// Serialises the exports that start or end a device's page or job: RZStartScan, RZStopScan,
// RZStopJob and RZResetDevice, each for its whole run, so that a cancel from one
// application thread and the stop of the thread driving the job end the page once; also
// RZSetParameter, whose record a start reads, and the device's opening and close. A
// callback thread does not wait for it, since the holder may be waiting for that very
// callback: there the lock is only tried, and a call that does not get it is refused.
#pragma once

#include "job/callback_wait.h"
#include "job/job_cancel.h"

struct DeviceContext;

class JobEndLock {
public:
    explicit JobEndLock(DeviceContext* ctx);   // null: holds nothing, as if refused
    // Only tried, on any thread: a call that must not queue behind a start or an end.
    enum Try { kTryOnly };
    JobEndLock(DeviceContext* ctx, Try);
    ~JobEndLock();
    JobEndLock(const JobEndLock&) = delete;
    JobEndLock& operator=(const JobEndLock&) = delete;

    // On a callback thread: another thread holds the lock (traced); the call must change
    // nothing.
    bool Refused() const { return !ctx_; }

private:
    void Take(bool tryOnly);

    DeviceContext* ctx_;   // null when not held
};

// What a stop of the page or the job (RZStopScan, RZStopJob) holds for its whole run: its wait
// recorded against a circle of callbacks (CallbackWaitScope), then the job-end lock. A stop of
// the job (endsJob) also raises a JobEndRequest: before it waits for the lock, so that a start
// or end of a page that another thread is making and that waits for a sheet the scanner never
// ends ends too; where the lock is only tried, once it is held (a refused call changes nothing).
class JobStopEntry {
public:
    explicit JobStopEntry(DeviceContext* ctx, bool endsJob = false);
    // The call must change nothing and answer RZ_ERR_BUSY (the reason is traced).
    bool Refused() const { return wait_.Refused() || lock_.Refused(); }

private:
    CallbackWaitScope wait_;
    JobEndRequest beforeLock_;
    JobEndLock lock_;
    JobEndRequest onceLocked_;
};
