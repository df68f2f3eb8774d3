// What rzscan reads of the driver's configuration file for its own messages: whether the
// file named by RZDRV_REGISTRY can serve, and where the trace log goes. The application
// sees only the public API, so it reads the documented file format itself.
#pragma once
#include <cstdint>
#include <string>

struct TraceSettings {
    std::string file;        // the configuration file read
    uint32_t level = 0;      // the larger of DEBUGLEVEL and DRIVERLEVEL
    std::string logPath;     // SAVEPATH (or the per-user default) + "RZDrv.txt"
};

// One warning line when a named file is missing, unreadable or has no header line; empty
// when the file serves (or no file is named and the system-wide one is absent).
std::string ConfigFileWarning();
TraceSettings ReadTraceSettings();
