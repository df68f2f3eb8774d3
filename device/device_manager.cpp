/*
 * Builds and tears down the driver's device registry. EnumerateDevices stops running jobs and
 * drops everything. It then walks each transport's device list and keeps records that match a
 * model row. For each kept record it makes a command layer and model object, appends a
 * DeviceContext to the device list, and gives it a handle entry numbered from the lowest free slot
 * of the handle table. DropAll frees contexts in list order under one shared lock wait, then
 * clears the handles and the table. Jobs are stopped through a function pointer installed at
 * driver start.
 */
#include "device/device_manager.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "core/debug_print.h"
#include "core/driver_globals.h"
#include "device/calibration_run.h"
#include "device/device_address.h"
#include "device/device_context.h"
#include "device/imprinter.h"
#include "device/io_lock_span.h"
#include "device/model_table.h"
#include "device/scanner.h"
#include "device/usb_io.h"
#include "platform/alloc.h"

namespace {

// Transports: how each lists its devices and makes the command layer of one.
struct TransportRow {
    bool (*pfnGetDeviceList)(DeviceRecord** records, uint32_t* count);
    IoObject* (*pfnCreate)(const DeviceRecord& record, uint16_t controlId);
};
// The null row ends the loop in EnumerateDevices; rows are visited in order.
const TransportRow kTransports[] = {
    {&CUsbIO::GetDeviceList, &CreateUsbIo},
    {nullptr, nullptr},
};

// Atomic so installing the function and calling it may happen on different threads.
std::atomic<StopJobFunction> g_stopJob{nullptr};

// The imprinter's end speaks to the device: under the device lock, or not at all.
void DeleteImprinter(DeviceContext* ctx) {
    if (!ctx->pImprinter) return;
    IoLockSpan lock(ctx->pIo.get());
    if (!lock.ok()) ctx->pImprinter->LeaveDeviceUntold();
    // The reset runs before the lock's destructor, so the imprinter is destroyed while the lock
    // span is still alive.
    ctx->pImprinter.reset();
}

// The imprinter goes before pIo because its lock span uses pIo; the context itself is freed last.
void DeleteDeviceObjects(DeviceManager* manager, DeviceContext* ctx) {
    FreeDeviceContext(manager, ctx);
    EndCalibrationRun(ctx);
    DeleteImprinter(ctx);
    ctx->pIo.reset();
    ctx->pScanner.reset();
    platform::Delete(ctx);
}

}  // namespace

void SetStopJobFunction(StopJobFunction fn) { g_stopJob.store(fn); }

int32_t StopDeviceJob(uint32_t apId, HDevice* handle) {
    // The driver start installs the job family's stop; without it there is no job to stop.
    if (StopJobFunction fn = g_stopJob.load()) return fn(apId, handle);
    return 0;
}

uint16_t GetControlId() { return g_wControlId; }

DeviceManager::DeviceManager() { EnumerateDevices(); }

DeviceManager::~DeviceManager() { DropAll(); }

void DeviceManager::Destroy() { DropAll(); }

// Each next pointer is read before its context is freed.
void DeviceManager::DropAll() {
    // The imprinters' ends wait for their devices' locks once in all, not once each.
    LockWaitScope oneLockWait;
    DeviceContext* ctx = m_pFirstDevice;
    while (ctx) {
        DeviceContext* next = ctx->pNext;
        DeleteDeviceObjects(this, ctx);
        ctx = next;
    }
    m_pFirstDevice = m_pLastDevice = nullptr;
    m_dwDeviceCount = 0;
    while (m_pFirstHandle) {
        DeviceHandleEntry* next = m_pFirstHandle->pNext;
        platform::Delete(m_pFirstHandle);
        m_pFirstHandle = next;
    }
    // Clears slot 0 as well, though handles use only 1 to 127.
    std::memset(m_alHandleTable, 0, sizeof m_alHandleTable);
}

// Slot 0 is never a handle.
bool DeviceManager::HasFreeHandle() const {
    for (uint32_t n = 1; n <= kMaxDeviceHandle; ++n)
        if (m_alHandleTable[n] == 0) return true;
    return false;
}

