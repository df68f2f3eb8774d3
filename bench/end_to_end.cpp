// Raw scans through the shared library as an application runs them: a job of 20 pages of
// A4 at 300 dpi (2544 pixels), gray and colour, simplex and duplex, from the virtual
// scanner to the application's callback. Reference: memcpy of the same bytes in the same
// blocks into a page-sized destination; counter ratio_to_memcpy = memcpy time / scan time.
//
// BM_JobFromFirstStartScan times jobs as an application does, from the first RZStartScan
// (1 page, and 20 pages; cold = the device opened afresh before each job);
// BM_OnePageAgainstHundred sets a 1-page job against the time per page of a 100-page job.
// BM_DefaultRoad: the scanner's JPEG decoded by the driver, against libjpeg-turbo decoding
// the same page, in time and in the driver's processor time.
//
// BM_PeakMemory600DuplexColour runs 10 duplex colour sheets at 600 dpi in a fresh process
// (this program with --peak-memory), raw and on the default road, and reports its peak
// resident size and the bound of two raw pages + 32 MiB.
//
// BM_FourProcesses runs the same job in one process alone, then in four processes at once,
// each with its own virtual scanner (this program with --job-child); counter scaling = the
// four processes' bytes per second together / one process's bytes per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "cpu_clock.h"
#include "memcpy_reference.h"
#include "rzdrv.h"
#include "sim/generated_page.h"
#include "sim/jpeg_page_stream.h"
#include "sim/scanner_set.h"

namespace {
constexpr uint32_t kBlock = 256 * 1024;  // the example application's block size
constexpr uint32_t kPages = 20;
constexpr int32_t kEndOfPage = -2022, kEndOfScan = -2045;

struct Page {
    std::mutex m;
    std::condition_variable cv;
    uint64_t bytes = 0;
    int first = -1;  // first sample, to tell the page apart
    bool done = false, failed = false;
};
Page* g_page = nullptr;

int32_t OnBlock(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    Page& p = *g_page;
    bool end = false, failed = size == RZ_CALLBACK_ERROR_SIZE;
    if (!failed && buffer) {
        if (p.first < 0 && size) p.first = buffer[0];
        p.bytes += size;
    }
    for (int32_t e : status->lEvent) {
        if (e == kEndOfPage || e == kEndOfScan) end = true;
        else if (e < 0 && e != -3101 && e != -2039) failed = true;
    }
    if (!end && !failed) return RZ_CALLBACK_CONTINUE;
    std::lock_guard<std::mutex> g(p.m);
    p.failed = failed;
    p.done = true;
    p.cv.notify_all();
    return RZ_CALLBACK_STOP;
}

// The process's one virtual scanner and driver, set up as the end-to-end tests do.
struct Rig {
    std::string dir;
    HDevice h = 0;
    std::shared_ptr<sim::VirtualScanner> vs;
    bool ok = false;

