// Available memory: the kernel's figure, lowered to a memory cgroup's head-room.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/memory_status.h"
#include "support/temp_env.h"

namespace {
class FakeRoot : public rztest::TempDir {
public:
    // Each missing directory on the way to the file is created under the root.
    void Put(const std::string& rel, const std::string& text) {
        const std::string& root = path();
        std::string file = root + "/" + rel;
        // The search starts after root + "/", so only directories below the root are made: for
        // "sys/fs/cgroup/a/memory.max" these are sys, sys/fs, sys/fs/cgroup and sys/fs/cgroup/a. A
        // mkdir that fails because the directory exists is ignored.
        for (size_t i = root.size() + 1; (i = file.find('/', i)) != std::string::npos; ++i)
            mkdir(file.substr(0, i).c_str(), 0700);
        std::ofstream(file) << text;
    }
    const std::string& Path() const { return path(); }
};

// This is MemAvailable from kMeminfo in bytes. MemFree is only 100 kB, so a result equal to kAvail
// shows that MemAvailable was used.
constexpr uint64_t kAvail = 8000000ull * 1024;
const char* kMeminfo = "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n";
}  // namespace

TEST(MemoryStatus, MeminfoAndCgroupLimits) {
    // The expected figures come from the limits. In v2, a parent with 1073741824 − 73741824 gives
    // 1000000000, and a child's "max" adds no limit. Usage above the limit gives 0. A huge v1
    // limit leaves kAvail. In v1, 536870912 − 36870912 gives 500000000.
    struct Case {
        const char* name;
        const char* cgroup;
        const char* files[3][2];   // path, text
        uint64_t want;
    } cases[] = {
        {"no cgroup limit", "0::/\n", {{"", ""}, {"", ""}, {"", ""}}, kAvail},
        {"v2 limit on a parent", "0::/a/b\n",
         {{"sys/fs/cgroup/a/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/a/memory.current", "73741824\n"},
          {"sys/fs/cgroup/a/b/memory.max", "max\n"}},
         1000000000ull},
        {"v2 usage above the limit", "0::/c\n",
         {{"sys/fs/cgroup/c/memory.max", "1000\n"}, {"sys/fs/cgroup/c/memory.current", "5000\n"}, {"", ""}},
         0},
        {"v1 without a limit", "4:memory:/x\n0::/\n",
         {{"sys/fs/cgroup/memory/x/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/x/memory.usage_in_bytes", "100\n"}, {"", ""}},
         kAvail},
        {"v1 limit", "5:cpu,memory:/y\n",
         {{"sys/fs/cgroup/memory/y/memory.limit_in_bytes", "536870912\n"},
          {"sys/fs/cgroup/memory/y/memory.usage_in_bytes", "36870912\n"}, {"", ""}},
         500000000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoot root;
        root.Put("proc/meminfo", kMeminfo);
        root.Put("proc/self/cgroup", c.cgroup);
        for (auto& f : c.files)
            if (*f[0]) root.Put(f[0], f[1]);
        // A fresh root per case keeps one case's cgroup files out of the next.
        EXPECT_EQ(platform::ReadAvailableMemory(root.Path()), c.want);
    }
}

namespace {
uint64_t Tiny() { return 12345; }
}  // namespace

TEST(MemoryStatus, HookOverridesTheSystemFigure) {
    EXPECT_GT(platform::AvailablePhysicalMemory(), 0u);
    // While the hook is set, its figure replaces the system's.
    platform::SetAvailableMemoryHook(&Tiny);
    EXPECT_EQ(platform::AvailablePhysicalMemory(), 12345u);
    platform::SetAvailableMemoryHook(nullptr);
    // Clearing the hook with nullptr brings back the system figure, which is assumed here not to
    // be 12345.
    EXPECT_NE(platform::AvailablePhysicalMemory(), 12345u);
}
