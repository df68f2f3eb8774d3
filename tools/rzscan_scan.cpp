#include "rzscan_scan.h"

#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rzdrv.h"
#include "rzscan_devices.h"
#include "rzscan_page_file.h"

namespace {

constexpr uint32_t kBlockSize = 256 * 1024;
// Letter size in 1/300 inch.
constexpr uint32_t kPageWidth = 2550;
constexpr uint32_t kPageLength = 3300;

// Set by the signal handler, read by the driver's callback thread too: a lock-free atomic.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "usable in a signal handler");
void OnInterrupt(int) { g_interrupted.store(1); }
bool Interrupted() { return g_interrupted.load() != 0; }

// What the callback thread hands to the application's thread for one page.
struct PageState {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> bytes;
    int32_t status = 0;     // a failure code seen in the page's status records
    int32_t message = 0;    // a message (multiple feed, blank page, skew)
    bool done = false;
};

PageState* g_page = nullptr;

bool IsMessage(int32_t code) {
    return code == RZ_MSG_MULTI_FEED || code == RZ_MSG_BLANK_PAGE || code == RZ_MSG_SKEW;
}

int32_t OnBlock(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    PageState& p = *g_page;
    bool end = false;
    std::lock_guard<std::mutex> g(p.m);
    if (buffer && size != RZ_CALLBACK_ERROR_SIZE) p.bytes.insert(p.bytes.end(), buffer, buffer + size);
    for (int32_t e : status->lEvent) {
        if (e == RZ_EVENT_END_OF_PAGE || e == RZ_EVENT_END_OF_SCAN) end = true;
        else if (IsMessage(e)) p.message = e;
        else if (e < 0 && e != RZ_EVENT_END_OF_FILE) {
            p.status = e;
            end = true;
        }
    }
    if (size == RZ_CALLBACK_ERROR_SIZE && p.status == 0) {
        p.status = RZ_ERR_OTHER;
        end = true;
    }
    if (Interrupted()) {
        p.done = true;
        p.cv.notify_all();
        return RZ_CALLBACK_CANCEL;
    }
    if (!end) return RZ_CALLBACK_CONTINUE;
    p.done = true;
    p.cv.notify_all();
    return RZ_CALLBACK_STOP;
}

int Fail(const char* call, int32_t status) {
    std::fprintf(stderr, "rzscan: %s failed: %d (%s)\n", call, status, StatusText(status));
    return kExitScanFailed;
}

// Address of the chosen scanner (the first without --device-name).
int ChooseScanner(const ScanOptions& o, std::string* address) {
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    const int32_t r = RZGetDeviceList(0, &list, &count);
    if (r != 0) return Fail("RZGetDeviceList", r);
    int result = kExitNoScanner;
    for (DeviceListEntry* e = list ? list->pFirst : nullptr; e; e = e->pNext) {
        if (!e->pszAddress) continue;
        if (o.device.empty() || strcasecmp(o.device.c_str(), e->pszAddress) == 0) {
            *address = e->pszAddress;
            result = kExitOk;
            break;
        }
    }
    if (list) RZMemFree(0, list);
    if (result != kExitOk) {
        if (o.device.empty()) std::fprintf(stderr, "rzscan: no scanner found\n");
        else std::fprintf(stderr, "rzscan: no scanner at address %s (see --list-devices)\n", o.device.c_str());
    }
    return result;
}

// The resolution and mode against what the open scanner offers.
int CheckAgainstScanner(HDevice* h, const ScanOptions& o, const ModeRow& mode) {
    ScannerRanges r;
    const int32_t st = ReadScannerRanges(h, &r);
    if (st != 0) return Fail("RZGetDeviceAbility", st);
    if (o.resolution < r.minResolution || o.resolution > r.maxResolution) {
        std::fprintf(stderr, "rzscan: resolution %u dpi is outside the scanner's range %u to %u dpi\n", o.resolution,
                     r.minResolution, r.maxResolution);
        return kExitUsage;
    }
    if (!(r.formatAbility & mode.abilityBits)) {
        std::fprintf(stderr, "rzscan: the scanner does not offer mode %s\n", mode.name);
        return kExitUsage;
    }
    return kExitOk;
}

ScanParameter MakeParameters(const ScanOptions& o, const ModeRow& mode) {
    ScanParameter sp;
    std::memset(&sp, 0, sizeof sp);
    sp.version = 200;
    sp.Size = sizeof sp;
    sp.BaseRes = 300;
    sp.Length = kPageLength;
    sp.XRes = sp.YRes = uint16_t(o.resolution);
    // Whole bytes and the scanner's pixel multiples: a multiple of 8 pixels, and a window
    // exactly that wide, so no pixel is scanned only to be cut off.
    sp.PixelNum = (kPageWidth * o.resolution / 300) / 8 * 8;
    sp.Width = sp.PixelNum * 300 / o.resolution;
    sp.LineNum = int32_t(kPageLength * o.resolution / 300);
    sp.BitsPerPixel = mode.bits;
    sp.BytesPerLine = sp.PixelNum * mode.bits / 8;
    sp.ScanMode = mode.scanMode;
    sp.ScanMethod = o.duplex ? 4 : 1;
    sp.CtrlMode = 1;   // page mode: each sheet is fed when its page is asked for
    sp.JobPages = o.pages;
    return sp;
}

// Waits for the page's end (or Ctrl-C), showing its progress when asked.
void WaitForPage(PageState& page, const ScanOptions& o, uint32_t number, uint64_t expected) {
    std::unique_lock<std::mutex> g(page.m);
    int shown = -1;
    while (!page.done && !Interrupted()) {
        page.cv.wait_for(g, std::chrono::milliseconds(100));
        if (!o.progress || page.bytes.empty() || expected == 0) continue;
        const int percent = int(std::min<uint64_t>(100, page.bytes.size() * 100 / expected));
        if (percent / 10 == shown / 10 && shown >= 0) continue;
        shown = percent;
        std::fprintf(stderr, "Progress: page %u, %d%%\n", number, percent);
    }
}

// Writes one page; its size goes to *pixels and *lines.
bool SavePage(const ScanOptions& o, const ModeRow& mode, const ScanParameter& sp, uint32_t number,
              const std::vector<uint8_t>& bytes, std::string* path, uint64_t* pixels, uint64_t* lines,
              size_t* written) {
    std::string error;
    uint32_t w = 0, h = 0;
    size_t length = 0;
    char name[64];
    bool ok;
    if (JpegFacts(bytes, &w, &h, &length)) {
        // A JPEG page states its own size.
        std::snprintf(name, sizeof name, "page-%03u.jpg", number);
        *pixels = w;
        *lines = h;
        *written = length;
        ok = WritePageFile(o.output, name, "", bytes.data(), length, &error);
    } else {
        std::snprintf(name, sizeof name, "page-%03u.%s", number, mode.extension);
        *pixels = sp.PixelNum;
        *lines = bytes.size() / sp.BytesPerLine;
        *written = size_t(*lines * sp.BytesPerLine);
        std::string head = std::string(mode.magic) + "\n" + std::to_string(*pixels) + " " + std::to_string(*lines) + "\n";
        if (mode.bits != 1) head += "255\n";
        ok = WritePageFile(o.output, name, head, bytes.data(), *written, &error);
    }
    *path = o.output + "/" + name;
    if (!ok) std::fprintf(stderr, "rzscan: %s\n", error.c_str());
    return ok;
}

}  // namespace

