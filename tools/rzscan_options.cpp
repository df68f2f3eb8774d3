/*
 * Turns rzscan's command line into ScanOptions, and holds the mode and source tables the rest of
 * the program looks up. ParseScanOptions walks the arguments with getopt_long and checks each
 * value as it comes: numeric ranges, millimetre lengths and the batch pattern. Once all arguments
 * are read, it checks the options against each other: --duplex against --source, --threshold
 * against the mode, and the pattern's extension against the mode's file type. It then sets the
 * flatbed's one-page default. FindMode and SourceName search the tables, with names compared
 * without case, and PrintUsage prints the help text.
 */
#include "rzscan_options.h"

#include <getopt.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "rzscan_batch.h"
#include "rzscan_output.h"

namespace {
// Inquiry byte 53 (bits 0-7 of the ability word): bit 0 line art, bit 1 halftone, bit 2
// error diffusion, bits 3-5 gray, bit 7 colour; byte 52 (bits 8-15): bits 0-1 colour, bit 3
// line art with a dynamic threshold. The pixel multiples follow inquiry bytes 70-75: line
// art (both kinds), gray 8, colour, halftone, error diffusion.
const ModeRow kModes[] = {
    {"color", 4, 24, "P6", "ppm", 0x80u | 0x300u, 2},
    {"colour", 4, 24, "P6", "ppm", 0x80u | 0x300u, 2},
    {"gray", 2, 8, "P5", "pgm", 0x38u, 1},
    {"grey", 2, 8, "P5", "pgm", 0x38u, 1},
    {"lineart", 0, 1, "P4", "pbm", 0x01u, 0},
    {"lineart-dynamic", 3, 1, "P4", "pbm", 0x800u, 0},
    {"halftone", 1, 1, "P4", "pbm", 0x02u, 3},
    {"error-diffusion", 5, 1, "P4", "pbm", 0x04u, 4},
};

// Pairs a --source word with its value; kSources is searched by name while parsing and by value
// for messages.
struct SourceRow {
    const char* name;
    Source source;
};
const SourceRow kSources[] = {
    {"adf", Source::Adf},
    {"adf-rear", Source::AdfRear},
    {"duplex", Source::Duplex},
    {"flatbed", Source::Flatbed},
};

// A whole decimal number, optionally signed, within [low, high].
bool ParseInteger(const char* text, long low, long high, int* out) {
    // Empty text and a lone sign are refused before strtol, which would return 0 for them without
    // setting errno.
    if (!text || !*text) return false;
    const char* digits = (text[0] == '-' || text[0] == '+') ? text + 1 : text;
    if (!*digits) return false;
    // Every character after the optional sign must be a digit, so leading spaces and trailing
    // text, which strtol would pass over, are refused. Example: "+7" gives 7, while " 7" and "7x"
    // fail.
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    // errno catches a value beyond long, and the range check keeps the int cast exact for the
    // ranges passed in here.
    if (errno || v < low || v > high) return false;
    *out = int(v);
    return true;
}

// Unlike ParseInteger, this one lets strtoul find the end of the number and refuses anything left
// after it.
bool ParseNumber(const char* text, uint32_t low, uint32_t high, uint32_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    // strtoul accepts a minus and negates the value, so "-0" would read as 0; refusing a leading
    // '-' keeps these counts unsigned in the text too, while *end catches trailing characters and
    // errno a value beyond unsigned long.
    if (errno || *end || text[0] == '-' || v < low || v > high) return false;
    *out = uint32_t(v);
    return true;
}

// A length in millimetres: a plain decimal number (digits with at most one decimal point;
// no sign, exponent or hexadecimal form), 0 to 10 metres.
bool ParseMillimetres(const char* text, Millimetres* out) {
    if (!text || !*text) return false;
    bool digit = false, point = false;
    // Only digits and a single point pass, so signs, exponents, hexadecimal forms, infinity and
    // NaN are refused before strtod runs. Example: "12.5" passes, while "1e3", "-1" and "1.2.3"
    // fail.
    for (const char* p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') digit = true;
        else if (*p == '.' && !point) point = true;
        else return false;
    }
    // A lone "." has no digit and is refused; "5." and ".5" are accepted.
    if (!digit) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno || *end || !std::isfinite(v) || v < 0 || v > 10000) return false;
    // set records that the option was given, since 0 is an accepted length and so cannot mark its
    // absence.
    out->set = true;
    out->value = v;
    return true;
}

