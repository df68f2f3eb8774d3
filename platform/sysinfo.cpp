/*
 * Gathers the machine facts the trace header reports. It reads the kernel release from uname and
 * memory and swap from sysinfo, preferring MemAvailable from /proc/meminfo. It sizes this
 * process's address space from its rlimit and VmSize, and it also reports the allowed processors
 * and the file path of the loaded object. Pinning saves the thread's affinity set in thread-local
 * storage, so RestoreThreadAffinity must run on the same thread.
 */
#include "platform/sysinfo.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

bool GetKernelVersion(KernelVersion* out) {
    utsname u;
    if (::uname(&u) != 0) return false;
    out->release = u.release;
    out->major = out->minor = out->build = 0;
    // Missing parts stay 0, e.g. "6.1" gives 6, 1, 0; a suffix such as "-18-amd64" is ignored.
    std::sscanf(u.release, "%d.%d.%d", &out->major, &out->minor, &out->build);
    return true;
}

namespace {
// A "Name:   1234 kB" line of /proc/meminfo or /proc/self/status, in bytes.
bool ReadKbField(const char* file, const char* name, uint64_t* bytes) {
    FILE* f = std::fopen(file, "r");
    if (!f) return false;
    char line[256];
    size_t n = std::strlen(name);
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        // The colon check keeps a longer field that merely starts with name from matching.
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
            unsigned long long kb = std::strtoull(line + n + 1, nullptr, 10);
            *bytes = kb * 1024ull;
            found = true;
            break;
        }
    }
    std::fclose(f);
    return found;
}
}  // namespace

bool GetMemoryStatus(MemoryStatus* out) {
    *out = MemoryStatus{};
    struct sysinfo si;
    if (::sysinfo(&si) != 0) return false;
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    out->totalPhys = uint64_t(si.totalram) * unit;
    if (!ReadKbField("/proc/meminfo", "MemAvailable", &out->availPhys))
        out->availPhys = uint64_t(si.freeram + si.bufferram) * unit;
    out->totalPageFile = out->totalPhys + uint64_t(si.totalswap) * unit;
    out->availPageFile = out->availPhys + uint64_t(si.freeswap) * unit;
    if (out->totalPhys)
        out->memoryLoad = static_cast<uint32_t>(100 - (out->availPhys * 100) / out->totalPhys);
    // User address space of x86-64 (47 bits) or the address-space limit when lower.
    uint64_t total = 1ull << 47;
    rlimit rl;
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < total) total = rl.rlim_cur;
    out->totalVirtual = total;
    uint64_t used = 0;
    // A failed read leaves used at 0, so all of total counts as available.
    ReadKbField("/proc/self/status", "VmSize", &used);
    out->availVirtual = used < total ? total - used : 0;
    return true;
}

uint32_t AffinityMaskLow8() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    uint32_t mask = 0;
    for (int i = 0; i < 8; ++i)
        if (CPU_ISSET(i, &set)) mask |= 1u << i;
    return mask;
}

namespace {
thread_local cpu_set_t t_savedSet;
thread_local bool t_saved = false;
}  // namespace

bool PinThreadToFirstProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
    // The set is saved before pinning, so RestoreThreadAffinity can undo even a failed pin.
    t_savedSet = set;
    t_saved = true;
    // The lowest-numbered allowed processor is the one chosen.
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(i, &one);
            return ::sched_setaffinity(0, sizeof one, &one) == 0;
        }
    }
    return false;
}

void RestoreThreadAffinity() {
    if (t_saved) ::sched_setaffinity(0, sizeof t_savedSet, &t_savedSet);
    // When this thread has no saved set, nothing changes.
    t_saved = false;
}

std::string ModulePath() {
    Dl_info info;
    // The address of this function lies in the object that holds this code, so dladdr names that
    // object.
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname) {
        char real[4096];
        // Symlinks are resolved when possible; otherwise the name as loaded is returned.
        if (::realpath(info.dli_fname, real)) return real;
        return info.dli_fname;
    }
    return std::string();
}

}  // namespace platform