    Rig() {
        char tmpl[] = "/tmp/rzdrv-e2e-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/scanners.txt") << "count = 1\nserial = BENCH\nsheets = 0\n";
        SetRoad(true);
        setenv("RZDRV_VIRTUAL_SCANNERS", (dir + "/scanners.txt").c_str(), 1);
        setenv("RZDRV_REGISTRY", (dir + "/registry.reg").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        std::string why;
        if (!sim::ScannerSet::Instance().LoadFromEnvironment(&why) || RZInitializeDriver(1) != 0) return;
        DeviceListHead* list = nullptr;
        uint32_t count = 0;
        if (RZGetDeviceList(0, &list, &count) != 0 || count == 0) return;
        const int32_t r = RZInitializeDevice(0, list->pFirst->pszAddress, &h);
        RZMemFree(0, list);
        vs = sim::ScannerSet::Instance().All().at(0);
        ok = r == 0;
    }
    ~Rig() {
        if (ok) RZTerminateDevice(0, &h);
        RZTerminateDriver();
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Raw pages (the scanner sends the lines as they are), or the default road: the scanner
    // sends colour and gray as JPEG and the driver decodes it. Read afresh at each job.
    void SetRoad(bool raw) {
        std::ofstream(dir + "/registry.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
               "\"SAVEPATH\"=\"" + dir + "\"\r\n"
            << (raw ? "\"LLDScanRealRaw\"=dword:00000001\r\n" : "");
        lossy = !raw;
    }
    // JPEG pages: samples come back near, not equal (and far at the pattern's wrap from
    // 255 to 0), so only their size and status are checked.
    bool lossy = false;

    // The device closed and opened again: its next job starts as the first after opening.
    bool Reopen() {
        DeviceListHead* list = nullptr;
        uint32_t count = 0;
        if (RZTerminateDevice(0, &h) != 0 || RZGetDeviceList(0, &list, &count) != 0 || count == 0) return ok = false;
        const int32_t r = RZInitializeDevice(0, list->pFirst->pszAddress, &h);
        RZMemFree(0, list);
        return ok = r == 0;
    }

    // One job of `pages` pages (duplex: pages / 2 sheets); false on a short or wrong page.
    // `fromStart`: seconds from the first RZStartScan to the last page's RZStopScan.
    bool Job(uint32_t mode, bool duplex, uint32_t dpi, uint32_t pages, uint64_t* bytes, double* fromStart = nullptr) {
        const uint32_t channels = mode == 4 ? 3 : 1;
        const uint32_t pixels = 2544 * dpi / 300, lines = 3508 * dpi / 300;
        const uint32_t sheets = duplex ? pages / 2 : pages;
        vs->LoadPaper(sheets);
        const uint32_t firstSheet = vs->SheetsFed();
        ScanParameter sp;
        std::memset(&sp, 0, sizeof sp);
        sp.version = 200;
        sp.Size = sizeof sp;
        sp.BaseRes = 300;
        sp.Width = pixels * 300 / dpi;
        sp.Length = lines * 300 / dpi;
        sp.XRes = sp.YRes = uint16_t(dpi);
        sp.PixelNum = pixels;
        sp.LineNum = int32_t(lines);
        sp.BitsPerPixel = 8 * channels;
        sp.BytesPerLine = pixels * channels;
        sp.ScanMode = mode;
        sp.ScanMethod = duplex ? 4 : 1;
        const uint64_t pageBytes = uint64_t(sp.BytesPerLine) * lines;
        bool good = RZStartJob(0, &h, 0, 0) == 0 && RZSetParameter(0, &h, &sp) == 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t n = 0; good && n < pages; ++n) {
            Page page;
            g_page = &page;
            if (RZStartScan(0, &h, OnBlock, kBlock) != 0) {
                good = false;
                break;
            }
            {
                std::unique_lock<std::mutex> g(page.m);
                page.cv.wait(g, [&] { return page.done; });
            }
            const int want = sim::GeneratedSample(firstSheet + (duplex ? n / 2 : n), duplex ? n % 2 : 0, 0, 0, 0);
            good = RZStopScan(0, &h, 0) == 0 && !page.failed && page.bytes == pageBytes &&
                   (lossy ? page.first >= 0 : page.first == want);
            *bytes += page.bytes;
        }
        if (fromStart) *fromStart = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        g_page = nullptr;
        RZStopJob(0, &h);
        return good;
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_RawJob(benchmark::State& state) {
    const uint32_t mode = uint32_t(state.range(0));
    const bool duplex = state.range(1) != 0;
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no driver or virtual scanner");
        return;
    }
    benchref::MemcpyReference ref(size_t(2544) * 3508 * (mode == 4 ? 3 : 1));
    double scan = 0, copy = 0;
    uint64_t total = 0;
    for (auto _ : state) {
        uint64_t bytes = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const bool good = rig.Job(mode, duplex, 300, kPages, &bytes);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        if (!good) {
            state.SkipWithError("job failed or a page was wrong");
            return;
        }
        scan += s;
        copy += ref.Seconds(bytes, kBlock);
        total += bytes;
    }
    state.SetBytesProcessed(int64_t(total));
    benchref::ReportRatio(state, scan, copy);
}
BENCHMARK(BM_RawJob)
    ->ArgNames({"mode", "duplex"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// As an application times a job: from its first RZStartScan to the last page's
// RZStopScan, so the job's set-up counts. `pages` pages (a duplex job of one page scans
// one sheet: two pages); cold = the device opened afresh before each job (outside the time).
void BM_JobFromFirstStartScan(benchmark::State& state) {
    const uint32_t mode = uint32_t(state.range(0));
    const bool duplex = state.range(1) != 0;
    const uint32_t pages = std::max<uint32_t>(uint32_t(state.range(2)), duplex ? 2 : 1);
    const bool cold = state.range(3) != 0;
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no driver or virtual scanner");
        return;
    }
    benchref::MemcpyReference ref(size_t(2544) * 3508 * (mode == 4 ? 3 : 1));
    double scan = 0, copy = 0;
    uint64_t total = 0;
    for (auto _ : state) {
        uint64_t bytes = 0;
        double s = 0;
        if (cold && !rig.Reopen()) {
            state.SkipWithError("the device did not open again");
            return;
        }
        if (!rig.Job(mode, duplex, 300, pages, &bytes, &s)) {
            state.SkipWithError("job failed or a page was wrong");
            return;
        }
        state.SetIterationTime(s);
        scan += s;
        copy += ref.Seconds(bytes, kBlock);
        total += bytes;
    }
    state.SetBytesProcessed(int64_t(total));
    state.counters["ms_per_page"] = 1000 * scan / double(state.iterations()) / pages;
    benchref::ReportRatio(state, scan, copy);
}
BENCHMARK(BM_JobFromFirstStartScan)
    ->ArgNames({"mode", "duplex", "pages", "cold"})
    ->Args({4, 0, 1, 0})
    ->Args({4, 0, 1, 1})
    ->Args({4, 1, 2, 0})
    ->Args({2, 0, 1, 0})
    ->Args({2, 1, 2, 0})
    ->Args({4, 0, 20, 0})
    ->Args({4, 1, 20, 0})
    ->Args({2, 0, 20, 0})
    ->Args({2, 1, 20, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// What the first page of a job costs beyond the others: a 1-page job against the time per
// page of a 100-page job, both timed from the first RZStartScan, in one run; counter
// first_over_per_page = 1-page job / (100-page job / 100). cold = the device opened afresh
// before the 1-page job (counter close_and_open_ms: that close and open, outside the time).
void BM_OnePageAgainstHundred(benchmark::State& state) {
    const uint32_t mode = uint32_t(state.range(0));
    const bool cold = state.range(1) != 0;
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no driver or virtual scanner");
        return;
    }
    double one = 0, hundred = 0, open = 0;
    long faults = 0;
    for (auto _ : state) {
        uint64_t b1 = 0, b100 = 0;
        double s1 = 0, s100 = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (cold && !rig.Reopen()) {
            state.SkipWithError("the device did not open again");
            return;
        }
        open += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Page faults of the 1-page job, the process's (the virtual scanner's among them).
        struct rusage r0, r1;
        getrusage(RUSAGE_SELF, &r0);
        const bool j1 = rig.Job(mode, false, 300, 1, &b1, &s1);
        getrusage(RUSAGE_SELF, &r1);
        faults += r1.ru_minflt - r0.ru_minflt;
        if (!j1 || !rig.Job(mode, false, 300, 100, &b100, &s100)) {
            state.SkipWithError("job failed or a page was wrong");
            return;
        }
        state.SetIterationTime(s1 + s100);
        one += s1;
        hundred += s100;
    }
    const double it = double(state.iterations());
    state.counters["one_page_ms"] = 1000 * one / it;
    state.counters["per_page_of_100_ms"] = 1000 * hundred / it / 100;
    state.counters["first_over_per_page"] = one / (hundred / 100);
    state.counters["one_page_faults"] = double(faults) / it;
    if (cold) state.counters["close_and_open_ms"] = 1000 * open / it;
}
BENCHMARK(BM_OnePageAgainstHundred)
    ->ArgNames({"mode", "cold"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({2, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// libjpeg-turbo decoding a whole JPEG page from memory into a page buffer: seconds, and the
// processor seconds of this one thread in *cpu.
double TurboDecodeSeconds(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* out, double* cpu) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = benchref::ThreadCpuSeconds();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpg.data(), static_cast<unsigned long>(jpg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    out->resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out->data());
    *cpu = benchref::ThreadCpuSeconds() - c0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor seconds of the process's threads named `name`, now (nanosecond run times from
// /proc; the threads must live across the interval measured).
double ThreadsCpuSeconds(const char* name) {
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    while (const dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        unsigned long long ns = 0;
        if (comm == name && (std::ifstream(dir + "/schedstat") >> ns)) total += double(ns) * 1e-9;
    }
    closedir(tasks);
    return total;
}

// The driver's processor time over an interval, all its threads, those that end within it
// too. The virtual scanner runs in this process: its encoder threads (named
// sim::kEncoderThreadName, alive for the scanner's life) and the stripes that a driver thread
// reading a page still unencoded encodes itself (sim::ReaderEncodeCpuSeconds) are taken out
// of the process's processor time. What stays is the driver's and the application's (this
// program's callback, which counts bytes); the scanner's copy of its bytes into the driver's
// transfer buffer stays in, as a real transfer costs the host too.
struct DriverCpu {
    double at = Now();
    double Seconds() const { return Now() - at; }
    static double Now() {
        return benchref::ProcessCpuSeconds() - ThreadsCpuSeconds(sim::kEncoderThreadName) -
               sim::ReaderEncodeCpuSeconds();
    }
};

// The default road: the scanner sends colour (gray) as JPEG, the driver decodes it and the
// application gets raw lines. 20 pages timed from the first RZStartScan. Reference in the
// same run: libjpeg-turbo decoding each JPEG page the job decoded (the scanner's window and
// the tables the driver sent, encoded as the scanner does) on one thread, best of three each:
// the generated pattern shifts from sheet to sheet and side to side, and a page's decode
// costs up to a tenth more or less than another's, so no one page stands for the job. Counters
// time_ratio_to_turbo_decode = the driver's time per page / that decode's time, and
// cpu_ratio_to_turbo_decode = the driver's processor time per page (DriverCpu) / that
// decode's processor time (both processor times, so a loaded machine that stretches the
// decode's wall time does not flatter the driver).
void BM_DefaultRoad(benchmark::State& state) {
    const uint32_t mode = uint32_t(state.range(0));
    const bool duplex = state.range(1) != 0;
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no driver or virtual scanner");
        return;
    }
    rig.SetRoad(false);
    double scan = 0, decode = 0, decodeCpu = 0, cpu = 0;
    uint64_t total = 0;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        uint64_t bytes = 0;
        double s = 0;
        const uint32_t sheet = rig.vs->SheetsFed();
        const DriverCpu jobCpu;
        if (!rig.Job(mode, duplex, 300, kPages, &bytes, &s)) {
            state.SkipWithError("job failed or a page was wrong");
            break;
        }
        cpu += jobCpu.Seconds();
        state.SetIterationTime(s);
        scan += s;
        total += bytes;
        const sim::ScanWindow w = rig.vs->Window();
        const sim::JpegTables tables = rig.vs->SentJpegTables();
        const uint32_t components = mode == 4 ? 3 : 1;
        bool encoded = true;
        for (uint32_t n = 0; n < kPages; ++n) {
            // The job's page n: the sheets in feed order, front then rear when duplex.
            std::vector<uint8_t> jpg;
            encoded = sim::EncodeJpeg(sim::GeneratedPage(sheet + (duplex ? n / 2 : n), duplex ? n % 2 : 0, w.lineNum),
                                      w.pixelNum, w.lineNum, components, w.subFormat, tables, &jpg);
            if (!encoded) break;
            double best = 1e9, bestCpu = 1e9;
            for (int k = 0; k < 3; ++k) {
                double c = 0;
                best = std::min(best, TurboDecodeSeconds(jpg, &out, &c));
                bestCpu = std::min(bestCpu, c);
            }
            decode += best;
            decodeCpu += bestCpu;
        }
        if (!encoded) {
            state.SkipWithError("a reference page did not encode");
            break;
        }
    }
    rig.SetRoad(true);
    state.SetBytesProcessed(int64_t(total));
    state.counters["ms_per_page"] = 1000 * scan / double(state.iterations()) / kPages;
    state.counters["turbo_decode_ms"] = 1000 * decode / double(state.iterations()) / kPages;
    state.counters["time_ratio_to_turbo_decode"] = decode > 0 ? scan / decode : 0;
    state.counters["driver_cpu_ms_per_page"] = 1000 * cpu / double(state.iterations()) / kPages;
    state.counters["turbo_decode_cpu_ms"] = 1000 * decodeCpu / double(state.iterations()) / kPages;
    state.counters["cpu_ratio_to_turbo_decode"] = decodeCpu > 0 ? cpu / decodeCpu : 0;
}
BENCHMARK(BM_DefaultRoad)
    ->ArgNames({"mode", "duplex"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// The child of BM_PeakMemory600DuplexColour: one job of 10 duplex colour sheets at 600 dpi;
// its own peak resident size (VmHWM, KiB) goes to `reportFd`. Not the child's rusage: that
// counts the parent's resident pages at the fork, which may be larger than the job's.
int PeakMemoryChild(bool raw, int reportFd) {
    uint64_t bytes = 0;
    if (TheRig().ok) TheRig().SetRoad(raw);
    const bool good = TheRig().ok && TheRig().Job(4, true, 600, 20, &bytes);
    std::fprintf(stderr, "600 dpi %s job: %llu bytes\n", raw ? "raw" : "default-road",
                 static_cast<unsigned long long>(bytes));
    unsigned long long hwm = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (std::sscanf(line.c_str(), "VmHWM: %llu kB", &hwm) == 1) break;
    const std::string text = std::to_string(hwm);
    const bool reported = hwm > 0 && write(reportFd, text.data(), text.size()) == ssize_t(text.size());
    return good && reported ? 0 : 1;
}

std::string g_self;

// road 0: raw pages; 1: the default road (JPEG from the scanner, decoded by the driver).
void BM_PeakMemory600DuplexColour(benchmark::State& state) {
    const char* road = state.range(0) ? "default" : "raw";
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe for the child's report");
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(g_self.c_str(), g_self.c_str(), "--peak-memory", road, fd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char report[32] = {};
        ssize_t got = 0;
        for (ssize_t n = 1; n > 0 && got < ssize_t(sizeof report - 1); got += n)
            if ((n = read(fds[0], report + got, sizeof report - 1 - size_t(got))) < 0) n = 0;
        close(fds[0]);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0) {
            state.SkipWithError("the 600 dpi job failed or was refused");
            return;
        }
        const double page = 5088.0 * 7016 * 3;
        state.counters["peak_MiB"] = std::strtod(report, nullptr) / 1024;
        state.counters["bound_MiB"] = (2 * page) / (1 << 20) + 32;
    }
}
BENCHMARK(BM_PeakMemory600DuplexColour)
    ->ArgName("road")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A child of BM_FourProcesses: sets its scanner up, says "ready", waits for a byte on its
// input, runs one job and prints its bytes and whether every page was right.
int JobChild(uint32_t mode, bool duplex) {
    Rig& rig = TheRig();
    std::printf("%s\n", rig.ok ? "ready" : "failed");
    std::fflush(stdout);
    char go = 0;
    if (!rig.ok || read(0, &go, 1) != 1) return 1;
    uint64_t bytes = 0;
    const double cpu0 = benchref::ProcessCpuSeconds();
    const bool good = rig.Job(mode, duplex, 300, kPages, &bytes);
    std::printf("%llu %d %.6f\n", static_cast<unsigned long long>(bytes), good ? 1 : 0,
                benchref::ProcessCpuSeconds() - cpu0);
    return good ? 0 : 1;
}

// Runs `n` job children at once; the seconds from the start signal until the last one is
// done, their bytes together and the processor seconds of their jobs. False when a child failed.
bool RunChildren(int n, uint32_t mode, bool duplex, double* seconds, uint64_t* bytes, double* cpu) {
    struct Child {
        pid_t pid = -1;
        int go = -1;
        FILE* out = nullptr;
    };
    std::vector<Child> kids(static_cast<size_t>(n));
    bool good = true;
    for (Child& k : kids) {
        int in[2], out[2];
        if (pipe(in) != 0) return false;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        k.pid = fork();
        if (k.pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            const std::string m = std::to_string(mode), d = duplex ? "1" : "0";
            execl(g_self.c_str(), g_self.c_str(), "--job-child", m.c_str(), d.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        k.go = in[1];
        k.out = fdopen(out[0], "r");
        if (k.pid < 0 || !k.out) good = false;
    }
    char line[128];
    for (Child& k : kids)
        good = good && k.out && std::fgets(line, sizeof line, k.out) && std::strncmp(line, "ready", 5) == 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (Child& k : kids)
        if (good && write(k.go, "g", 1) != 1) good = false;
    *bytes = 0;
    *cpu = 0;
    for (Child& k : kids) {
        unsigned long long b = 0;
        int ok = 0;
        double c = 0;
        if (good && k.out && std::fgets(line, sizeof line, k.out) &&
            std::sscanf(line, "%llu %d %lf", &b, &ok, &c) == 3 && ok) {
            *bytes += b;
            *cpu += c;
        } else {
            good = false;
        }
    }
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (Child& k : kids) {
        if (k.go >= 0) close(k.go);  // a child still waiting for its start reads end of input
        if (k.out) std::fclose(k.out);
        int status = 0;
        if (k.pid > 0 && (waitpid(k.pid, &status, 0) != k.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
            good = false;
    }
    return good;
}

void BM_FourProcesses(benchmark::State& state) {
    const uint32_t mode = uint32_t(state.range(0));
    const bool duplex = state.range(1) != 0;
    double one = 0, four = 0, oneCpu = 0, fourCpu = 0;
    uint64_t oneBytes = 0, fourBytes = 0;
    for (auto _ : state) {
        double s1 = 0, s4 = 0, c1 = 0, c4 = 0;
        uint64_t b1 = 0, b4 = 0;
        if (!RunChildren(1, mode, duplex, &s1, &b1, &c1) || !RunChildren(4, mode, duplex, &s4, &b4, &c4)) {
            state.SkipWithError("a job failed or a page was wrong");
            return;
        }
        state.SetIterationTime(s4);
        one += s1;
        four += s4;
        oneCpu += c1;
        fourCpu += c4;
        oneBytes += b1;
        fourBytes += b4;
    }
    const double rate1 = double(oneBytes) / one, rate4 = double(fourBytes) / four;
    state.counters["scaling"] = rate4 / rate1;
    state.counters["one_MBps"] = rate1 / 1e6;
    state.counters["four_MBps"] = rate4 / 1e6;
    // Processors one job keeps busy, and the four together: when four jobs get their processors
    // but do not scale, each spends more processor time per byte (memory traffic).
    state.counters["one_job_cores"] = oneCpu / one;
    state.counters["four_job_cores"] = fourCpu / four;
}
BENCHMARK(BM_FourProcesses)
    ->ArgNames({"mode", "duplex"})
    ->Args({4, 0})
    ->Args({2, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak-memory") == 0)
        return PeakMemoryChild(std::strcmp(argv[2], "raw") == 0, std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--job-child") == 0)
        return JobChild(uint32_t(std::atoi(argv[2])), std::atoi(argv[3]) != 0);
    g_self = "/proc/self/exe";
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) g_self.assign(path, size_t(n));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
