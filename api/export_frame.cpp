/*
 * Gives each export the text and layout of its entry and exit trace lines. A table lists the
 * exports whose trace name or line form differs, and every other export traces under its own name
 * in the Device form. The file also lists the exports that hold the job-end lock.
 * RunDeviceExportWithPrelude asks that list to choose between the job-end lock and the shared open
 * lock.
 */
#include "api/export_frame.h"

#include <cstring>

namespace {

enum class Form {
    Device,        // "=> %s -------> HDevice = %d" / "<= %s ret=%d"
    Tight,         // "=>%s -------> HDevice = %d"  / "<=%s out = %i"
    Plain,         // "=> %s"                        / "<= %s ret=%d"
    TrailingBlank, // "=> %s "                       / "<= %s ret=%d"
};

struct TraceRow {
    const char* exportName;
    const char* traceName;
    Form form;
};

// The log's own texts: these exports trace under another name or form.
const TraceRow kRows[] = {
    {"RZInitializeDriver", "RZInitializeDriver", Form::TrailingBlank},
    {"RZTerminateDriver", "RZTerminateDriver", Form::Plain},
    {"RZGetDeviceList", "RZGetDeviceList", Form::TrailingBlank},
    {"RZResetDevice", "RZResetDevice", Form::Plain},
    {"RZMemFree", "RZMemFree", Form::Plain},
    {"RZShadingCalibration", "ShadingCalibration", Form::Device},
    {"RZReadFlashRAMInfo", "ReadFlashRAMInfo", Form::Device},
    {"RZReadFlashRAMData", "ReadFlashRAMData", Form::Device},
    {"RZSendControlRawData", "SendControlRawData", Form::Device},
    {"RZReadRawData", "ReadRawData", Form::Device},
    {"RZTestNVM", "TestNVM", Form::Device},
    {"RZInitializeNVM", "InitializeNVM", Form::Plain},
    {"RZStartJob", "RZStartJob", Form::Tight},
    {"RZStopJob", "RZStopJob", Form::Tight},
    {"RZSendImageInfo", "RZSendImageInfoHWProcess", Form::Device},
};

// A linear search by exact, case-sensitive name. An unlisted name comes back as its own trace name
// with Form::Device.
TraceRow Lookup(const char* exportName) {
    for (const TraceRow& r : kRows)
        if (std::strcmp(r.exportName, exportName) == 0) return r;
    return TraceRow{exportName, exportName, Form::Device};
}

// Each holds the job-end lock for its run (RZTerminateDevice only tries it).
const char* const kJobEndExports[] = {"RZStartScan", "RZStopScan",   "RZStopJob", "RZResetDevice",
                                      "RZTerminateDevice", "RZStartRead", "RZStopRead", "RZSetParameter"};

}  // namespace

// A name must match exactly; an export found here runs its body without the shared open lock.
bool ExportHoldsJobEndLock(const char* exportName) {
    for (const char* name : kJobEndExports)
        if (std::strcmp(name, exportName) == 0) return true;
    return false;
}

void TraceExportEntry(const char* exportName, uint32_t handle) {
    // When level 1 is off, neither the lookup nor the formatting runs.
    if (!DebugEnabled(1)) return;
    TraceRow r = Lookup(exportName);
    switch (r.form) {
    case Form::Device: DebugPrint(1, "=> %s -------> HDevice = %d", r.traceName, static_cast<int>(handle)); break;
    case Form::Tight: DebugPrint(1, "=>%s -------> HDevice = %d", r.traceName, static_cast<int>(handle)); break;
    case Form::Plain: DebugPrint(1, "=> %s", r.traceName); break;
    case Form::TrailingBlank: DebugPrint(1, "=> %s ", r.traceName); break;
    }
}

void TraceExportExit(const char* exportName, int32_t code) {
    if (!DebugEnabled(1)) return;
    TraceRow r = Lookup(exportName);
    // Only the Tight form prints "out ="; every other form uses "ret=".
    if (r.form == Form::Tight)
        DebugPrint(1, "<=%s out = %i", r.traceName, code);
    else
        DebugPrint(1, "<= %s ret=%d", r.traceName, code);
}

void TraceInitializeDeviceEntry(const char* target) {
    // No DebugEnabled check here, and a null target is printed as empty text.
    DebugPrint(1, "=> RZInitializeDevice *******> Target ID = %s", target ? target : "");
}

namespace rz_frame {
void LogAllocationFailure(const char* what) { DebugPrint(1, "memory allocation failed : %s", what); }
}  // namespace rz_frame