void DeviceManager::EnumerateDevices() {
    // Dropping a context frees it under any job threads still using it: stop them first.
    StopAllJobs();
    DropAll();
    SetKnownModelFilter(&IsKnownModel);
    for (const TransportRow* t = kTransports; t->pfnGetDeviceList; ++t) {
        DeviceRecord* records = nullptr;
        uint32_t count = 0;
        // The return value is ignored; when nothing is filled, count stays 0 and the loop is
        // skipped.
        t->pfnGetDeviceList(&records, &count);
        // Frees the record array with delete[] when this transport's pass ends, skipped devices
        // included.
        std::unique_ptr<DeviceRecord[]> owned(records);
        for (uint32_t i = 0; i < count; ++i) {
            // Records that fit no model row are not listed.
            const ModelEntry* row = FindModelEntry(records[i]);
            if (!row) continue;
            // Handle numbers end at 127: a device beyond them is not listed.
            if (!HasFreeHandle()) {
                DebugPrint(1, "No free device handle, skip device %s", records[i].szDevicePath);
                continue;
            }
            IoObject* io = t->pfnCreate(records[i], GetControlId());
            CScanner* scanner = nullptr;
            // A throwing model constructor only skips that device instead of ending the
            // enumeration.
            try {
                scanner = row->pfnCreate();
            } catch (...) {
                scanner = nullptr;
            }
            // delete on a null pointer does nothing, so whichever of the two was made is freed.
            if (!io || !scanner) {
                delete io;
                delete scanner;
                continue;
            }
            // AddDevice owns io and scanner from here on and deletes them itself when it fails.
            DeviceContext* ctx = AddDevice(records[i], io, scanner);
            if (!ctx) continue;
            DeviceHandleEntry* entry = platform::NewOrNull<DeviceHandleEntry>();
            if (!entry) {
                DebugPrint(1, "memory allocation failed : %s", "device handle");
                continue;   // the context stays listed without a handle until the next enumeration
            }
            // Zeroing leaves szName empty and the pointers null before the fields are filled.
            std::memset(entry, 0, sizeof *entry);
            // Finds the context just added by matching the io and scanner pointers.
            GetDeviceAddress(io, scanner, entry->szAddress);
            entry->pContext = ctx;
            AddDeviceHandle(entry);
        }
    }
}

DeviceContext* DeviceManager::AddDevice(const DeviceRecord& record, IoObject* io, CScanner* scanner) {
    DeviceContext* ctx = platform::NewOrNull<DeviceContext>();
    if (!ctx) {
        DebugPrint(1, "memory allocation failed : %s", "device context");
        delete io;
        delete scanner;
        return nullptr;
    }
    InitDeviceContext(this, ctx);
    ctx->Record = record;
    ctx->pIo.reset(io);
    ctx->pScanner.reset(scanner);
    // Appending at the tail keeps the list in enumeration order.
    if (m_pLastDevice)
        m_pLastDevice->pNext = ctx;
    else
        m_pFirstDevice = ctx;
    m_pLastDevice = ctx;
    ++m_dwDeviceCount;
    return ctx;
}

// Takes the lowest free number: with 1, 2 and 4 taken, the entry gets 3. With an empty handle list
// it takes 1 without scanning the table.
void DeviceManager::AddDeviceHandle(DeviceHandleEntry* entry) {
    uint32_t n = 1;
    if (m_pFirstHandle)
        while (n <= kMaxDeviceHandle && m_alHandleTable[n] != 0) ++n;
    // Callers check for a free number first; never write past entry 127.
    if (n > kMaxDeviceHandle) {
        platform::Delete(entry);
        return;
    }
    entry->dwHandle = n;
    m_alHandleTable[n] = 1;
    entry->pNext = nullptr;
    // Appended at the tail, so list order is the order of adding, not of numbers.
    DeviceHandleEntry** tail = &m_pFirstHandle;
    while (*tail) tail = &(*tail)->pNext;
    *tail = entry;
}

DeviceContext* DeviceManager::GetDeviceByHandle(uint32_t handle) {
    // 0 and numbers above 127 are never handles; valid ones are found by a linear search.
    if (handle == 0 || handle > kMaxDeviceHandle) return nullptr;
    for (DeviceHandleEntry* e = m_pFirstHandle; e; e = e->pNext)
        if (e->dwHandle == handle) return e->pContext;
    return nullptr;
}

bool DeviceManager::FindDeviceHandle(const char* id, uint32_t* handle) {
    bool found = false;
    if (m_pFirstHandle) {
        // A null id takes the first entry in the list, the first device given a handle. *handle is
        // left untouched when nothing is found.
        if (!id) {
            *handle = m_pFirstHandle->dwHandle;
            found = true;
        } else {
            for (DeviceHandleEntry* e = m_pFirstHandle; e; e = e->pNext) {
                // The first entry whose address or name matches wins.
                if (strcasecmp(e->szAddress, id) == 0 || strcasecmp(e->szName, id) == 0) {
                    *handle = e->dwHandle;
                    found = true;
                    break;
                }
            }
        }
    }
    DebugPrint(1, "FindDeviceHandle ret=%d", found ? 1 : 0);
    return found;
}

void DeviceManager::GetDeviceAddress(const IoObject* io, const CScanner* scanner, char* out) {
    // Left as an empty string when no context holds this pair.
    out[0] = '\0';
    for (DeviceContext* ctx = m_pFirstDevice; ctx; ctx = ctx->pNext) {
        if (ctx->pIo.get() == io && ctx->pScanner.get() == scanner) {
            CopyDeviceAddress(&ctx->Record, out, 256);
            return;
        }
    }
}

void DeviceManager::StopAllJobs() {
    for (DeviceHandleEntry* e = m_pFirstHandle; e; e = e->pNext) {
        DeviceContext* ctx = e->pContext;
        // Only contexts marked as running a job are stopped, and each is then terminated.
        if (!ctx || !ctx->blJobRunning) continue;
        // A local copy, because the stop and terminate calls take the handle by pointer.
        HDevice h = e->dwHandle;
        StopDeviceJob(0, &h);
        RZTerminateDevice(0, &h);
    }
}
