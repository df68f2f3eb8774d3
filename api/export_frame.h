// The frame every exported function runs in: entry line, handle lookup, a body that
// stops at its first failure, a catch at the boundary, GetLastStatus, exit line.
#pragma once
#include <cstdint>
#include <new>
#include <utility>

#include "api/driver_parts.h"
#include "api/export_gate.h"
#include "core/debug_print.h"
#include "core/driver_failure.h"
#include "core/status.h"
#include "device/device_lock.h"
#include "device/device_open_lock.h"
#include "rzdrv.h"

// The context's last status when not 0 (*flag 0), else its last message (*flag 1).
template <class Ctx>
int GetLastStatus(const Ctx* ctx, uint8_t* flag, int32_t* code) {
    if (ctx->lLastStatus != 0) {
        *code = ctx->lLastStatus;
        if (flag) *flag = 0;
    } else {
        *code = ctx->lLastMessage;
        if (flag) *flag = 1;
    }
    return 1;
}

// A body that fails while it holds the device's job-end lock takes its answer from the
// context before it lets the lock go: a stop or reset on another thread, waiting for that
// lock, changes the context's status once it has it. Always false.
template <class Ctx>
bool FailWithLastStatus(const Ctx& ctx, int32_t& code) {
    if (code == 0) GetLastStatus(&ctx, nullptr, &code);
    return false;
}

// Trace lines of an export; most follow "=> %s -------> HDevice = %d" / "<= %s ret=%d",
// a few keep older forms (table in export_frame.cpp).
void TraceExportEntry(const char* exportName, uint32_t handle);
void TraceExportExit(const char* exportName, int32_t code);
// RZInitializeDevice's entry line names its target text instead of a handle.
void TraceInitializeDeviceEntry(const char* target);

namespace rz_frame {
void LogAllocationFailure(const char* what);
}  // namespace rz_frame

// Body helpers: Refuse stops the body with a code; Done keeps a step's status as the
// code and goes on only when it is success.
inline bool Refuse(int32_t& code, int32_t value) {
    code = value;
    return false;
}

inline bool Done(int32_t& code, int32_t status) {
    code = status;
    return status == RZ_OK;
}

// Runs body(ctx, code) -> bool inside the boundary. A false result or a throw stops
// it; a stop without a code takes GetLastStatus, and a stop that still has no
// failure code is reported as RZ_ERR_OTHER rather than success. What reaches here:
// DriverFailure (its code) and std::bad_alloc (RZ_ERR_NO_MEMORY); anything else
// (std::system_error of a thread or lock) is RZ_ERR_OTHER.
template <class Ctx, class Body>
int32_t RunExportBody(Ctx* ctx, Body&& body) {
    int32_t code = 0;
    bool stopped;
    try {
        stopped = !body(*ctx, code);
    } catch (const DriverFailure& f) {
        code = f.code;
        stopped = true;
    } catch (const std::bad_alloc& e) {
        rz_frame::LogAllocationFailure(e.what());
        code = RZ_ERR_NO_MEMORY;
        stopped = true;
    } catch (...) {
        code = RZ_ERR_OTHER;
        stopped = true;
    }
    if (!stopped) return code;
    if (code == 0 && ctx) GetLastStatus(ctx, nullptr, &code);
    if (code >= 0) code = RZ_ERR_OTHER;
    return code;
}

// The exports that start or end a page or the job, set the record a start reads, or close
// the device: they hold the device's job-end lock, inside which the close and the open take
// the open lock exclusive; every other device export holds the open lock shared.
bool ExportHoldsJobEndLock(const char* exportName);

// A device export: exportName is the function's own name (the table maps the few
// whose trace name differs). zeroWithoutManager: RZTerminateDevice's rule.
// beforeLookup() runs between the entry line and the handle lookup (argument traces).
template <class Prelude, class Body>
int32_t RunDeviceExportWithPrelude(const char* exportName, const HDevice* handle, Prelude&& beforeLookup,
                                   Body&& body, bool zeroWithoutManager = false) {
    // A null handle pointer is traced as 0 and never read.
    TraceExportEntry(exportName, handle ? *handle : 0);
    beforeLookup();
    LockWaitScope oneLockWait;
    // While the driver starts or stops, the call finds it down.
    ExportPass pass;
    DeviceManager* manager = pass.admitted() ? g_pDeviceManager : nullptr;
    int32_t code;
    if (!manager && zeroWithoutManager) {
        code = 0;
    } else {
        DeviceContext* ctx = nullptr;
        if (handle && manager) {
            try {
                ctx = manager->GetDeviceByHandle(*handle);
            } catch (...) {
                ctx = nullptr;
            }
        }
        if (!ctx) {
            code = RZ_ERR_NO_DEVICE;
        } else if (ExportHoldsJobEndLock(exportName)) {
            code = RunExportBody(ctx, body);
        } else {
            DeviceOpenShared open(ctx->openLock);
            code = RunExportBody(ctx, body);
        }
    }
    TraceExportExit(exportName, code);
    return code;
}

template <class Body>
int32_t RunDeviceExport(const char* exportName, const HDevice* handle, Body&& body,
                        bool zeroWithoutManager = false) {
    return RunDeviceExportWithPrelude(exportName, handle, [] {}, std::forward<Body>(body), zeroWithoutManager);
}
