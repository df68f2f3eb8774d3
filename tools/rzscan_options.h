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
    // 128 + a signal's number (SIGINT 130, SIGTERM 143, SIGHUP 129, SIGPIPE 141): the job
    // was cancelled (rzscan_interrupt.h).
};

// Where the sheets come from; the values are the driver's scan methods.
enum class Source : uint16_t { Flatbed = 0, Adf = 1, Duplex = 4, AdfRear = 5 };

// A length on the command line, in millimetres; unset means "the scanner's whole area".
struct Millimetres {
    bool set = false;
    double value = 0;
};

struct ScanOptions {
    bool help = false;
    bool version = false;
    bool list = false;
    bool progress = false;
    bool overwrite = false;
    std::string device;          // address text; empty: the first scanner
    std::string mode = "gray";   // a name of FindMode
    uint32_t resolution = 300;
    Source source = Source::Adf;
    bool pagesSet = false;
    uint32_t pages = 0;          // 0: until the feeder is empty
    Millimetres left, top, width, length;   // -l -t -x -y
    // The record's own ranges: threshold 1 to 255 (line art with a fixed threshold only; 0
    // is refused, see the parser),
    // brightness and contrast -128 to 127, 0 neutral.
    bool thresholdSet = false;
    int threshold = 128;
    int brightness = 0;
    int contrast = 0;
    std::string batch = "page-%03d";
    std::string output = "rzscan-pages";
};

// False with a message for a bad command line.
bool ParseScanOptions(int argc, char** argv, ScanOptions* options, std::string* error);
// The options; the scanner's own ranges follow when one can be opened.
void PrintUsage(const char* program);
const char* SourceName(Source s);

struct ModeRow {
    const char* name;
    uint32_t scanMode;
    uint8_t bits;
    const char* magic;
    const char* extension;
    uint32_t abilityBits;     // bits of DeviceAbility.dwFormatAbility that offer the mode
    unsigned alignmentIndex;  // entry of DeviceAbility.abyPixelAlignment: the mode's pixel multiple
};
const ModeRow* FindMode(const std::string& name);
// The mode names, one of each (no aliases), in the order --help lists them.
extern const char* const kModeNames[6];
