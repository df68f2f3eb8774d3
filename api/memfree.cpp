// RZMemFree: gives back a record the driver handed to the application.
#include "api/export_frame.h"

extern "C" RZ_API int32_t RZMemFree(uint32_t /*apId*/, void* record) {
    TraceExportEntry("RZMemFree", 0);
    // Pointers the pool does not know are ignored; while the driver stops, its pool frees
    // every record anyway.
    ExportPass pass;
    if (pass.admitted() && g_pMemoryPool) g_pMemoryPool->Free(record);
    TraceExportExit("RZMemFree", 0);
    return 0;
}
