// rzscan: example application of the driver. It starts the driver, lists the scanners it
// found, opens one (the first by default) and scans pages into files, one per page, with
// a line per page; --list-devices only lists and checks the scanners.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rzdrv.h"
#include "rzscan_config.h"
#include "rzscan_devices.h"
#include "rzscan_interrupt.h"
#include "rzscan_options.h"
#include "rzscan_output.h"
#include "rzscan_scan.h"

#ifndef RZSCAN_VERSION
#define RZSCAN_VERSION "unknown"
#endif

namespace {

// Where the driver wrote its trace log, by the same rules the driver reads them; printed
// only when the log is there.
void PrintLogLocation() {
    const TraceSettings t = ReadTraceSettings();
    if (t.level == 0) {
        Say("Trace log: off (debug level 0; set DEBUGLEVEL in %s)\n", t.file.c_str());
        return;
    }
    struct stat st;
    if (::stat(t.logPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        Say("Trace log: %s (debug level %u, configured in %s)\n", t.logPath.c_str(), t.level, t.file.c_str());
    else
        std::fprintf(stderr, "rzscan: no trace log was written to %s (does the folder exist?)\n", t.logPath.c_str());
}

// The exit status: a signal's own, or a failure when lines of standard output were lost
// (a run that otherwise looked whole).
int ExitStatus(int code) {
    if (Interrupted()) return InterruptExitCode();
    std::string why;
    if (!OutputWritten(&why)) {
        std::fprintf(stderr, "rzscan: cannot write standard output: %s\n", why.c_str());
        if (code == kExitOk) code = kExitOutput;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // A line at a time also into a file or a pipe, so that the lines keep their order with
    // the messages on standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ScanOptions options;
    std::string error;
    if (!ParseScanOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "rzscan: %s (see --help)\n", error.c_str());
        return kExitUsage;
    }
    if (options.version) {
        Say("rzscan %s\n", RZSCAN_VERSION);
        return ExitStatus(kExitOk);
    }
    const std::string warning = ConfigFileWarning();
    if (!warning.empty()) std::fprintf(stderr, "rzscan: warning: %s\n", warning.c_str());
    // Every wait from here on (a scanner another program holds among them) ends on Ctrl-C.
    CatchInterrupt();
    if (options.help) {
        // The usage at once: opening the scanner may wait for another program to free it.
        PrintUsage(argv[0]);
        std::fflush(stdout);
        // The opened scanner's own ranges, or why they are missing.
        std::string why;
        const int32_t started = RZInitializeDriver(1);
        if (started == 0) {
            why = PrintScannerRanges(options.device);
            RZTerminateDriver();
        } else {
            why = "the driver did not start: " + std::to_string(started) + " (" + StatusText(started) + ")";
        }
        if (!why.empty() && !Interrupted())
            std::fprintf(stderr, "rzscan: the scanner's own values are not shown: %s\n", why.c_str());
        return ExitStatus(kExitOk);
    }
    // Checked before the driver starts, so nothing is fed when the pages could not be kept.
    if (!options.list) {
        const int prepared = CheckOutput(options, &error);
        if (prepared != kExitOk) {
            std::fprintf(stderr, "rzscan: %s\n", error.c_str());
            return prepared;
        }
    }

    const uint32_t controlId = 1;
    int32_t ret = RZInitializeDriver(controlId);
    if (ret != 0) {
        std::fprintf(stderr, "rzscan: RZInitializeDriver failed: %d (%s)\n", ret, StatusText(ret));
        return kExitScanFailed;
    }
    Say("Driver started (control ID argument 0x%08x)\n", controlId);
    const int listed = ListScanners();
    int code = kExitOk;
    if (listed < 0) {
        code = kExitScanFailed;
    } else if (listed == 0) {
        std::fprintf(stderr, "rzscan: no scanner found%s\n",
                     std::getenv("RZDRV_VIRTUAL_SCANNERS") ? "" : " (set RZDRV_VIRTUAL_SCANNERS=1 for a virtual one)");
        code = kExitNoScanner;
    } else if (options.list && !options.device.empty()) {
        // Only the scanner at the address given.
        const std::string address = FindAddress(options.device);
        if (address.empty()) {
            std::fprintf(stderr, "rzscan: no scanner at address %s\n", options.device.c_str());
            code = kExitNoScanner;
        } else {
            code = CheckScanner(address.c_str()) != 0 ? kExitScanFailed : kExitOk;
        }
    } else if (options.list) {
        code = CheckAllScanners() != 0 ? kExitScanFailed : kExitOk;
    } else {
        code = ScanPages(options);
    }
    ret = RZTerminateDriver();
    Say("Driver stopped (%d)\n", ret);
    PrintLogLocation();
    return ExitStatus((code == kExitOk && ret != 0) ? kExitScanFailed : code);
}
