#include "job/job_end_lock.h"

#include "device/device_context.h"
#include "job/callback_thread.h"

JobEndLock::JobEndLock(DeviceContext* ctx) : ctx_(ctx) {
    if (OnAnyApplicationCallbackThread()) {
        if (!ctx_->jobEndLock.try_lock()) ctx_ = nullptr;
    } else {
        ctx_->jobEndLock.lock();
    }
}

JobEndLock::~JobEndLock() {
    if (ctx_) ctx_->jobEndLock.unlock();
}
