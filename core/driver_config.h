// Driver configuration: read from the registry once per driver start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The machine-wide key of the driver's values.
constexpr const char* kDriverConfigKey = "HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN";
constexpr const char* kLogFileName = "RZDrv.txt";
constexpr size_t kMaxSavePath = 256;   // SAVEPATH bytes, terminator included
constexpr size_t kDumpPathMax = 512;   // SAVEPATH + dump file name, terminator included

struct DriverConfig {
    bool keyExists = false;
    std::string savePath;      // ends in '/'; empty when SAVEPATH was too long
    uint32_t debugLevel = 0;   // the larger of DEBUGLEVEL and DRIVERLEVEL
    bool buffered = true;      // BUFFERED_LOG
    uint32_t deleteLogDays = 0;
    std::string logPath;       // savePath + "RZDrv.txt"; empty when there is no save path
};

// The registry values with their defaults (no side effects besides creating the
// per-user default folder when the key exists without SAVEPATH).
DriverConfig ReadDriverConfig();

// Creation day of the file at least `days` days before today (UTC day numbers).
bool IsFileOlderThanDays(const std::string& path, uint32_t days, bool* older);

void WriteDebugHeader();

bool DriverConfigLoaded();
std::string SavePath();      // g_szSavePath
std::string LogFilePath();

// Test seams: a small ring for the next logger; and a full reset of the logging
// state (CloseDriverLog, then the debug level and save path cleared as at load).
void SetLogRingSizeForTest(size_t bytes);
void ResetDriverLogForTest();