void CatchInterrupt() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

const char* StatusText(int32_t status) {
    switch (status) {
    case RZ_OK: return "success";
    case RZ_ERR_LOCK_TIMEOUT: return "the scanner is locked by another program";
    case RZ_ERR_BUSY: return "the scanner is busy";
    case RZ_ERR_PARAMETER: return "a parameter is not supported by the scanner";
    case RZ_ERR_NO_MEMORY: return "out of memory";
    case RZ_ERR_READ_ABORTED: return "cancelled at the scanner";
    case RZ_ERR_PAPER_JAM: return "paper jam";
    case RZ_ERR_ADF_COVER_OPEN: return "cover open";
    case RZ_ERR_NO_PAPER: return "no paper in the feeder";
    case RZ_ERR_NO_DEVICE: return "no such scanner";
    case RZ_ERR_SYSTEM: return "system error (the scanner may have been disconnected)";
    case RZ_MSG_SKEW: return "skewed sheet";
    case RZ_MSG_BLANK_PAGE: return "blank page";
    case RZ_MSG_MULTI_FEED: return "multiple feed";
    default: return "scanner or driver error";
    }
}

int ScanPages(const ScanOptions& o) {
    const ModeRow& mode = *FindMode(o.mode);
    std::string address;
    if (int r = ChooseScanner(o, &address)) return r;
    HDevice h = 0;
    int32_t r = RZInitializeDevice(0, address.c_str(), &h);
    if (r != 0) return Fail("RZInitializeDevice", r);
    int result = CheckAgainstScanner(&h, o, mode);
    if (result != kExitOk) {
        RZTerminateDevice(0, &h);
        return result;
    }
    std::printf("Scanner %s: %s, %u dpi, %s\n", address.c_str(), mode.name, o.resolution,
                o.duplex ? "duplex" : "simplex");
    ScanParameter sp = MakeParameters(o, mode);
    const uint64_t pageBytes = uint64_t(sp.BytesPerLine) * uint64_t(sp.LineNum);

    uint32_t written = 0;
    if ((r = RZStartJob(0, &h, 0, 0)) != 0) result = Fail("RZStartJob", r);
    if (result == kExitOk && (r = RZSetParameter(0, &h, &sp)) != 0) result = Fail("RZSetParameter", r);
    while (result == kExitOk && !Interrupted() && (o.pages == 0 || written < o.pages)) {
        PageState page;
        g_page = &page;
        const auto start = std::chrono::steady_clock::now();
        r = RZStartScan(0, &h, OnBlock, kBlockSize);
        if (r == RZ_ERR_NO_PAPER && written > 0) break;   // the feeder ran empty
        if (r != 0) {
            result = Fail("RZStartScan", r);
            break;
        }
        WaitForPage(page, o, written + 1, pageBytes);
        // Ctrl-C cancels the job; the page in progress is dropped.
        const int32_t stop = RZStopScan(0, &h, Interrupted() ? 1 : 0);
        if (Interrupted()) break;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (page.status != 0) {
            result = Fail("scanning", page.status);
            break;
        }
        if (stop != 0 && !IsMessage(stop)) {
            result = Fail("RZStopScan", stop);
            break;
        }
        std::string path;
        uint64_t pixels = 0, lines = 0;
        size_t bytes = 0;
        if (!SavePage(o, mode, sp, written + 1, page.bytes, &path, &pixels, &lines, &bytes)) {
            result = kExitOutput;
            break;
        }
        ++written;
        const double rate = seconds > 0 ? double(page.bytes.size()) / seconds : 0.0;
        std::printf("page %u: %s, %llux%llu pixels, %zu bytes, %.1f MB/s%s%s\n", written, path.c_str(),
                    static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(lines), bytes,
                    rate / 1e6, page.message ? ", warning: " : "", page.message ? StatusText(page.message) : "");
        std::fflush(stdout);
        // The job is over once device calls stop answering "busy"; with paper left, a new
        // job follows unless enough pages came.
        if (RZDeviceStatus(0, &h) != RZ_ERR_BUSY && o.pages != 0 && written >= o.pages) break;
    }
    g_page = nullptr;
    RZStopJob(0, &h);
    RZTerminateDevice(0, &h);
    if (Interrupted()) {
        std::fprintf(stderr, "rzscan: interrupted: the job was cancelled\n");
        result = kExitInterrupted;
    }
    std::printf("%u page%s written to %s\n", written, written == 1 ? "" : "s", o.output.c_str());
    return result;
}
