// rzscan: command line and exit codes.
#pragma once
#include <cstdint>
#include <string>

// Exit codes, documented in --help and the README.
enum ExitCode : int {
    kExitOk = 0,
    kExitScanFailed = 1,    // the driver or the scanner reported an error
    kExitUsage = 2,         // bad command line, or a value the scanner cannot take
    kExitOutput = 3,        // the output folder or a page file cannot be written
    kExitNoScanner = 4,     // no scanner found, or none at the address given
    kExitInterrupted = 130, // SIGINT: the job was cancelled
};

struct ScanOptions {
    bool help = false;
    bool version = false;
    bool list = false;
    bool progress = false;
    std::string device;          // address text; empty: the first scanner
    std::string mode = "gray";   // color, gray or lineart
    uint32_t resolution = 300;
    bool duplex = false;
    uint32_t pages = 0;          // 0: until the feeder is empty
    std::string output = "rzscan-pages";
};

// False with a message for a bad command line.
bool ParseScanOptions(int argc, char** argv, ScanOptions* options, std::string* error);
// The options; the scanner's own ranges follow when one can be opened.
void PrintUsage(const char* program);

struct ModeRow {
    const char* name;
    uint32_t scanMode;
    uint8_t bits;
    const char* magic;
    const char* extension;
    uint32_t abilityBits;   // bits of DeviceAbility.dwFormatAbility that offer the mode
};
const ModeRow* FindMode(const std::string& name);
