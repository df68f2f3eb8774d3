// Interim trace writer: keeps the interface linkable until the logger lands.
#include "core/debug_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

uint32_t DebugLevel() { return 0; }

int DebugPrint(uint32_t level, const char* format, ...) {
    if (!DebugEnabled(level)) return 0;
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    return n;
}

void DebugHexDump(uint32_t, const void*, uint32_t) {}
bool LogRegisterThread(uint32_t) { return false; }
bool LogUnregisterThread(uint32_t) { return false; }
int DeleteDumpFile(const char*) { return 0; }
int AppendDumpFile(const char*, const void*, size_t) { return 0; }
void LoadDriverConfig() {}
void CloseDriverLog() {}
