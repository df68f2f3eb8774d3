// Configuration, trace log entry points and dump files.
#include "core/debug_print.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <shared_mutex>
#include <vector>

#include "core/cpu_clock.h"
#include "core/driver_config.h"
#include "core/driver_log.h"
#include "core/private_file.h"
#include "core/os_layer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace {

// Trivially destructible, so lines written from the module destructor still see it.
std::atomic<uint32_t> g_dwDebugLevel{0};

// The logger and paths shared by every trace and dump call; paths are read under the shared lock,
// and the logger is swapped only under the exclusive lock.
struct LogState {
    std::shared_mutex lock;   // shared while a line uses the logger; exclusive to swap it
    DriverLog* logger = nullptr;
    std::string savePath;
    std::string logPath;
    bool loaded = false;
    // Ring size for the next logger made by LoadDriverConfig; only SetLogRingSizeForTest changes
    // it.
    size_t ringSize = DriverLog::kRingSize;
};

// Never destroyed: the module destructor may log after static objects are gone.
LogState& State() {
    static LogState* s = new LogState;
    return *s;
}

// Floor division, so times before 1970 fall on the earlier day: -1 gives (-1 - 86399) / 86400 =
// -1, while 86399 gives 0.
int64_t DayNumber(int64_t unixSeconds) {
    return unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
}

// Returns an empty string, which callers treat as failure, for a null or empty name, when no save
// path is set, or when the joined path would reach kDumpPathMax bytes.
std::string DumpPath(const char* name) {
    if (!name || !*name) return std::string();
    std::shared_lock<std::shared_mutex> g(State().lock);
    if (State().savePath.empty()) return std::string();
    std::string p = State().savePath + name;
    if (p.size() >= kDumpPathMax) return std::string();
    return p;
}

}  // namespace

uint32_t DebugLevel() { return g_dwDebugLevel.load(std::memory_order_relaxed); }

// With no key, the level stays 0, so the paths set here are stored but no logger is created.
DriverConfig ReadDriverConfig() {
    using platform::RegResult;
    DriverConfig c;
    c.keyExists = platform::RegKeyExists(kDriverConfigKey);
    if (!c.keyExists) {
        c.savePath = "/";   // an empty SAVEPATH becomes the bare separator
        c.logPath = c.savePath + kLogFileName;
        return c;
    }
    std::string save;
    bool unusable = false;
    if (platform::RegReadString(kDriverConfigKey, "SAVEPATH", &save) == RegResult::Ok) {
        // The folder named by the configuration is held to the default folder's rules.
        unusable = save.size() >= kMaxSavePath || (!save.empty() && !platform::SafeSaveFolder(save));
    } else {
        // Stands in for "C:\": a private per-user folder; one that someone else
        // could write to is not used at all.
        save = platform::DefaultSaveFolder();
        if (!platform::EnsurePrivateDirectory(save)) unusable = true;
    }
    uint32_t v = 0;
    uint32_t debug = 0, driver = 0;
    if (platform::RegReadDword(kDriverConfigKey, "DEBUGLEVEL", &v) == RegResult::Ok) debug = v;
    if (platform::RegReadDword(kDriverConfigKey, "DRIVERLEVEL", &v) == RegResult::Ok) driver = v;
    // The larger value wins: DEBUGLEVEL 2 with DRIVERLEVEL 5 gives 5; a value that is absent
    // counts as 0.
    c.debugLevel = debug > driver ? debug : driver;
    // An absent value keeps buffered logging on.
    if (platform::RegReadDword(kDriverConfigKey, "BUFFERED_LOG", &v) == RegResult::Ok) c.buffered = v != 0;
    if (platform::RegReadDword(kDriverConfigKey, "DELETELOG", &v) == RegResult::Ok) c.deleteLogDays = v;
    if (unusable) return c;   // no log and no dump files rather than a cut or shared path
    // "/tmp/logs" becomes "/tmp/logs/", and an empty SAVEPATH read successfully becomes "/".
    if (save.empty() || save.back() != '/') save += '/';
    c.savePath = save;
    c.logPath = save + kLogFileName;
    return c;
}

