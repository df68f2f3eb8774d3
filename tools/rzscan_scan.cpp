#include "rzscan_scan.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rzdrv.h"
#include "rzscan_batch.h"
#include "rzscan_devices.h"
#include "rzscan_interrupt.h"
#include "rzscan_output.h"
#include "rzscan_page_file.h"
#include "rzscan_scan_area.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlockSize = 1024 * 1024;

// What the callback thread and the application's thread share for one page. The
// callback thread alone writes the file; the other reads the byte count for progress.
struct PageState {
    PageFile* file = nullptr;
    std::atomic<uint64_t> bytes{0};
    // When the last block came (or the page started), for "the scanner has sent nothing".
    std::atomic<Clock::rep> lastBlock{Clock::now().time_since_epoch().count()};
    std::mutex m;
    std::condition_variable cv;
    int32_t status = 0;      // a failure code seen in the page's status records
    std::vector<int32_t> messages;  // the page's messages (multiple feed, blank page, skew), each once
    std::string writeError;  // the page file could not be written
    bool done = false;
    bool whole = false;      // the page ended and every byte of it is in its file
};

PageState* g_page = nullptr;

bool IsMessage(int32_t code) {
    return code == RZ_MSG_MULTI_FEED || code == RZ_MSG_BLANK_PAGE || code == RZ_MSG_SKEW ||
           code == RZ_MSG_IMAGE_DAMAGED;
}