enum LongOnly {
    // Long-only options start at 1000, above every short option character, so the two kinds of
    // getopt_long return value never collide.
    kOptMode = 1000,
    kOptResolution,
    kOptDuplex,
    kOptPages,
    kOptList,
    kOptSource,
    kOptBatch,
    kOptOverwrite,
    kOptThreshold,
    kOptBrightness,
    kOptContrast,
};

// The extension a batch pattern ends in (".pbm", ...), lower case; empty for none.
std::string PatternExtension(const std::string& pattern) {
    // Example: "scan-%03d.PGM" gives ".pgm" after lowering; "page-%d" and "a.pdf" give an empty
    // string, so their ending stays part of the name.
    if (pattern.size() < 4) return "";
    std::string e = pattern.substr(pattern.size() - 4);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {".pnm", ".pbm", ".pgm", ".ppm"})
        if (e == known) return e;
    return "";
}
}  // namespace

// Each mode once, in the order the range listing prints them, without the second spellings colour
// and grey that kModes also accepts.
const char* const kModeNames[6] = {"color", "gray", "lineart", "lineart-dynamic", "halftone", "error-diffusion"};

const ModeRow* FindMode(const std::string& name) {
    // Names compare without case, so GRAY finds the gray row; the first match wins, and an unknown
    // name gives null, which ParseScanOptions turns into an error.
    for (const ModeRow& r : kModes)
        if (strcasecmp(r.name, name.c_str()) == 0) return &r;
    return nullptr;
}

const char* SourceName(Source s) {
    for (const SourceRow& r : kSources)
        if (r.source == s) return r.name;
    // Reached only for a value that is not in kSources.
    return "?";
}

void PrintUsage(const char* program) {
    // Say is printf-style, so %%d prints as %d, and the single %s takes the program name.
    Say(
        "Usage: %s [OPTION]...\n"
        "Scans pages into PNM files in a folder, one file per page: PBM for the 1-bit modes,\n"
        "PGM for gray, PPM for color. Each page is written as it arrives into a hidden\n"
        "temporary file in the folder and renamed when complete; no partial page is left.\n"
        "  -L, --list-devices       list the scanners, open each (or the one -d names) and\n"
        "                           print its identity\n"
        "      --list               the same\n"
        "  -d, --device-name=ADDR   the scanner to use (an address from -L; default: the first)\n"
        "      --device=ADDR        the same\n"
        "      --mode=MODE          color, gray (default), or 1 bit per pixel: lineart (fixed\n"
        "                           threshold), lineart-dynamic (the scanner's own threshold),\n"
        "                           halftone or error-diffusion; as the scanner has them\n"
        "      --threshold=N        lineart: the scanner's black-and-white threshold, 1 to 255\n"
        "                           (default 128)\n"
        "      --brightness=N       -128 to 127 (default 0)\n"
        "      --contrast=N         -128 to 127 (default 0)\n"
        "      --resolution=DPI     dots per inch, within the scanner's range below (default 300)\n"
        "      --source=SOURCE      adf (front sides), adf-rear (rear sides), duplex (both sides,\n"
        "                           front then rear) or flatbed, as the scanner has them\n"
        "                           (default adf)\n"
        "      --duplex             the same as --source=duplex\n"
        "  -l MM, -t MM             left and top edge of the scan area in millimetres (default 0)\n"
        "  -x MM, -y MM             width and length of the scan area in millimetres, decimal\n"
        "                           (default: the rest of the scanner's whole area); a sheet\n"
        "                           shorter than the length ends its page where the scanner\n"
        "                           ends it. A page has the pixels nearest to the width asked\n"
        "                           for; where the scanner takes only a multiple of pixels\n"
        "                           (the scanner's section below), the width is rounded down\n"
        "                           to it\n"
        "      --pages=N            stop after N pages (default 0: until the feeder is empty;\n"
        "                           flatbed: 1); fewer pages than N are reported on stderr.\n"
        "                           With --duplex an odd N ends on a front page: the driver\n"
        "                           drops the back of that sheet, and rzscan says so (exit 1)\n"
        "  -o, --output=DIR         folder for the page files (default rzscan-pages). A missing\n"
        "                           folder (with its parents) is made once the scanner has\n"
        "                           taken the settings, unless its name has an extension\n"
        "                           (scan.pnm): -o always names a folder, never a file\n"
        "      --batch=PATTERN      file name of page n, with one %%d (flag 0 and a width) for\n"
        "                           n counted from 1 (default page-%%03d); .pbm, .pgm or .ppm is\n"
        "                           appended unless PATTERN ends in .pnm or in the mode's own\n"
        "                           extension, in any case (another one is refused); any\n"
        "                           other ending is part of the name\n"
        "      --overwrite          replace the pages of an earlier run: once this run's first\n"
        "                           page is complete, the folder's other files of PATTERN go\n"
        "                           (PATTERN's names for pages 1, 2, ... exactly, with .pbm,\n"
        "                           .pgm, .ppm or PATTERN's own extension). One that cannot be\n"
        "                           removed is named, and the scan stops after page 1 (exit 3).\n"
        "                           Without it a folder that holds files of PATTERN is refused\n"
        "  -p, --progress           show the progress of each page on standard error\n"
        "  -V, --version            print the version and exit\n"
        "  -h, --help               this text\n"
        "Messages go to standard error; the scanner list, the status line and one line per\n"
        "page to standard output, a line at a time.\n"
        "Exit status: 0 success; 1 the driver or the scanner reported an error; 2 bad command\n"
        "line or a value the scanner cannot take; 3 the output folder, a page file or standard\n"
        "output cannot be written, or the folder holds pages of an earlier run; 4 no scanner\n"
        "found, or none at the address given (also for -L with -d); 128 + the signal\n"
        "when one ends the run: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP, 141 standard output\n"
        "closed. Each cancels the job, also while waiting for a scanner that another program\n"
        "holds; whole pages stay, no partial page is left. A second Ctrl-C ends at once.\n"
        "Set RZDRV_VIRTUAL_SCANNERS=1 to scan from a virtual scanner; RZDRV_REGISTRY names the\n"
        "configuration file.\n",
        program);
}

