// The block written into the log at each driver start. The Windows lines report the
// Linux counterparts: kernel release, memory of /proc, the processor.
#include <cstring>

#include "core/byte_order.h"
#include "core/cpu_clock.h"
#include "core/debug_print.h"
#include "core/driver_config.h"
#include "core/os_layer.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"

#ifndef RZ_VERSION_MAJOR
// Zeros printed in the driver version line when the build supplies no version.
#define RZ_VERSION_MAJOR 0
#define RZ_VERSION_MINOR 0
#define RZ_VERSION_PATCH 0
#define RZ_VERSION_TWEAK 0
#endif

void WriteDebugHeader() {
    // Returns before any system query when level 1 is off, so a disabled log makes no kernel,
    // memory or CPUID calls.
    if (!DebugEnabled(1)) return;
    DebugPrint(1, "============Debug Start============");
    platform::LocalTime t = platform::GetLocalTime();
    DebugPrint(1, "Date: %d/%d/%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    DebugPrint(1, "Process ID: %x", OsCurrentProcessId());

    platform::KernelVersion kv;
    // A failed query prints zeros and an empty release string rather than leaving the fields
    // unset.
    if (!platform::GetKernelVersion(&kv)) kv = platform::KernelVersion{};
    DebugPrint(1, "Linux: Version %d.%d build %d %s", kv.major, kv.minor, kv.build, kv.release.c_str());

    platform::MemoryStatus m;
    platform::GetMemoryStatus(&m);
    DebugPrint(1, "MemoryStatus.dwMemoryLoad : %u", m.memoryLoad);
    DebugPrint(1, "MemoryStatus.ullTotalPhys : %llu", static_cast<unsigned long long>(m.totalPhys));
    DebugPrint(1, "MemoryStatus.ullAvailPhys : %llu", static_cast<unsigned long long>(m.availPhys));
    DebugPrint(1, "MemoryStatus.ullTotalPageFile : %llu", static_cast<unsigned long long>(m.totalPageFile));
    DebugPrint(1, "MemoryStatus.ullAvailPageFile : %llu", static_cast<unsigned long long>(m.availPageFile));
    DebugPrint(1, "MemoryStatus.ullTotalVirtual : %llu", static_cast<unsigned long long>(m.totalVirtual));
    DebugPrint(1, "MemoryStatus.ullAvailVirtual : %llu", static_cast<unsigned long long>(m.availVirtual));
    DebugPrint(1, "MemoryStatus.ullAvailExtendedVirtual : %llu",
               static_cast<unsigned long long>(m.availExtendedVirtual));

    uint32_t r[4];
    CpuId(0x80000000u, r);
    // Leaf 0x80000000 returns the highest extended leaf in r[0]; the brand string is read only
    // when that value exceeds 0x80000001.
    if (r[0] > 0x80000001u) {
        // Three leaves of 16 bytes give 48 characters; the zero-initialised last byte terminates
        // the string.
        char brand[49] = {};
        for (uint32_t i = 0; i < 3; ++i) {
            CpuId(0x80000002u + i, r);
            std::memcpy(brand + 16 * i, r, 16);
        }
        DebugPrint(1, "CPU Name String : %s", brand);
    }
    CpuId(1, r);
    // EAX of leaf 1 gives family in bits 8-11, model in bits 4-7 and stepping in bits 0-3, with no
    // extended fields added; 0x000906EA prints Family 6 Model 14 Stepping 10.
    DebugPrint(1, "CPU Family %d Model %d Stepping %d", (r[0] >> 8) & 0xF, (r[0] >> 4) & 0xF, r[0] & 0xF);
    // Counts set bits in the low eight affinity bits only, so at most 8 is printed; a mask of 0x0F
    // prints 4.
    DebugPrint(1, "CPU count : %d", __builtin_popcount(platform::AffinityMaskLow8()));
    // Prints 100.000 unless CalibrateCpuClock has already run, which LoadDriverConfig does before
    // this header when the level is non-zero.
    DebugPrint(1, "CPU frequency : %.3f Mhz", CpuClockMhz());
    std::string module = platform::ModulePath();
    // The version line is left out when the module path cannot be found.
    if (!module.empty())
        DebugPrint(1, "Driver dll (%s) version = %d.%d.%d.%d", module.c_str(), RZ_VERSION_MAJOR, RZ_VERSION_MINOR,
                   RZ_VERSION_PATCH, RZ_VERSION_TWEAK);
}
