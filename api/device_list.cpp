// RZGetDeviceList: the scanners the driver found, as a list from the record pool.
#include <new>

#include "api/export_frame.h"
#include "platform/alloc.h"

extern "C" RZ_API int32_t RZGetDeviceList(uint32_t /*apId*/, DeviceListHead** list, uint32_t* count) {
    TraceExportEntry("RZGetDeviceList", 0);
    int32_t code = RZ_OK;
    if (!list || !count) {
        code = RZ_ERR_PARAMETER;
    } else {
        try {
            ExportPass pass;
            if (!pass.admitted()) {
                // The driver starts or stops: as without a driver, there is no record pool
                // to take the list from.
                code = RZ_ERR_NO_MEMORY;
            } else if (g_pDeviceManager) {
                code = g_pDeviceManager->BuildDeviceList(list, count);
            } else {
                // Before RZInitializeDriver: a manager only for this list.
                DeviceManager* temporary = nullptr;
                try {
                    temporary = platform::New<DeviceManager>();
                } catch (const std::bad_alloc&) {
                    temporary = nullptr;
                }
                if (temporary) {
                    code = temporary->BuildDeviceList(list, count);
                    temporary->Destroy();
                    platform::Delete(temporary);
                } else {
                    *count = 0;
                }
            }
        } catch (...) {
            code = RZ_ERR_OTHER;
        }
        if (code != RZ_OK) *count = 0;
    }
    TraceExportExit("RZGetDeviceList", code);
    return code;
}
