#include "rzscan_scan.h"

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include "rzdrv.h"

namespace {

constexpr int32_t kEndOfPage = -2022;
constexpr int32_t kEndOfScan = -2045;
constexpr int32_t kNoPaper = -2015;
constexpr int32_t kBusy = -2001;
constexpr int32_t kMultiFeed = -3101;
constexpr int32_t kBlankPage = -2039;
constexpr int32_t kSkew = -2033;
constexpr uint32_t kBlockSize = 256 * 1024;
// Letter size in 1/300 inch.
constexpr uint32_t kPageWidth = 2550;
constexpr uint32_t kPageLength = 3300;

// What the callback thread hands to the application's thread for one page.
struct PageState {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> bytes;
    int64_t lines = 0;
    int32_t status = 0;     // a failure code seen in the page's status records
    int32_t message = 0;    // a message (multiple feed, blank page, skew)
    bool done = false;
};

PageState* g_page = nullptr;

bool IsMessage(int32_t code) { return code == kMultiFeed || code == kBlankPage || code == kSkew; }

int32_t OnBlock(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t lines, int32_t, CallbackStatus* status) {
    PageState& p = *g_page;
    bool end = false;
    std::lock_guard<std::mutex> g(p.m);
    if (buffer && size != 0xFFFFFFFFu) {
        p.bytes.insert(p.bytes.end(), buffer, buffer + size);
        if (lines > 0) p.lines += lines;
    }
    for (int32_t e : status->lEvent) {
        if (e == kEndOfPage || e == kEndOfScan) end = true;
        else if (IsMessage(e)) p.message = e;
        else if (e < 0 && e != -2038) {
            p.status = e;
            end = true;
        }
    }
    if (size == 0xFFFFFFFFu && p.status == 0) {
        p.status = -2999;
        end = true;
    }
    if (!end) return 0;
    p.done = true;
    p.cv.notify_all();
    return 1;
}

struct ModeRow {
    const char* name;
    uint32_t scanMode;
    uint8_t bits;
    const char* magic;
    const char* extension;
};

const ModeRow kModes[] = {
    {"color", 4, 24, "P6", "ppm"},
    {"colour", 4, 24, "P6", "ppm"},
    {"gray", 2, 8, "P5", "pgm"},
    {"grey", 2, 8, "P5", "pgm"},
    {"lineart", 0, 1, "P4", "pbm"},
};

const ModeRow* FindMode(const std::string& name) {
    for (const ModeRow& r : kModes)
        if (strcasecmp(r.name, name.c_str()) == 0) return &r;
    return nullptr;
}

bool ParseNumber(const char* text, uint32_t low, uint32_t high, uint32_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno || *end || v < low || v > high) return false;
    *out = uint32_t(v);
    return true;
}

bool MakeFolder(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return ::mkdir(path.c_str(), 0755) == 0;
}

bool WritePnm(const std::string& path, const ModeRow& mode, uint32_t pixels, uint64_t lines, const uint8_t* data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "%s\n%u %llu\n", mode.magic, pixels, static_cast<unsigned long long>(lines));
    if (mode.bits != 1) std::fprintf(f, "255\n");
    const uint64_t bytes = uint64_t(pixels) * mode.bits / 8 * lines;
    const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
    return std::fclose(f) == 0 && ok;
}

bool WriteRaw(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

int32_t Fail(const char* call, int32_t status) {
    std::fprintf(stderr, "rzscan: %s failed: %d (%s)\n", call, status, StatusText(status));
    return status;
}

// Address of the chosen scanner (the first without --device).
int32_t ChooseScanner(const ScanOptions& o, std::string* address) {
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    const int32_t r = RZGetDeviceList(0, &list, &count);
    if (r != 0) return Fail("RZGetDeviceList", r);
    int32_t result = -2019;
    for (DeviceListEntry* e = list ? list->pFirst : nullptr; e; e = e->pNext) {
        if (!e->pszAddress) continue;
        if (o.device.empty() || strcasecmp(o.device.c_str(), e->pszAddress) == 0) {
            *address = e->pszAddress;
            result = 0;
            break;
        }
    }
    if (list) RZMemFree(0, list);
    if (result != 0) {
        if (o.device.empty()) std::fprintf(stderr, "rzscan: no scanner found\n");
        else std::fprintf(stderr, "rzscan: no scanner at address %s (see --list)\n", o.device.c_str());
    }
    return result;
}

}  // namespace

