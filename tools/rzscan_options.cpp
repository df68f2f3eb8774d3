#include "rzscan_options.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
// Inquiry byte 53 (bits 0-7 of the ability word): bit 0 line art, bits 3-5 gray, bit 7
// colour; byte 52 (bits 8-15): bits 0-1 colour.
const ModeRow kModes[] = {
    {"color", 4, 24, "P6", "ppm", 0x80u | 0x300u},
    {"colour", 4, 24, "P6", "ppm", 0x80u | 0x300u},
    {"gray", 2, 8, "P5", "pgm", 0x38u},
    {"grey", 2, 8, "P5", "pgm", 0x38u},
    {"lineart", 0, 1, "P4", "pbm", 0x01u},
};

bool ParseNumber(const char* text, uint32_t low, uint32_t high, uint32_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno || *end || text[0] == '-' || v < low || v > high) return false;
    *out = uint32_t(v);
    return true;
}

enum LongOnly { kOptMode = 1000, kOptResolution, kOptDuplex, kOptPages, kOptList };
}  // namespace

const ModeRow* FindMode(const std::string& name) {
    for (const ModeRow& r : kModes)
        if (strcasecmp(r.name, name.c_str()) == 0) return &r;
    return nullptr;
}

void PrintUsage(const char* program) {
    std::printf(
        "Usage: %s [OPTION]...\n"
        "Scans pages from the feeder into files (PNM for raw pages, JPEG for JPEG pages).\n"
        "  -L, --list-devices       list the scanners, open each and print its identity\n"
        "      --list               the same\n"
        "  -d, --device-name=ADDR   the scanner to use (an address from -L; default: the first)\n"
        "      --device=ADDR        the same\n"
        "      --mode=MODE          color, gray or lineart (default gray)\n"
        "      --resolution=DPI     dots per inch, within the scanner's range below (default 300)\n"
        "      --duplex             scan both sides of each sheet\n"
        "      --pages=N            stop after N pages (default 0: until the feeder is empty)\n"
        "  -o, --output=DIR         folder for the page files (default rzscan-pages)\n"
        "  -p, --progress           show the progress of each page on standard error\n"
        "  -V, --version            print the version and exit\n"
        "  -h, --help               this text\n"
        "Exit status: 0 success; 1 the driver or the scanner reported an error; 2 bad command\n"
        "line or a value the scanner cannot take; 3 the output folder or a page file cannot be\n"
        "written; 4 no scanner found; 130 interrupted (Ctrl-C cancels the job; finished pages\n"
        "stay, no partial page is left).\n"
        "Set RZDRV_VIRTUAL_SCANNERS=1 to scan from a virtual scanner; RZDRV_REGISTRY names the\n"
        "configuration file.\n",
        program);
}

bool ParseScanOptions(int argc, char** argv, ScanOptions* o, std::string* error) {
    static const option kLong[] = {
        {"list-devices", no_argument, nullptr, 'L'},
        {"list", no_argument, nullptr, kOptList},
        {"device-name", required_argument, nullptr, 'd'},
        {"device", required_argument, nullptr, 'd'},
        {"mode", required_argument, nullptr, kOptMode},
        {"resolution", required_argument, nullptr, kOptResolution},
        {"duplex", no_argument, nullptr, kOptDuplex},
        {"pages", required_argument, nullptr, kOptPages},
        {"output", required_argument, nullptr, 'o'},
        {"progress", no_argument, nullptr, 'p'},
        {"version", no_argument, nullptr, 'V'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;   // messages are ours, on standard error through the caller
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, ":Ld:o:pVh", kLong, nullptr)) != -1) {
        switch (c) {
        case 'L':
        case kOptList: o->list = true; break;
        case 'd': o->device = optarg; break;
        case 'o':
            if (!*optarg) {
                *error = "empty output folder";
                return false;
            }
            o->output = optarg;
            break;
        case 'p': o->progress = true; break;
        case 'V': o->version = true; break;
        case 'h': o->help = true; break;
        case kOptDuplex: o->duplex = true; break;
        case kOptMode:
            if (!FindMode(optarg)) {
                *error = "unknown mode '" + std::string(optarg) + "' (color, gray or lineart)";
                return false;
            }
            o->mode = optarg;
            break;
        case kOptResolution:
            // The scanner's own range is checked once it is open.
            if (!ParseNumber(optarg, 1, 65535, &o->resolution)) {
                *error = "bad resolution '" + std::string(optarg) + "' (dots per inch)";
                return false;
            }
            break;
        case kOptPages:
            if (!ParseNumber(optarg, 0, 100000, &o->pages)) {
                *error = "bad page count '" + std::string(optarg) + "' (0 to 100000)";
                return false;
            }
            break;
        case ':':
            *error = std::string("option '") + argv[optind - 1] + "' needs a value";
            return false;
        default:
            *error = std::string("unknown option '") + argv[optind - 1] + "'";
            return false;
        }
    }
    if (optind < argc) {
        *error = std::string("unexpected argument '") + argv[optind] + "'";
        return false;
    }
    return true;
}
