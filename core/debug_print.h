// Levelled trace log of the driver (everything but the imaging library writes through it).
#pragma once
#include <cstddef>
#include <cstdint>

// The current debug level (the larger of DEBUGLEVEL and DRIVERLEVEL).
uint32_t DebugLevel();
// Cheap test callers use before building costly trace arguments.
inline bool DebugEnabled(uint32_t level) { return level <= DebugLevel(); }

// Writes one line when level <= the debug level; returns the characters written (0 none).
int DebugPrint(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One line per 16 bytes: "%04x : " then "%02x " per byte.
void DebugHexDump(uint32_t level, const void* data, uint32_t count);

// Indentation slots for pipeline threads (ids from OsCurrentThreadId).
bool LogRegisterThread(uint32_t threadId);
bool LogUnregisterThread(uint32_t threadId);

// Dump files in SAVEPATH (callers test the level themselves).
int DeleteDumpFile(const char* name);
int AppendDumpFile(const char* name, const void* data, size_t size);
// A job's dump named `prefix` then `suffix` (printf-style): `data` appended, or with no data
// the file deleted; an empty prefix (the job dumps nothing) does nothing.
void DumpOrDelete(const char* prefix, const void* data, size_t size, const char* suffix, ...)
    __attribute__((format(printf, 4, 5)));
// Moves a dump file to another name in SAVEPATH; 1 when moved.
int RenameDumpFile(const char* from, const char* to);

void LoadDriverConfig();
void CloseDriverLog();