bool IsFileOlderThanDays(const std::string& path, uint32_t days, bool* older) {
    *older = false;
    int64_t created;
    // If the creation time cannot be read, this returns false and leaves *older false.
    if (!platform::FileCreationTime(path, &created)) return false;
    int64_t createdDay = DayNumber(created);
    int64_t today = DayNumber(platform::WallClockSeconds());
    // Compares calendar days, not 24-hour spans: a file created at 23:59 on day 100 counts as one
    // day old at 00:01 on day 101. A creation day later than today never counts as old.
    if (today >= createdDay && today - createdDay >= static_cast<int64_t>(days)) *older = true;
    return true;
}

// Checked once under the shared lock, and again under the exclusive lock after the registry read,
// log deletion and calibration run unlocked. A caller that loses a race discards its reading.
void LoadDriverConfig() {
    LogState& s = State();
    {
        std::shared_lock<std::shared_mutex> g(s.lock);
        if (s.loaded) return;
    }
    DriverConfig c = ReadDriverConfig();
    // An old log is removed only when logging is on and a log path exists.
    if (c.deleteLogDays != 0 && c.debugLevel != 0 && !c.logPath.empty()) {
        bool older = false;
        if (IsFileOlderThanDays(c.logPath, c.deleteLogDays, &older) && older) platform::RemoveFile(c.logPath);
    }
    // Only the header shows the rate, and the line clock needs none.
    if (c.debugLevel != 0) CalibrateCpuClock();
    {
        std::unique_lock<std::shared_mutex> g(s.lock);
        if (s.loaded) return;
        s.savePath = c.savePath;
        s.logPath = c.logPath;
        if (c.debugLevel != 0) {
            uint32_t flags = DriverLog::kFlagTime | DriverLog::kFlagProcess | (c.buffered ? DriverLog::kFlagBuffered : 0);
            // nothrow: a failed allocation or a logger that is not Ok leaves s.logger null.
            DriverLog* log = new (std::nothrow) DriverLog(c.logPath, flags, c.debugLevel, s.ringSize);
            if (log && !log->Ok()) {
                delete log;
                log = nullptr;   // lines then go straight to the file
            }
            s.logger = log;
        }
        // Last, so no line sees the new level before the logger is in place.
        g_dwDebugLevel.store(c.debugLevel);
        s.loaded = true;
    }
    // Runs after the exclusive lock is released, because every DebugPrint in the header takes the
    // shared lock.
    WriteDebugHeader();
    const std::string warning = platform::RegFileWarning();
    if (!warning.empty()) DebugPrint(1, "Warning: %s", warning.c_str());
    else
        for (const std::string& d : platform::RegLastDiagnostics())
            DebugPrint(1, "Registry file %s: %s", platform::RegistryFilePath().c_str(), d.c_str());
}

// Detaches the logger under the lock, then closes and deletes it outside. The writer's final drain
// therefore does not hold the state lock, and no DebugPrint can still be using the logger. The
// level and log path stay set, so later lines are appended to the file directly.
void CloseDriverLog() {
    LogState& s = State();
    DriverLog* log;
    {
        std::unique_lock<std::shared_mutex> g(s.lock);
        log = s.logger;
        s.logger = nullptr;
        // Lets a later LoadDriverConfig read the configuration again.
        s.loaded = false;
    }
    if (log) {
        log->Close();
        delete log;
    }
}

bool DriverConfigLoaded() {
    std::shared_lock<std::shared_mutex> g(State().lock);
    return State().loaded;
}

std::string SavePath() {
    std::shared_lock<std::shared_mutex> g(State().lock);
    return State().savePath;
}

std::string LogFilePath() {
    std::shared_lock<std::shared_mutex> g(State().lock);
    return State().logPath;
}

void SetLogRingSizeForTest(size_t bytes) {
    std::unique_lock<std::shared_mutex> g(State().lock);
    // Zero restores the default size; only loggers created afterwards are affected.
    State().ringSize = bytes ? bytes : DriverLog::kRingSize;
}

void ResetDriverLogForTest() {
    CloseDriverLog();
    // CloseDriverLog has already cleared the loaded flag, so only the level, paths and ring size
    // remain to reset here.
    std::unique_lock<std::shared_mutex> g(State().lock);
    g_dwDebugLevel.store(0);
    State().savePath.clear();
    State().logPath.clear();
    State().ringSize = DriverLog::kRingSize;
}

