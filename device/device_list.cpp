// The device list RZGetDeviceList hands out, built from the manager's devices.
#include "device/device_list.h"

#include <cstring>

#include "core/debug_print.h"
#include "core/driver_globals.h"
#include "core/memory_pool.h"
#include "core/pool_failure.h"
#include "device/device_address.h"
#include "device/device_context.h"
#include "device/device_manager.h"

namespace {

// BuildDeviceList catches PoolFailure around these takes.
void* PoolAlloc(size_t size) { return TakeFromPool(g_pMemoryPool, size); }

void PoolFree(void* p) {
    if (g_pMemoryPool && p) g_pMemoryPool->Free(p);
}

// Bounded copy into a text block of cap bytes; always terminated.
void CopyText(char* to, size_t cap, const char* from) {
    // A null target or zero cap writes nothing; a null source gives an empty text.
    if (!to || cap == 0) return;
    size_t n = 0;
    while (from && from[n] != '\0' && n + 1 < cap) ++n;
    if (n) std::memcpy(to, from, n);
    to[n] = '\0';
}

// Cap of a text block of an application's list: the pool's size when it knows the block,
// else the block size the driver gives that text.
size_t BlockCap(const void* block, size_t normal) {
    // For example, a 16-byte block the pool knows, with a normal size of 64, gives cap 16. A
    // reported size of 0 or anything above normal gives normal.
    if (!g_pMemoryPool || !block) return normal;
    const uint32_t size = g_pMemoryPool->SizeOf(block);
    return size ? (size < normal ? size : normal) : normal;
}

void FillEntry(DeviceListEntry* e, DeviceContext* ctx, uint32_t node) {
    DeviceRecord& r = ctx->Record;
    CopyDeviceAddress(&r, e->pszAddress, BlockCap(e->pszAddress, kListAddressSize));
    CopyText(e->pszVendor, BlockCap(e->pszVendor, kListVendorSize), r.szVendor);
    CopyText(e->pszModel, BlockCap(e->pszModel, kListModelSize), r.szModel);
    CopyText(e->pszSerial, BlockCap(e->pszSerial, kListSerialSize), r.szSerial);
    CopyText(e->pszInterface, BlockCap(e->pszInterface, kListInterfaceSize), InterfaceTypeText(r.dwInterfaceType));
    e->dwVendorId = RecordVendorId(r);
    e->dwProductId = RecordProductId(r);
    // No address block is handed out, so the Address line below always prints "(null)".
    e->pAddress = nullptr;
    DebugPrint(1, "******* Node %d", static_cast<int>(node));
    DebugPrint(1, " DeviceName = %s", e->pszAddress ? e->pszAddress : "(null)");
    DebugPrint(1, " VendorName = %s", e->pszVendor ? e->pszVendor : "(null)");
    DebugPrint(1, " ModelName = %s", e->pszModel ? e->pszModel : "(null)");
    DebugPrint(1, " SerialNumber = %s", e->pszSerial ? e->pszSerial : "(null)");
    DebugPrint(1, " Interface = %s", e->pszInterface ? e->pszInterface : "(null)");
    DebugPrint(1, " VID = 0x%04X", e->dwVendorId);
    DebugPrint(1, " PID = 0x%04X", e->dwProductId);
    DebugPrint(1, " Address = %s", "(null)");
}

}  // namespace

int32_t DeviceManager::BuildDeviceList(DeviceListHead** list, uint32_t* count) {
    // Walks both chains together. If the application's list is shorter, the remaining devices are
    // left out and *count is the number filled. If it is longer, the extra entries keep their old
    // texts.
    if (*list) {
        // Refill in place, following the entries the application has; never past them.
        DeviceListHead* head = *list;
        head->wReserved = 0;
        uint32_t filled = 0;
        DeviceListEntry* e = head->pFirst;
        for (DeviceContext* ctx = m_pFirstDevice; ctx && e; ctx = ctx->pNext, e = e->pNext)
            FillEntry(e, ctx, ++filled);
        if (filled < m_dwDeviceCount)
            DebugPrint(1, "Device list holds %u of %u devices", filled, m_dwDeviceCount);
        *count = filled;
        return 0;
    }

    DeviceListHead* head = nullptr;
    DeviceListEntry* entries = nullptr;
    // Blocks taken so far, given back when a later one cannot be had.
    const size_t maxBlocks = 2 + size_t(m_dwDeviceCount) * 5;
    void** taken = new (std::nothrow) void*[maxBlocks];
    if (!taken) {
        DebugPrint(1, "memory allocation failed : %s", "device list");
        *count = 0;
        return RZ_ERR_NO_MEMORY;
    }
    size_t nTaken = 0;
    auto take = [&](size_t size) {
        void* p = PoolAlloc(size);
        // The slot is filled only after PoolAlloc returns, so a take that throws records nothing
        // to free.
        taken[nTaken++] = p;
        return p;
    };
    try {
        head = static_cast<DeviceListHead*>(take(sizeof(DeviceListHead)));
        std::memset(head, 0, sizeof *head);
        // With no devices, the head goes back to the pool, *list stays null and 0 is returned.
        if (m_dwDeviceCount == 0) {
            PoolFree(head);
            delete[] taken;
            *count = 0;
            return 0;
        }
        entries = static_cast<DeviceListEntry*>(take(sizeof(DeviceListEntry) * m_dwDeviceCount));
        std::memset(entries, 0, sizeof(DeviceListEntry) * m_dwDeviceCount);
        uint32_t i = 0;
        for (DeviceContext* ctx = m_pFirstDevice; ctx && i < m_dwDeviceCount; ctx = ctx->pNext, ++i) {
            DeviceListEntry* e = &entries[i];
            e->pszAddress = static_cast<char*>(take(kListAddressSize));
            e->pszVendor = static_cast<char*>(take(kListVendorSize));
            e->pszModel = static_cast<char*>(take(kListModelSize));
            e->pszSerial = static_cast<char*>(take(kListSerialSize));
            e->pszInterface = static_cast<char*>(take(kListInterfaceSize));
            // The entries lie in one array, and pNext links each to the next; the last one ends
            // the chain.
            e->pNext = (i + 1 < m_dwDeviceCount) ? &entries[i + 1] : nullptr;
            FillEntry(e, ctx, i + 1);
        }
        head->pFirst = entries;
        // Only the bookkeeping array is freed; the blocks now belong to the returned list.
        delete[] taken;
        *list = head;
        *count = i;
        return 0;
    } catch (const PoolFailure&) {
        DebugPrint(1, "memory allocation failed : %s", "record pool");
        // Returns every block taken before the failure, so a failed build leaves nothing behind
        // and *list untouched.
        for (size_t k = 0; k < nTaken; ++k) PoolFree(taken[k]);
        delete[] taken;
        *count = 0;
        return RZ_ERR_NO_MEMORY;
    }
}
