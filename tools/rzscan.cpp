// rzscan: example application of the driver. It starts the driver, lists the scanners it
// found, opens one (the first by default) and scans pages from its feeder into files, one
// per page, with a progress line per page; --list only lists and checks the scanners.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "platform/registry.h"
#include "rzdrv.h"
#include "rzscan_devices.h"
#include "rzscan_scan.h"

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
    ScanOptions options;
    std::string error;
    if (!ParseScanOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "rzscan: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        PrintUsage(argv[0]);
        return 0;
    }
    if (!std::getenv("RZDRV_VIRTUAL_SCANNERS"))
        std::printf("RZDRV_VIRTUAL_SCANNERS is not set: looking for real scanners only\n");

    const uint32_t controlId = 1;
    int32_t ret = RZInitializeDriver(controlId);
    if (ret != 0) {
        std::fprintf(stderr, "rzscan: RZInitializeDriver failed: %d (%s)\n", ret, StatusText(ret));
        return 1;
    }
    std::printf("Driver started (control ID argument 0x%08x)\n", controlId);
    const int listed = ListScanners();
    int32_t scanned = 0;
    int failed = 0;
    if (options.list) {
        failed = listed > 0 ? CheckAllScanners() : 0;
    } else if (listed > 0) {
        scanned = ScanPages(options);
    } else {
        std::fprintf(stderr, "rzscan: no scanner to scan from\n");
        scanned = -2019;
    }
    PrintLogLocation();
    ret = RZTerminateDriver();
    std::printf("Driver stopped (%d)\n", ret);
    return (ret == 0 && listed >= 0 && failed == 0 && scanned == 0) ? 0 : 1;
}
