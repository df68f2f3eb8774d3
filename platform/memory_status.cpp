/*
 * Computes how many bytes of memory this process may still take. It starts from the MemAvailable
 * line of proc/meminfo, or the sysconf count of available pages when that line is missing. It then
 * lowers that figure to the smallest head-room found in any memory cgroup, from the process's own
 * cgroup up to the hierarchy's root, in both the unified (v2) and the per-controller (v1) layout.
 * Every path is built under a root prefix, and a stored hook, when set, replaces the whole
 * reading.
 */
#include "platform/memory_status.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {
namespace {
// Atomic so that the hook can be set or cleared while other threads ask for the figure.
std::atomic<AvailableMemoryHook> g_hook{nullptr};

// v1 reports "no limit" as a huge page-aligned number; anything this big limits nothing.
constexpr uint64_t kNoLimit = uint64_t(1) << 62;

bool ReadText(const std::string& path, std::string* text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

// A file that holds one unsigned number ("max" or junk = none).
bool ReadNumber(const std::string& path, uint64_t* value) {
    std::string text;
    if (!ReadText(path, &text)) return false;
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    // Only a leading digit counts; "max", an empty file or other text return false, which the
    // caller treats as no limit.
    if (*s < '0' || *s > '9') return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    *value = v;
    return true;
}

bool MemAvailableFromMeminfo(const std::string& root, uint64_t* bytes) {
    std::ifstream in(root + "/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kb) == 1) {
            *bytes = uint64_t(kb) * 1024;
            return true;
        }
    }
    return false;
}

std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // A path with no slash, or whose only slash is the first character, gets the empty root as its
    // parent, e.g. "/a" gives "".
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Smallest head-room (limit - usage) from the cgroup directory up to the hierarchy's root.
void HeadroomUpwards(const std::string& mount, std::string rel, const char* limitFile,
                     const char* usageFile, uint64_t* best) {
    // Walks from rel to the root, e.g. "/a/b", then "/a", then "" (the mount folder itself),
    // stopping after the root has been read.
    for (;;) {
        std::string dir = mount + rel;
        uint64_t limit = 0, usage = 0;
        if (ReadNumber(dir + "/" + limitFile, &limit) && limit < kNoLimit) {
            if (!ReadNumber(dir + "/" + usageFile, &usage)) usage = 0;
            // Usage above the limit counts as no room rather than wrapping around.
            uint64_t room = usage < limit ? limit - usage : 0;
            if (room < *best) *best = room;
        }
        if (rel.empty() || rel == "/") break;
        rel = Parent(rel);
    }
}

uint64_t CgroupHeadroom(const std::string& root) {
    uint64_t best = UINT64_MAX;
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // "id:controllers:path"
        size_t a = line.find(':');
        size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        if (path == "/") path.clear();
        // An empty controller list is the v2 line "0::path"; a v1 line names its controllers, and
        // only the memory controller is followed.
        if (controllers.empty()) {
            HeadroomUpwards(root + "/sys/fs/cgroup", path, "memory.max", "memory.current", &best);
        } else {
            std::stringstream list(controllers);
            std::string c;
            while (std::getline(list, c, ','))
                if (c == "memory")
                    HeadroomUpwards(root + "/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                                    "memory.usage_in_bytes", &best);
        }
    }
    // Stays UINT64_MAX when no cgroup sets a limit, so the minimum taken by ReadAvailableMemory
    // keeps the kernel figure.
    return best;
}
}  // namespace

uint64_t ReadAvailableMemory(const std::string& root) {
    uint64_t avail = 0;
    if (!MemAvailableFromMeminfo(root, &avail)) {
        long pages = sysconf(_SC_AVPHYS_PAGES);
        long pageSize = sysconf(_SC_PAGESIZE);
        // A failed sysconf gives 0 rather than a negative product.
        avail = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    }
    uint64_t room = CgroupHeadroom(root);
    return room < avail ? room : avail;
}

uint64_t AvailablePhysicalMemory() {
    AvailableMemoryHook hook = g_hook.load();
    return hook ? hook() : ReadAvailableMemory("");
}

void SetAvailableMemoryHook(AvailableMemoryHook hook) { g_hook.store(hook); }
}  // namespace platform