// Each block goes into the page's file as it arrives: no page is held in memory. After a
// signal nothing more is written, and the page is cancelled.
int32_t OnBlock(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    PageState& p = *g_page;
    const bool stopping = Interrupted();
    std::string error;
    bool writeFailed = false;
    if (buffer && size != RZ_CALLBACK_ERROR_SIZE && size > 0 && p.writeError.empty() && !stopping) {
        if (p.file->Append(buffer, size, &error)) {
            p.bytes.fetch_add(size);
            p.lastBlock.store(Clock::now().time_since_epoch().count());
        } else {
            writeFailed = true;
        }
    }
    bool end = writeFailed, pageEnd = false;
    std::lock_guard<std::mutex> g(p.m);
    if (writeFailed) p.writeError = error;
    // The error form ends the page with its status first, whatever code that is (a skew the
    // job takes as an error reads like the skew message).
    if (size == RZ_CALLBACK_ERROR_SIZE) {
        p.status = status->lEvent[0] != 0 ? status->lEvent[0] : RZ_ERR_OTHER;
        end = true;
    } else {
        for (int32_t e : status->lEvent) {
            if (e == RZ_EVENT_END_OF_PAGE || e == RZ_EVENT_END_OF_SCAN) end = pageEnd = true;
            else if (IsMessage(e) && std::find(p.messages.begin(), p.messages.end(), e) == p.messages.end())
                p.messages.push_back(e);
            else if (e < 0 && e != RZ_EVENT_END_OF_FILE) {
                p.status = e;
                end = true;
            }
        }
    }
    if (stopping) {
        p.done = true;
        p.cv.notify_all();
        return RZ_CALLBACK_CANCEL;
    }
    if (!end) return RZ_CALLBACK_CONTINUE;
    p.whole = pageEnd && p.status == 0 && p.writeError.empty();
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

// The settings against what the open scanner offers, and the record.
int CheckAgainstScanner(HDevice* h, const ScanOptions& o, const ModeRow& mode, ScanParameter* sp) {
    ScannerRanges r;
    const int32_t st = ReadScannerRanges(h, &r);
    if (st != 0) return Fail("RZGetDeviceAbility", st);
    std::string error;
    if (!MakeScanParameter(o, mode, r, sp, &error)) {
        std::fprintf(stderr, "rzscan: %s\n", error.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

// Waits for the page's end (or Ctrl-C), showing its progress when asked.
void WaitForPage(PageState& page, const ScanOptions& o, uint32_t number, uint64_t expected) {
    std::unique_lock<std::mutex> g(page.m);
    int shown = -1;
    while (!page.done && !Interrupted()) {
        page.cv.wait_for(g, std::chrono::milliseconds(100));
        const uint64_t bytes = page.bytes.load();
        if (!o.progress || bytes == 0 || expected == 0) continue;
        const int percent = int(std::min<uint64_t>(100, bytes * 100 / expected));
        if (percent / 10 == shown / 10 && shown >= 0) continue;
        shown = percent;
        std::fprintf(stderr, "Progress: page %u, %d%%\n", number, percent);
    }
}

// With --overwrite, once the first page of this run has its name: an earlier run's pages
// go, so the folder holds this run's batch only. `page` is the first page's name, which now
// holds this run's page. False when a file of the pattern may have stayed: *stayed names
// each one that could not be removed (none when the folder could not be listed), and
// standard error says why. This run's page stays whatever happens here.
bool RemoveEarlierPages(const ScanOptions& o, const BatchPattern& pattern, const std::string& page,
                        std::vector<std::string>* stayed) {
    std::vector<std::string> names;
    std::string error;
    if (!BatchFilesIn(o.output, pattern, &names, &error)) {
        std::fprintf(stderr, "rzscan: %s\n", error.c_str());
        return false;
    }
    size_t removed = 0;
    for (const std::string& n : names) {
        if (n == page) continue;
        const std::string path = o.output + "/" + n;
        if (::unlink(path.c_str()) == 0) {
            ++removed;
            continue;
        }
        std::fprintf(stderr, "rzscan: cannot remove %s of an earlier run: %s\n", path.c_str(), std::strerror(errno));
        stayed->push_back(path);
    }
    if (removed > 0)
        Say("%zu file%s of an earlier run removed from %s\n", removed, removed == 1 ? "" : "s",
                    o.output.c_str());
    return stayed->empty();
}

}  // namespace

const char* StatusText(int32_t status) {
    switch (status) {
    case RZ_OK: return "success";
    case RZ_ERR_LOCK_TIMEOUT: return "the scanner is locked by another program";
    case RZ_ERR_BUSY: return "the scanner is busy";
    case RZ_ERR_PARAMETER: return "a parameter is not supported by the scanner";
    case RZ_ERR_NO_MEMORY: return "out of memory";
    case RZ_ERR_READ_ABORTED: return "read aborted, or pages of fed sheets dropped";
    case RZ_ERR_PAPER_JAM: return "paper jam";
    case RZ_ERR_ADF_COVER_OPEN: return "cover open";
    case RZ_ERR_NO_PAPER: return "no paper in the feeder";
    case RZ_ERR_NO_DEVICE: return "no such scanner";
    case RZ_ERR_SYSTEM: return "system error (the scanner may have been disconnected)";
    case RZ_MSG_SKEW: return "skewed sheet";
    case RZ_MSG_BLANK_PAGE: return "blank page";
    case RZ_MSG_MULTI_FEED: return "multiple feed";
    case RZ_MSG_IMAGE_DAMAGED: return "damaged image data, missing lines filled in";
    default: return "scanner or driver error";
    }
}

namespace {
// No pages of an earlier run in the folder, unless they are to be replaced. A folder of a
// page's name is called one.
int CheckEarlierRun(const ScanOptions& o, std::string* error) {
    if (o.overwrite) return kExitOk;
    std::vector<std::string> names;
    if (!BatchFilesIn(o.output, ParseBatchPattern(o.batch), &names, error)) return kExitOutput;
    size_t folders = 0;
    for (const std::string& n : names) {
        struct stat st;
        if (::lstat((o.output + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ++folders;
    }
    const size_t files = names.size() - folders;
    if (names.empty()) return kExitOk;
    std::string what;
    if (files > 0) what = std::to_string(files) + " page file" + (files == 1 ? "" : "s");
    if (files > 0 && folders > 0) what += " and ";
    if (folders > 0) what += std::to_string(folders) + " folder" + (folders == 1 ? "" : "s") + " named as pages";
    *error = "the output folder " + o.output + " already holds " + what + " of the pattern " + o.batch + " (" +
             names.front() + (names.size() > 1 ? ", ..." : "") + "); " +
             (folders > 0 ? "pages of two runs are never mixed, and no run removes a folder: move it away, or give "
                            "another folder or --batch pattern"
                          : "pages of two runs are never mixed: give --overwrite to replace them, or another folder "
                            "or --batch pattern");
    return kExitOutput;
}

// Made once the scanner took the settings, so a refused run leaves no folder behind.
int MakeOutput(const ScanOptions& o) {
    std::string error;
    int code = kExitOk;
    if (!MakeOutputFolder(o.output, &error)) code = kExitOutput;
    else code = CheckEarlierRun(o, &error);
    if (code != kExitOk) std::fprintf(stderr, "rzscan: %s\n", error.c_str());
    return code;
}
}  // namespace

int CheckOutput(const ScanOptions& o, std::string* error) {
    int code = kExitOk;
    if (!CheckOutputFolder(o.output, error, &code)) return code;
    struct stat st;
    if (::stat(o.output.c_str(), &st) != 0) return kExitOk;   // made later: it holds nothing
    return CheckEarlierRun(o, error);
}

namespace {
// One run across its pages.
struct Run {
    const ScanOptions& o;
    const ModeRow& mode;
    const BatchPattern pattern;
    HDevice h = 0;
    ScanParameter sp{};
    uint64_t pageBytes = 0;
    uint32_t written = 0;   // changed only with the cleanup held: the cleanup prints it
};

// What stopping page `number` waits for, said when it takes long after a signal.
std::string StopText(const PageState& page, uint32_t number, bool cancel) {
    std::string text = std::string("the driver to ") + (cancel ? "cancel" : "end") + " page " + std::to_string(number);
    const auto idle = Clock::now() - Clock::time_point(Clock::duration(page.lastBlock.load()));
    const long long tenths = std::chrono::duration_cast<std::chrono::milliseconds>(idle).count() / 100;
    if (tenths >= 10)
        text += " (the scanner has sent nothing for " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                " s)";
    return text;
}

// The line of the page just written.
void PrintPageLine(const Run& run, const PageFile& file, const PageState& page, bool named, uint64_t lines,
                   double seconds) {
    const uint64_t bytes = lines * run.sp.BytesPerLine;
    const double rate = seconds > 0 ? double(page.bytes.load()) / seconds : 0.0;
    std::string warnings;
    for (int32_t m : page.messages) warnings += std::string(", warning: ") + StatusText(m);
    Say("page %u: %s, %ux%llu pixels, %llu bytes, %.1f MB/s%s\n", run.written,
        named ? file.Path().c_str() : file.KeptPath().c_str(), run.sp.PixelNum, static_cast<unsigned long long>(lines),
        static_cast<unsigned long long>(bytes), rate / 1e6, warnings.c_str());
}

// Scans the next page into its file and keeps it. False when the scan ends here: *result
// says why (it stays as it was when the feeder ran empty or a signal came).
bool ScanOnePage(Run& run, int* result) {
    const ScanOptions& o = run.o;
    const uint32_t number = run.written + 1;
    std::string error;
    PageFile file;
    if (!file.Create(o.output, BatchFileName(run.pattern, number, run.mode.extension), run.mode.magic,
                     run.mode.bits != 1, run.sp.PixelNum, uint32_t(run.sp.LineNum), &error)) {
        std::fprintf(stderr, "rzscan: %s\n", error.c_str());
        *result = kExitOutput;
        return false;
    }
    // Only the name: the callback thread may still be writing the file.
    SetInterruptCleanup([temp = file.TempPath(), &run] {
        ::unlink(temp.c_str());
        Say("%u page%s written to %s\n", run.written, run.written == 1 ? "" : "s", run.o.output.c_str());
    });
    PageState page;
    page.file = &file;
    g_page = &page;
    const auto start = Clock::now();
    // The first page starts the job, which takes the device lock; later pages are the
    // job's own.
    const int32_t r = DriverCall([&] { return RZStartScan(0, &run.h, OnBlock, kBlockSize); },
                                 number == 1 ? CallKind::MayWaitForLock : CallKind::InJob,
                                 "the driver to start page " + std::to_string(number));
    if (r == RZ_ERR_NO_PAPER && number > 1 && !Interrupted()) return false;   // the feeder ran empty
    if (r != 0) {
        if (!Interrupted()) *result = Fail("RZStartScan", r);
        return false;
    }
    WaitForPage(page, o, number, run.pageBytes);
    // A signal cancels the job; the page in progress goes, unless it had come whole.
    const bool cancel = Interrupted();
    int32_t stop = DriverCall([&] { return RZStopScan(0, &run.h, cancel ? 1 : 0); }, CallKind::InJob,
                              StopText(page, number, cancel));
    if (Interrupted()) {
        if (!page.whole) return false;
        stop = 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (page.status != 0) {
        *result = Fail("scanning", page.status);
        return false;
    }
    if (!page.writeError.empty()) {
        std::fprintf(stderr, "rzscan: %s\n", page.writeError.c_str());
        *result = kExitOutput;
        return false;
    }
    // A page that arrived whole stays even when the job's end (asked for by --pages) dropped
    // pages of sheets the scanner fed after it, the back of the last sheet say: the scan
    // ends there and says so.
    const bool droppedAfter = stop == RZ_ERR_READ_ABORTED && page.done && page.status == 0;
    if (stop != 0 && !IsMessage(stop) && !droppedAfter) {
        *result = Fail("RZStopScan", stop);
        return false;
    }
    uint64_t lines = 0;
    bool named = false;
    WithCleanupHeld([&] {
        named = file.Finish(run.sp.BytesPerLine, o.overwrite, &lines, &error);
        // A page kept under its temporary name is still this run's page: it is counted.
        if (named || !file.KeptPath().empty()) ++run.written;
        SetInterruptCleanup(nullptr);
    });
    if (!named) {
        std::fprintf(stderr, "rzscan: %s\n", error.c_str());
        *result = kExitOutput;
        if (file.KeptPath().empty()) return false;
    }
    // Pages of two runs never mix: a file of the earlier run that stayed ends the scan
    // here, before another sheet is fed.
    std::vector<std::string> stayed;
    const bool cleared =
        !(named && o.overwrite && run.written == 1) ||
        RemoveEarlierPages(o, run.pattern, file.Path().substr(file.Path().rfind('/') + 1), &stayed);
    PrintPageLine(run, file, page, named, lines, seconds);
    if (droppedAfter) {
        std::fprintf(stderr, "rzscan: the scanner fed pages after page %u that the driver dropped: %d (%s)\n",
                     run.written, stop, StatusText(stop));
        *result = kExitScanFailed;
        return false;
    }
    if (!named) return false;
    if (!cleared) {
        const std::string what = stayed.empty() ? "files of an earlier run may remain in " + o.output
                                                : stayed.front() + (stayed.size() > 1 ? " and others" : "") +
                                                      " of an earlier run stayed";
        std::fprintf(stderr, "rzscan: %s; page 1 is kept, and the scan stops here: pages of two runs are never mixed\n",
                     what.c_str());
        *result = kExitOutput;
        return false;
    }
    return true;
}
}  // namespace

int ScanPages(const ScanOptions& o) {
    Run run{o, *FindMode(o.mode), ParseBatchPattern(o.batch)};
    std::string address;
    if (int r = ChooseScanner(o, &address)) return r;
    HDevice& h = run.h;
    int32_t r = DriverCall([&] { return RZInitializeDevice(0, address.c_str(), &h); }, CallKind::MayWaitForLock,
                           "the driver to open the scanner");
    if (Interrupted()) {
        if (r == 0) DriverCall([&] { return RZTerminateDevice(0, &h); }, CallKind::InJob, "the driver to close the scanner");
        std::fprintf(stderr, "rzscan: %s before the scan began\n", InterruptText());
        return InterruptExitCode();
    }
    if (r != 0) return Fail("RZInitializeDevice", r);
    ScanParameter& sp = run.sp;
    int result = CheckAgainstScanner(&h, o, run.mode, &sp);
    if (result == kExitOk) result = MakeOutput(o);
    if (result != kExitOk) {
        DriverCall([&] { return RZTerminateDevice(0, &h); });
        return result;
    }
    Say("Scanner %s: %s, %u dpi, %s, area %.1f x %.1f mm at %.1f, %.1f mm (%u x %d pixels)\n", address.c_str(),
        run.mode.name, o.resolution, SourceName(o.source), sp.Width * 25.4 / 300, sp.Length * 25.4 / 300,
        sp.Left * 25.4 / 300, sp.Top * 25.4 / 300, sp.PixelNum, sp.LineNum);
    run.pageBytes = uint64_t(sp.BytesPerLine) * uint64_t(sp.LineNum);

    if ((r = DriverCall([&] { return RZStartJob(0, &h, 0, 0); })) != 0) result = Fail("RZStartJob", r);
    if (result == kExitOk && (r = DriverCall([&] { return RZSetParameter(0, &h, &sp); })) != 0)
        result = Fail("RZSetParameter", r);
    while (result == kExitOk && !Interrupted() && (o.pages == 0 || run.written < o.pages))
        if (!ScanOnePage(run, &result)) break;
    SetInterruptCleanup(nullptr);
    g_page = nullptr;
    // A job that ended early (a failure above) may still drop pages of sheets it had fed.
    const int32_t stopped = DriverCall([&] { return RZStopJob(0, &h); }, CallKind::MayWaitForLock,
                                       "the driver to end the job");
    const uint32_t written = run.written;
    if (stopped == RZ_ERR_READ_ABORTED && !Interrupted()) {
        std::fprintf(stderr, "rzscan: the scanner fed pages after page %u that the driver dropped: %d (%s)\n",
                     written, stopped, StatusText(stopped));
        if (result == kExitOk) result = kExitScanFailed;
    }
    DriverCall([&] { return RZTerminateDevice(0, &h); }, CallKind::MayWaitForLock, "the driver to close the scanner");
    if (Interrupted()) {
        std::fprintf(stderr, "rzscan: %s: the job was cancelled\n", InterruptText());
        result = InterruptExitCode();
    } else if (result == kExitOk && o.pages != 0 && written < o.pages) {
        std::fprintf(stderr, "rzscan: %u of the %u pages asked for were scanned: the %s ran out of paper\n", written,
                     o.pages, o.source == Source::Flatbed ? "flatbed" : "feeder");
    }
    Say("%u page%s written to %s\n", written, written == 1 ? "" : "s", o.output.c_str());
    return result;
}
