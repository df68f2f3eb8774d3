// How a job set-up step fails: thrown by the steps, turned into the job's status by StartJob.
#pragma once
#include <cstdint>

struct DeviceContext;

struct SetupFailure {
    enum Kind { Status, Io, Alloc, Thread } kind;
    int32_t status;
    const char* text;
};

[[noreturn]] void FailStatus(int32_t status);
// The command layer's last error.
[[noreturn]] void FailIo(DeviceContext* ctx);
[[noreturn]] void FailAlloc(const char* text);