const char* StatusText(int32_t status) {
    switch (status) {
    case 0: return "success";
    case -2000: return "the scanner is locked by another program";
    case -2001: return "the scanner is busy";
    case -2005: return "a parameter is not supported by the scanner";
    case -2006: return "out of memory";
    case -2010: return "cancelled at the scanner";
    case -2013: return "paper jam";
    case -2014: return "cover open";
    case -2015: return "no paper in the feeder";
    case -2019: return "no such scanner";
    case -2023: return "system error (the scanner may have been disconnected)";
    case -2033: return "skewed sheet";
    case -2039: return "blank page";
    case -3101: return "multiple feed";
    default: return "scanner or driver error";
    }
}

void PrintUsage(const char* program) {
    std::printf(
        "Usage: %s [options]\n"
        "Scans pages from the feeder into files (PNM for raw pages, JPEG for JPEG pages).\n"
        "  --list               list the scanners and exit\n"
        "  --device ADDRESS     the scanner to use (an address from --list; default: the first)\n"
        "  --mode MODE          color, gray or lineart (default gray)\n"
        "  --resolution DPI     resolution in dots per inch (default 300)\n"
        "  --duplex             scan both sides of each sheet\n"
        "  --pages N            stop after N pages (default 0: until the feeder is empty)\n"
        "  --output DIR         folder for the page files (default: rzscan-pages)\n"
        "  --help               this text\n"
        "Without RZDRV_VIRTUAL_SCANNERS the driver looks for real scanners only; set it to 1 to\n"
        "scan from a virtual scanner.\n",
        program);
}

bool ParseScanOptions(int argc, char** argv, ScanOptions* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a == "--list") {
            o->list = true;
        } else if (a == "--duplex") {
            o->duplex = true;
        } else if (a == "--device") {
            const char* v = value("--device");
            if (!v) return false;
            o->device = v;
        } else if (a == "--mode") {
            const char* v = value("--mode");
            if (!v) return false;
            if (!FindMode(v)) {
                *error = "unknown mode '" + std::string(v) + "' (color, gray or lineart)";
                return false;
            }
            o->mode = v;
        } else if (a == "--resolution") {
            const char* v = value("--resolution");
            if (!v) return false;
            if (!ParseNumber(v, 50, 1200, &o->resolution)) {
                *error = "bad resolution '" + std::string(v) + "' (50 to 1200)";
                return false;
            }
        } else if (a == "--pages") {
            const char* v = value("--pages");
            if (!v) return false;
            if (!ParseNumber(v, 0, 100000, &o->pages)) {
                *error = "bad page count '" + std::string(v) + "'";
                return false;
            }
        } else if (a == "--output") {
            const char* v = value("--output");
            if (!v) return false;
            o->output = v;
        } else {
            *error = "unknown option '" + a + "'";
            return false;
        }
    }
    return true;
}

