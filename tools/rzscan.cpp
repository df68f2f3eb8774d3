// rzscan: example application of the driver. It starts the driver, lists the scanners it
// found, opens each, prints its identity and closes it, tells where the trace log goes,
// then stops the driver.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "platform/registry.h"
#include "rzdrv.h"
#include "rzscan_devices.h"

namespace {

// Where the driver writes its trace log, by the same rules the driver reads them.
void PrintLogLocation() {
    const char* key = "HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN";
    std::string file = platform::RegistryFilePath();
    uint32_t debug = 0, driver = 0;
    platform::RegReadDword(key, "DEBUGLEVEL", &debug);
    platform::RegReadDword(key, "DRIVERLEVEL", &driver);
    uint32_t level = debug > driver ? debug : driver;
    if (level == 0) {
        std::printf("Trace log: off (debug level 0; set DEBUGLEVEL in %s)\n", file.c_str());
        return;
    }
    std::string save;
    if (platform::RegReadString(key, "SAVEPATH", &save) != platform::RegResult::Ok) save = platform::DefaultSaveFolder();
    if (save.empty() || save.back() != '/') save += '/';
    std::printf("Trace log: %sRZDrv.txt (debug level %u, configured in %s)\n", save.c_str(), level, file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t controlId = 1;
    if (argc > 1) controlId = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));

    int32_t ret = RZInitializeDriver(controlId);
    if (ret != 0) {
        std::fprintf(stderr, "rzscan: RZInitializeDriver failed: %d\n", ret);
        return 1;
    }
    std::printf("Driver started (control ID argument 0x%08x)\n", controlId);
    const int listed = ListScanners();
    const int failed = listed > 0 ? CheckAllScanners() : 0;
    PrintLogLocation();
    ret = RZTerminateDriver();
    std::printf("Driver stopped (%d)\n", ret);
    return (ret == 0 && listed >= 0 && failed == 0) ? 0 : 1;
}
