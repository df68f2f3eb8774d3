// Memory the driver may still take: the kernel's available memory, lowered to the
// head-room of the process's memory cgroup when one sets a limit.
#pragma once
#include <cstdint>
#include <string>

namespace platform {
// Available bytes now (the hook's answer when one is set).
uint64_t AvailablePhysicalMemory();

// Reads the figure under a file-system root ("" = the real one); tests pass a fake tree
// holding proc/meminfo, proc/self/cgroup and sys/fs/cgroup/...
uint64_t ReadAvailableMemory(const std::string& root);

// Tests force a figure (for example a tiny one to get file-backed pipes); nullptr restores.
using AvailableMemoryHook = uint64_t (*)();
void SetAvailableMemoryHook(AvailableMemoryHook hook);
}  // namespace platform
