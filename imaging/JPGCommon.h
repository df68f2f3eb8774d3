// Services every unit of the imaging library uses: its own debug log, allocation with
// retries, and the byte positions of the colour channels of a pixel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Message level words: bit 31 asks for a time stamp, bits 0-27 carry the level number.
constexpr uint32_t kQxLogStamp = 0x80000000u;

// Log level (0 = off) and folder; set by SetDebugLog and InitializeLib.
void jpgSetLogLevel(uint32_t level);
uint32_t jpgGetLogLevel();
void jpgSetLogFolder(const std::string& folder);
std::string jpgGetLogFolder();
// True when a message of this level word would be written (the cheap test before formatting).
bool jpgLogWanted(uint32_t level);
// Writes one message to the log file when the level test passes. An empty file name means
// "QXJPGDebugLog.Log"; the prefix is written before the message. Never reports an error.
void jpgDebugLog(uint32_t level, const char* fileName, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Every library log line begins "[unit:line] function ". Each source file that logs defines
// kQxUnit; QXLOG_AT writes a line in the name of another place (a caller's, or the routine a
// shared helper serves).
#define QXLOG_AT(n, unit, line, function, fmt, ...)                                          \
    do {                                                                                     \
        if (jpgLogWanted(kQxLogStamp + (n)))                                                 \
            jpgDebugLog(kQxLogStamp + (n), "", "", "[%s:%d] %s " fmt, (unit), (line),        \
                        (function), ##__VA_ARGS__);                                          \
    } while (0)
#define QXLOG(n, fmt, ...) QXLOG_AT(n, kQxUnit, __LINE__, __func__, fmt, ##__VA_ARGS__)

// Plain allocation of library memory (the global and the caller-buffer routines are the same
// memory here); null when the allocation fails or the test hook refuses it.
void* qxAlloc(size_t size);
void qxFree(void* p);
// Frees the large blocks qxFree keeps for reuse (the library's termination).
void qxReleaseKeptBlocks();

// Test seams: the failure hook decides per call (counted from 0 since it was set) whether an
// allocation fails; the sleeper replaces the pause between allocation attempts.
using QxAllocFailHook = bool (*)(size_t size, unsigned long callIndex);
using QxSleepHook = void (*)(unsigned milliseconds);
void qxSetAllocFailHook(QxAllocFailHook hook);
void qxSetSleepHook(QxSleepHook hook);

// Size at and above which the retries are fewer and longer apart.
constexpr size_t kQxLargeAllocation = 4121440;
// Allocation with retries for memory the library keeps (GlobalAllocateMemory underneath) and
// for buffers handed to callers (AllocateMemory underneath).
void* jpgAllocateRetry(size_t size);
void* jpgAllocateRetryExt(size_t size);

// Byte index of R, G, B and X for 1, 3 or 4 channels and a channel-sequence code 0..5.
// Returns 1, or -2 on bad arguments.
int32_t jpgGetRGBChannelSequence(int32_t channels, int32_t code, int32_t positions[4]);

// Whether the codec's byte-shuffle (SSSE3) paths may run: the processor has them and the test
// seam has not turned them off. With the seam on, the SSE2 or portable twins run instead.
bool jpgUseSsse3();
void jpgForceWithoutSsse3(bool off);