int32_t ScanPages(const ScanOptions& o) {
    const ModeRow& mode = *FindMode(o.mode);
    if (!MakeFolder(o.output)) {
        std::fprintf(stderr, "rzscan: cannot use the output folder %s: %s\n", o.output.c_str(), std::strerror(errno));
        return -2023;
    }
    std::string address;
    if (int32_t r = ChooseScanner(o, &address)) return r;
    HDevice h = 0;
    int32_t r = RZInitializeDevice(0, address.c_str(), &h);
    if (r != 0) return Fail("RZInitializeDevice", r);
    std::printf("Scanner %s: %s, %u dpi, %s\n", address.c_str(), mode.name, o.resolution,
                o.duplex ? "duplex" : "simplex");

    ScanParameter sp;
    std::memset(&sp, 0, sizeof sp);
    sp.version = 200;
    sp.Size = sizeof sp;
    sp.BaseRes = 300;
    sp.Width = kPageWidth;
    sp.Length = kPageLength;
    sp.XRes = sp.YRes = uint16_t(o.resolution);
    // Whole bytes and the scanner's pixel multiples: a multiple of 8 pixels.
    sp.PixelNum = (kPageWidth * o.resolution / 300) / 8 * 8;
    sp.LineNum = int32_t(kPageLength * o.resolution / 300);
    sp.BitsPerPixel = mode.bits;
    sp.BytesPerLine = sp.PixelNum * mode.bits / 8;
    sp.ScanMode = mode.scanMode;
    sp.ScanMethod = o.duplex ? 4 : 1;
    sp.CtrlMode = 1;   // page mode: each sheet is fed when its page is asked for
    sp.JobPages = o.pages;

    int32_t result = 0;
    uint32_t written = 0;
    if ((r = RZStartJob(0, &h, 0, 0)) != 0) result = Fail("RZStartJob", r);
    if (result == 0 && (r = RZSetParameter(0, &h, &sp)) != 0) result = Fail("RZSetParameter", r);
    while (result == 0 && (o.pages == 0 || written < o.pages)) {
        PageState page;
        g_page = &page;
        const auto start = std::chrono::steady_clock::now();
        r = RZStartScan(0, &h, OnBlock, kBlockSize);
        if (r == kNoPaper && written > 0) break;   // the feeder ran empty between jobs
        if (r != 0) {
            result = Fail("RZStartScan", r);
            break;
        }
        {
            std::unique_lock<std::mutex> g(page.m);
            page.cv.wait(g, [&] { return page.done; });
        }
        const int32_t stop = RZStopScan(0, &h, 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (page.status != 0) {
            result = Fail("scanning", page.status);
            break;
        }
        if (stop != 0 && !IsMessage(stop)) {
            result = Fail("RZStopScan", stop);
            break;
        }
        ++written;
        const bool jpeg = page.bytes.size() >= 2 && page.bytes[0] == 0xFF && page.bytes[1] == 0xD8;
        char name[64];
        std::snprintf(name, sizeof name, "page-%03u.%s", written, jpeg ? "jpg" : mode.extension);
        const std::string path = o.output + "/" + name;
        // A JPEG page states its own size; the driver keeps it as the page's image information.
        uint64_t pixels = sp.PixelNum;
        uint64_t lines = page.bytes.size() / sp.BytesPerLine;
        if (jpeg) {
            ImageInformation* info = nullptr;
            if (RZRequestImageInfo(0, &h, &info, 0) == 0 && info) {
                pixels = info->Width;
                lines = info->Height;
                RZMemFree(0, info);
            }
        }
        const bool ok = jpeg ? WriteRaw(path, page.bytes) : WritePnm(path, mode, sp.PixelNum, lines, page.bytes.data());
        if (!ok) {
            std::fprintf(stderr, "rzscan: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            result = -2023;
            break;
        }
        const double rate = seconds > 0 ? double(page.bytes.size()) / seconds : 0.0;
        std::printf("page %u: %s, %llux%llu pixels, %llu lines, %zu bytes, %.1f MB/s%s%s\n", written, path.c_str(),
                    static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(lines),
                    static_cast<unsigned long long>(lines),
                    page.bytes.size(), rate / 1e6, page.message ? ", warning: " : "",
                    page.message ? StatusText(page.message) : "");
        std::fflush(stdout);
        // The job is over once device calls stop answering "busy".
        if (RZDeviceStatus(0, &h) != kBusy) {
            // A job that ended with paper left goes on as a new job, unless enough pages came.
            if (o.pages != 0 && written >= o.pages) break;
            continue;
        }
    }
    RZStopJob(0, &h);
    RZTerminateDevice(0, &h);
    std::printf("%u page%s written to %s\n", written, written == 1 ? "" : "s", o.output.c_str());
    return result;
}