bool ParseScanOptions(int argc, char** argv, ScanOptions* o, std::string* error) {
    // getopt_long needs the table to end in an all-null row; --list and --device are second names
    // for -L and -d.
    static const option kLong[] = {
        {"list-devices", no_argument, nullptr, 'L'},
        {"list", no_argument, nullptr, kOptList},
        {"device-name", required_argument, nullptr, 'd'},
        {"device", required_argument, nullptr, 'd'},
        {"mode", required_argument, nullptr, kOptMode},
        {"resolution", required_argument, nullptr, kOptResolution},
        {"source", required_argument, nullptr, kOptSource},
        {"duplex", no_argument, nullptr, kOptDuplex},
        {"pages", required_argument, nullptr, kOptPages},
        {"output", required_argument, nullptr, 'o'},
        {"batch", required_argument, nullptr, kOptBatch},
        {"overwrite", no_argument, nullptr, kOptOverwrite},
        {"threshold", required_argument, nullptr, kOptThreshold},
        {"brightness", required_argument, nullptr, kOptBrightness},
        {"contrast", required_argument, nullptr, kOptContrast},
        {"progress", no_argument, nullptr, 'p'},
        {"version", no_argument, nullptr, 'V'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;   // messages are ours, on standard error through the caller
    // Resets the scan position so that the arguments are read from the first one, even if getopt
    // has run before.
    optind = 1;
    bool sourceSet = false, duplexSet = false;
    int c;
    // The leading ':' makes a missing value come back as ':' rather than '?', so the two errors at
    // the end of the switch can be told apart; d, o, l, t, x and y take values, the other letters
    // are flags.
    while ((c = getopt_long(argc, argv, ":Ld:o:pVhl:t:x:y:", kLong, nullptr)) != -1) {
        switch (c) {
        case 'L':
        case kOptList: o->list = true; break;
        case 'd': o->device = optarg; break;
        case 'o':
            // An empty folder name is refused at once rather than stored.
            if (!*optarg) {
                *error = "empty output folder";
                return false;
            }
            o->output = optarg;
            break;
        case 'p': o->progress = true; break;
        case 'V': o->version = true; break;
        case 'h': o->help = true; break;
        case kOptOverwrite: o->overwrite = true; break;
        // Only noted here; it is reconciled with --source after all options are read, so their
        // order on the command line does not matter.
        case kOptDuplex: duplexSet = true; break;
        case kOptSource: {
            const SourceRow* found = nullptr;
            for (const SourceRow& r : kSources)
                if (strcasecmp(r.name, optarg) == 0) found = &r;
            if (!found) {
                *error = "unknown source '" + std::string(optarg) + "' (adf, adf-rear, duplex or flatbed)";
                return false;
            }
            // A repeated --source leaves the last one in force.
            o->source = found->source;
            sourceSet = true;
            break;
        }
        case 'l':
        case 't':
        case 'x':
        case 'y': {
            // Picks the field by option letter: l left, t top, x width, and y length.
            Millimetres* m = c == 'l' ? &o->left : c == 't' ? &o->top : c == 'x' ? &o->width : &o->length;
            if (!ParseMillimetres(optarg, m)) {
                *error = std::string("bad length '") + optarg + "' for -" + char(c) + " (millimetres)";
                return false;
            }
            break;
        }
        case kOptBatch:
            // CheckBatchPattern writes the message into *error itself; the pattern's extension is
            // checked against the mode only after all options are read, since --mode may come
            // later.
            if (!CheckBatchPattern(optarg, error)) return false;
            o->batch = optarg;
            break;
        case kOptMode:
            if (!FindMode(optarg)) {
                *error = "unknown mode '" + std::string(optarg) +
                         "' (color, gray, lineart, lineart-dynamic, halftone or error-diffusion)";
                return false;
            }
            // The text is kept as typed, so GRAY stays GRAY; every later lookup goes through
            // FindMode, which ignores case.
            o->mode = optarg;
            break;
        case kOptThreshold:
            // 0 is refused: the scan record gives it no meaning of its own, and a scanner may
            // take it for its own threshold rather than for "nothing is black".
            if (!ParseInteger(optarg, 1, 255, &o->threshold)) {
                *error = "bad threshold '" + std::string(optarg) + "' (1 to 255)";
                return false;
            }
            // Recorded so that the mode check after the loop can refuse --threshold for other
            // modes, even when the value given equals the default.
            o->thresholdSet = true;
            break;
        case kOptBrightness:
        case kOptContrast:
            // One parser serves both options; only the destination field differs.
            if (!ParseInteger(optarg, -128, 127, c == kOptBrightness ? &o->brightness : &o->contrast)) {
                *error = std::string("bad ") + (c == kOptBrightness ? "brightness" : "contrast") + " '" + optarg +
                         "' (-128 to 127)";
                return false;
            }
            break;
        case kOptResolution:
            // The scanner's own range is checked once it is open.
            if (!ParseNumber(optarg, 1, 65535, &o->resolution)) {
                *error = "bad resolution '" + std::string(optarg) + "' (dots per inch)";
                return false;
            }
            break;
        case kOptPages:
            // 0 stands for "until the feeder is empty", and 100000 is the largest count taken.
            if (!ParseNumber(optarg, 0, 100000, &o->pages)) {
                *error = "bad page count '" + std::string(optarg) + "' (0 to 100000)";
                return false;
            }
            // pagesSet tells an explicit --pages=0 from the default, which the flatbed rule at the
            // end needs.
            o->pagesSet = true;
            break;
        case ':':
            *error = std::string("option '") + argv[optind - 1] + "' needs a value";
            return false;
        // getopt_long returns '?' for an option not in the table.
        default:
            *error = std::string("unknown option '") + argv[optind - 1] + "'";
            return false;
        }
    }
    // getopt_long moves words that are not options behind the options, and any such word left is
    // refused, since rzscan takes options only.
    if (optind < argc) {
        *error = std::string("unexpected argument '") + argv[optind] + "'";
        return false;
    }
    if (duplexSet) {
        // --duplex together with --source=duplex is accepted, and with any other source it is
        // refused whatever the order. Example: --source=flatbed --duplex fails with "--duplex
        // contradicts --source=flatbed".
        if (sourceSet && o->source != Source::Duplex) {
            *error = std::string("--duplex contradicts --source=") + SourceName(o->source);
            return false;
        }
        o->source = Source::Duplex;
    }
    // This is the mode given, or the default; any value stored by --mode has passed FindMode
    // above.
    const ModeRow& mode = *FindMode(o->mode);
    // Only the lineart row has scanMode 0, so lineart-dynamic, halftone and every other mode
    // refuse --threshold.
    if (o->thresholdSet && mode.scanMode != 0) {
        *error = std::string("--threshold is for --mode lineart only, not ") + mode.name;
        return false;
    }
    // The file's extension says what it holds: a pattern's own one must be the mode's.
    const std::string ext = PatternExtension(o->batch);
    // Example: with --mode gray, "p-%d.ppm" is refused, "p-%d.PGM" and "p-%d.pnm" pass, and
    // "p-%d.txt" passes because .txt counts as part of the name.
    if (!ext.empty() && ext != ".pnm" && ext != std::string(".") + mode.extension) {
        *error = "--batch pattern '" + o->batch + "' ends in " + ext + ", but --mode " + mode.name + " writes ." +
                 mode.extension + " files (or give .pnm)";
        return false;
    }
    // A flatbed holds one sheet: one page unless more are asked for.
    if (o->source == Source::Flatbed && !o->pagesSet) o->pages = 1;
    return true;
}
