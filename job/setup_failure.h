// How a job set-up step fails: thrown by the steps and by a pipe that cannot get its
// storage, turned into the job's status by StartJob.
#pragma once
#include <cstdint>

struct DeviceContext;

struct SetupFailure {
    // Status: a code, logged as the code or as `text` when there is one. Alloc: no memory,
    // `text` the reason (a pipe's begins with "DISK_FULL" when the disk is full).
    enum Kind { Status, Alloc, Thread } kind;
    int32_t status;
    const char* text;   // static texts only
};

[[noreturn]] void FailStatus(int32_t status);
// The command layer's last error.
[[noreturn]] void FailIo(DeviceContext* ctx);
[[noreturn]] void FailAlloc(const char* text);
