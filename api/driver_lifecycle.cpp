// RZInitializeDriver and RZTerminateDriver: bring the driver-wide objects up and down.
#include <mutex>
#include <new>

#include "api/driver_lifecycle.h"
#include "api/export_frame.h"
#include "api/export_gate.h"
#include "core/driver_config.h"
#include "device/device_context.h"
#include "device/device_manager.h"
#include "job/callback_thread.h"
#include "job/job_cancel.h"
#include "platform/alloc.h"

namespace {

// Serialises the two life-cycle calls with each other (and with the module
// destructor); other exports take no part in it.
std::recursive_mutex& LifecycleLock() {
    static std::recursive_mutex* m = new std::recursive_mutex;   // outlives static destructors
    return *m;
}

// Shut-down order: jobs stop and their devices end before the imaging library goes,
// since job threads may still be inside it; then the pool, then the manager.
void TakeDown(bool manager, bool library, bool pool) {
    if (manager && g_pDeviceManager) {
        DeviceNameListClear();
        g_pDeviceManager->StopAllJobs();
    }
    if (library && g_pQuorvixLibrary) {
        g_pQuorvixLibrary->Terminate();
        platform::Delete(g_pQuorvixLibrary);   // its destructor terminates once more: nothing left to do
        g_pQuorvixLibrary = nullptr;
    }
    if (pool && g_pMemoryPool) {
        g_pMemoryPool->FreeAll();
        platform::Delete(g_pMemoryPool);
        g_pMemoryPool = nullptr;
    }
    if (manager && g_pDeviceManager) {
        g_pDeviceManager->Destroy();
        platform::Delete(g_pDeviceManager);
        g_pDeviceManager = nullptr;
    }
}

// Raises (or lowers) a JobEndRequest on every device. The device list changes only under
// the life-cycle lock, which the caller holds.
void RequestEveryJobEnd(bool on) {
    if (!g_pDeviceManager) return;
    for (DeviceContext* ctx = g_pDeviceManager->FirstDevice(); ctx; ctx = ctx->pNext) RaiseJobEndRequest(ctx, on);
}

// Inside an image callback the job's threads still use the device contexts (and the
// callback its status record): driver-wide calls there refuse and change nothing. Checked
// before the life-cycle lock, which a stopping thread may hold while it waits for this one.
bool RefusedOnCallbackThread(const char* exportName) {
    if (!OnAnyApplicationCallbackThread()) return false;
    TraceExportEntry(exportName, 0);
    TraceExportExit(exportName, RZ_ERR_BUSY);
    return true;
}

}  // namespace

uint16_t ControlIdFromArgument(uint32_t argument) {
    uint16_t low = static_cast<uint16_t>(argument & 0xFFFF);
    return low ? low : static_cast<uint16_t>(argument >> 16);
}

extern "C" RZ_API int32_t RZInitializeDriver(uint32_t dwControlID) {
    if (RefusedOnCallbackThread("RZInitializeDriver")) return RZ_ERR_BUSY;
    std::lock_guard<std::recursive_mutex> g(LifecycleLock());
    LoadDriverConfig();
    TraceExportEntry("RZInitializeDriver", 0);

    // A repeated call keeps the record pool and the library object it already has, so
    // records handed out before stay releasable; on failure it undoes only what it made.
    bool madeManager = false, madePool = false, madeLibrary = false;
    int32_t code = RZ_OK;
    // Calls in flight end before the devices are found again under them; one that does not
    // end in time leaves the driver as it is.
    GateClosure closure;
    if (!closure.drained()) {
        DebugPrint(1, "Driver calls still running, the driver stays as it is");
        code = RZ_ERR_BUSY;
    } else try {
        g_wControlId = ControlIdFromArgument(dwControlID);
        if (g_pDeviceManager) {
            g_pDeviceManager->EnumerateDevices();
        } else {
            // The device manager stops running jobs (RZTerminateDevice, RZResetDevice,
            // driver stop) through the job family's own stop.
            SetStopJobFunction(&RZStopJob);
            g_pDeviceManager = platform::New<DeviceManager>();
            madeManager = true;
        }
        if (!g_pMemoryPool) {
            g_pMemoryPool = platform::New<MemoryPool>();
            madePool = true;
        }
        if (!g_pQuorvixLibrary) {
            g_pQuorvixLibrary = platform::New<QuorvixLibrary>();
            madeLibrary = true;
            if (!g_pQuorvixLibrary->Initialize()) {
                g_pQuorvixLibrary->Terminate();
                platform::Delete(g_pQuorvixLibrary);
                g_pQuorvixLibrary = nullptr;
                code = RZ_ERR_SYSTEM;
            }
        }
    } catch (const std::bad_alloc& e) {
        rz_frame::LogAllocationFailure(e.what());
        code = RZ_ERR_NO_MEMORY;
    } catch (...) {
        code = RZ_ERR_OTHER;
    }
    if (code != RZ_OK) TakeDown(madeManager, madeLibrary, madePool);

    TraceExportExit("RZInitializeDriver", code);
    return code;
}

extern "C" RZ_API int32_t RZTerminateDriver(void) {
    if (RefusedOnCallbackThread("RZTerminateDriver")) return RZ_ERR_BUSY;
    std::lock_guard<std::recursive_mutex> g(LifecycleLock());
    TraceExportEntry("RZTerminateDriver", 0);
    {
        // Calls in flight end before what they use goes. One that does not end in time keeps
        // the driver as it is: nothing is freed under it. A job's stop among them ends the
        // sheet it waits for at once (a scanner may never end it).
        RequestEveryJobEnd(true);
        GateClosure closure;
        RequestEveryJobEnd(false);
        if (closure.drained())
            TakeDown(true, true, true);
        else
            DebugPrint(1, "Driver calls still running, the driver stays as it is");
    }
    TraceExportExit("RZTerminateDriver", 0);
    CloseDriverLog();
    return 0;
}
