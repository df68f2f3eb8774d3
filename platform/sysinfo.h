// What the trace header reports about the machine: kernel, memory, processor, module.
#pragma once
#include <cstdint>
#include <string>

namespace platform {
struct KernelVersion {
    int major = 0, minor = 0, build = 0;
    std::string release;   // full release text, e.g. "6.1.0-18-amd64"
};
bool GetKernelVersion(KernelVersion* out);

// Counterparts of the extended memory status fields, in bytes.
struct MemoryStatus {
    uint32_t memoryLoad = 0;   // percent of physical memory in use
    uint64_t totalPhys = 0, availPhys = 0;
    uint64_t totalPageFile = 0, availPageFile = 0;   // memory plus swap
    uint64_t totalVirtual = 0, availVirtual = 0;     // this process's address space
    uint64_t availExtendedVirtual = 0;
};
bool GetMemoryStatus(MemoryStatus* out);

// Processors 0..7 of the process's affinity set that are allowed.
uint32_t AffinityMaskLow8();
// Pins the calling thread to one allowed processor; restores with RestoreThreadAffinity.
bool PinThreadToFirstProcessor();
void RestoreThreadAffinity();

// Full path of the shared object (or program) that holds this code.
std::string ModulePath();
}  // namespace platform