int DebugPrint(uint32_t level, const char* format, ...) {
    // Test the level before anything else: a disabled line costs one load and compare.
    uint32_t debugLevel = g_dwDebugLevel.load(std::memory_order_relaxed);
    // Level 0 means logging is off; a line whose level is above the current one is dropped.
    if (debugLevel == 0 || level > debugLevel) return 0;
    LogState& s = State();
    // The shared lock stays held through the write, so CloseDriverLog cannot delete the logger
    // while the line is being written.
    std::shared_lock<std::shared_mutex> g(s.lock);
    va_list ap;
    va_start(ap, format);
    int n = 0;
    if (s.logger) {
        n = s.logger->Write(OsCurrentThreadId(), level, format, ap);
    } else if (!s.logPath.empty()) {
        // No logger: the bare text, appended at once.
        va_list copy;
        va_copy(copy, ap);
        int len = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (len >= 0) {
            // For "abc": len is 3 and the buffer holds 6 bytes. CR and LF overwrite the terminator
            // at index 3 and take index 4, and 5 bytes are appended without prefixes or
            // indentation.
            std::vector<char> buf(static_cast<size_t>(len) + 3);
            std::vsnprintf(buf.data(), buf.size(), format, ap);
            buf[static_cast<size_t>(len)] = '\r';
            buf[static_cast<size_t>(len) + 1] = '\n';
            if (AppendLogFile(s.logPath, buf.data(), static_cast<size_t>(len) + 2)) n = len + 2;
        }
    }
    va_end(ap);
    return n;
}

void DebugHexDump(uint32_t level, const void* data, uint32_t count) {
    // DebugEnabled passes level 0 even when logging is off, so the zero test is what stops the
    // formatting loop.
    if (!DebugEnabled(level) || DebugLevel() == 0 || !data) return;
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t row = 0; row < count; row += 16) {
        // Seven prefix bytes plus 16 × 3 hex bytes is 55, well under 96.
        char line[96];   // "%04x : " grows past four digits only beyond 64 KiB
        int n = std::snprintf(line, sizeof line, "%04x : ", row);
        // A 20-byte dump prints row 0000 with 16 bytes and row 0010 with 4.
        for (uint32_t i = row; i < count && i < row + 16; ++i)
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02x ", p[i]);
        DebugPrint(level, "%s", line);
    }
}

bool LogRegisterThread(uint32_t threadId) {
    std::shared_lock<std::shared_mutex> g(State().lock);
    // False when there is no logger or when the logger rejects the id.
    return State().logger && State().logger->AddThread(threadId);
}

bool LogUnregisterThread(uint32_t threadId) {
    std::shared_lock<std::shared_mutex> g(State().lock);
    return State().logger && State().logger->RemoveThread(threadId);
}

int DeleteDumpFile(const char* name) {
    std::string p = DumpPath(name);
    // 1 only when a path could be formed and the removal succeeded.
    return !p.empty() && platform::RemoveFile(p) ? 1 : 0;
}

int RenameDumpFile(const char* from, const char* to) {
    const std::string f = DumpPath(from), t = DumpPath(to);
    // Both names must resolve inside the save folder, or nothing is renamed.
    return !f.empty() && !t.empty() && platform::RenameFile(f, t) ? 1 : 0;
}

void DumpOrDelete(const char* prefix, const void* data, size_t size, const char* suffix, ...) {
    if (!prefix || !*prefix) return;
    char name[512];
    const int n = std::snprintf(name, sizeof name, "%s", prefix);
    // A prefix that does not fit abandons the dump rather than writing to a truncated name.
    if (n < 0 || size_t(n) >= sizeof name) return;
    va_list args;
    va_start(args, suffix);
    const int m = std::vsnprintf(name + n, sizeof name - size_t(n), suffix, args);
    va_end(args);
    // A suffix that is cut off abandons it as well; DumpPath then checks the length again once the
    // save folder is prepended.
    if (m < 0 || size_t(m) >= sizeof name - size_t(n)) return;
    // Null data deletes the file; non-null data with size 0 still goes through the append.
    if (data) AppendDumpFile(name, data, size);
    else DeleteDumpFile(name);
}

int AppendDumpFile(const char* name, const void* data, size_t size) {
    std::string p = DumpPath(name);
    if (p.empty()) return 0;
    std::string note;
    const bool ok = AppendPrivateFile(p, data, size, &note);
    // The note from AppendPrivateFile is logged at level 1 even when the append succeeded.
    if (!note.empty()) DebugPrint(1, "%s", note.c_str());
    return ok ? 1 : 0;
}
