// End-to-end scans through the shared library against virtual scanners. The virtual
// scanners are declared once per process, so each scenario runs in a child process with
// its own scanner description, registry file and a watchdog: a hang fails the scenario.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>

#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "improc/image_process_chain.h"
#include "improc/stage_params.h"
#include "rzdrv.h"
#include "sim/generated_page.h"
#include "sim/scanner_set.h"
#include "support/one_bit_reference.h"
#include "support/temp_env.h"

namespace scane2e {

constexpr int32_t kEndOfPage = -2022;
constexpr int32_t kEndOfScan = -2045;

// The virtual scanner's generated sample (sheet counted from 0 in feed order, side 0 front).
inline uint8_t Sample(uint32_t sheet, uint32_t side, uint32_t x, uint32_t y, uint32_t c) {
    return sim::GeneratedSample(sheet, side, x, y, c);
}

// Where a window lies on the sheet, in the scanner's pixels and lines at the window's
// resolution: the scan area's Left and Top (1/300 inch) times the resolution / 300. An IR
// window sees the sheet's plane 1 (byte 1 of the scanner's IR+UV pixels), a UV window
// plane 2; other windows the channels of their depth (plane -1).
struct Placement {
    uint32_t ox = 0, oy = 0;
    int plane = -1;
};
// The plane of a ScanMode: IR (6) and UV (7) alone have their own.
inline int PlaneOfMode(uint32_t scanMode) {
    const uint32_t mode = scanMode & 0xFFFFFF;
    return mode == 6 ? 1 : mode == 7 ? 2 : -1;
}

// The generated sheet as a window placed at `at` sees it.
class PlacedGeneratedPage : public sim::PageImage {
public:
    PlacedGeneratedPage(uint32_t sheet, uint32_t side, const Placement& at) : sheet_(sheet), side_(side), at_(at) {}
    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override {
        return sim::GeneratedSample(sheet_, side_, x + at_.ox, y + at_.oy, at_.plane < 0 ? c : uint32_t(at_.plane));
    }
    uint32_t Height() const override { return 0; }

private:
    uint32_t sheet_, side_;
    Placement at_;
};

// The page the scanner sends, as the application should receive it (8-bit gray or
// 24-bit colour, pixel-interleaved).
inline std::vector<uint8_t> ExpectedPage(uint32_t sheet, uint32_t side, uint32_t pixels, uint32_t lines,
                                         uint32_t channels, const Placement& at = {}) {
    const PlacedGeneratedPage placed(sheet, side, at);
    const size_t line = size_t(pixels) * channels;
    std::vector<uint8_t> page(line * lines);
    // A sample repeats every 128 lines (2y mod 256): those are computed, the rest copied, which
    // keeps a page's cost low under the sanitizers.
    constexpr uint32_t kPeriod = 128;
    size_t k = 0;
    for (uint32_t y = 0; y < std::min(lines, kPeriod); ++y)
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < channels; ++c) page[k++] = placed.Sample(x, y, c);
    for (uint32_t y = kPeriod; y < lines; ++y) std::memcpy(&page[y * line], &page[(y - kPeriod) * line], line);
    if (lines > kPeriod && pixels > 0) {
        EXPECT_EQ(page.back(), placed.Sample(pixels - 1, lines - 1, channels - 1)) << "the sample's period changed";
    }
    return page;
}

// The bytes of one page exactly as the scanner generates it, at any depth.
inline std::vector<uint8_t> DevicePage(uint32_t sheet, uint32_t side, uint32_t pixels, uint32_t bits,
                                       uint32_t lines, const Placement& at = {}) {
    const size_t line = size_t(pixels) * bits / 8;
    std::vector<uint8_t> page(line * lines);
    const PlacedGeneratedPage sheetPage(sheet, side, at);
    for (uint32_t y = 0; y < lines; ++y) sim::RenderLine(sheetPage, y, pixels, bits, &page[y * line]);
    return page;
}

// The 1-bit page the scanner sends of a generated sheet: its gray page through the scanner's
// documented rule for the form (support/one_bit_reference.h); pixels a multiple of 8.
inline std::vector<uint8_t> OneBitDevicePage(uint32_t sheet, uint32_t side, uint32_t pixels, uint32_t lines,
                                             const onebit::Form& form, const Placement& at = {}) {
    return onebit::Page(DevicePage(sheet, side, pixels, 8, lines, at), pixels, lines, form);
}

// The scanner's own form of a 1-bit ScanMode: line art at its own threshold, dynamic line
// art, its first halftone pattern, error diffusion.
inline onebit::Form OneBitFormOfMode(uint32_t scanMode) {
    switch (scanMode & 0xFF) {
    case 1: return {onebit::Mode::Halftone};
    case 3: return {onebit::Mode::DynamicLineArt};
    case 5: return {onebit::Mode::ErrorDiffusion};
    default: return {onebit::Mode::LineArt};
    }
}

// A device page run through the scaling stage the driver plans to make the application's
// page of it. Empty if the stage refuses.
inline std::vector<uint8_t> ScaledPage(const std::vector<uint8_t>& device, uint32_t devicePixels,
                                       uint32_t deviceLines, uint32_t bits, uint32_t pixels, uint32_t lines,
                                       uint32_t scaleStage) {
    const ScaleParam scale{devicePixels, deviceLines, pixels, lines, {0, 0}, bits, 0};
    const StageDescriptor stage{scaleStage, &scale};
    ImageProcessChain chain;
    const uint8_t* out = nullptr;
    uint32_t size = 0;
    if (!chain.Init(1, &stage) || !chain.PageStart() || !chain.Run(device.data(), uint32_t(device.size()), &out, &size))
        return {};
    return std::vector<uint8_t>(out, out + size);
}

// A page the scanner scans at another size, scaled as the driver plans.
inline std::vector<uint8_t> ScaledDevicePage(uint32_t sheet, uint32_t side, uint32_t devicePixels,
                                             uint32_t deviceLines, uint32_t bits, uint32_t pixels, uint32_t lines,
                                             uint32_t scaleStage, const Placement& at = {}) {
    return ScaledPage(DevicePage(sheet, side, devicePixels, bits, deviceLines, at), devicePixels, deviceLines, bits,
                      pixels, lines, scaleStage);
}

inline bool HasEvent(const CallbackStatus& s, int32_t code) {
    for (int32_t e : s.lEvent)
        if (e == code) return true;
    return false;
}

struct Block {
    uint32_t size;
    int32_t lines, pixels;
    CallbackStatus status;
};

// What one page delivered to the callback.
struct PageResult {
    std::vector<uint8_t> bytes;
    std::vector<Block> blocks;
    int32_t startResult = 0;
    int32_t stopResult = 0;
    bool Ended() const {
        for (const Block& b : blocks)
            if (HasEvent(b.status, kEndOfPage) || HasEvent(b.status, kEndOfScan)) return true;
        return false;
    }
    bool HasCode(int32_t code) const {
        for (const Block& b : blocks)
            if (HasEvent(b.status, code)) return true;
        return false;
    }
};

// The application: collects every block; answers by a rule the scenario sets.
struct App {
    HDevice h = 0;
    PageResult* page = nullptr;
    // Answer for a block once this many bytes of the page arrived (0: never); else 1 at
    // the end of the page (or at an error) and 0 before it; messages do not end it.
    uint64_t answerAfterBytes = 0;
    int32_t answer = 0;
    // Called inside the callback (for calls from within it).
    std::function<void()> inside;
    // Set when the callback answered other than 0: the page is over for the application.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int32_t Finish(int32_t ret) {
        if (ret != 0) {
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_all();
        }
        return ret;
    }
};

inline App*& CurrentApp() {
    static App* app = nullptr;
    return app;
}

inline int32_t Callback(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t lines, int32_t pixels,
                        CallbackStatus* status) {
    App& app = *CurrentApp();
    Block b{size, lines, pixels, *status};
    app.page->blocks.push_back(b);
    if (buffer && size != 0xFFFFFFFFu) app.page->bytes.insert(app.page->bytes.end(), buffer, buffer + size);
    if (app.inside) app.inside();
    if (app.answerAfterBytes && app.page->bytes.size() >= app.answerAfterBytes) return app.Finish(app.answer);
    // The error form ends the page, whatever its status reads as.
    if (size == 0xFFFFFFFFu) return app.Finish(1);
    for (int32_t e : status->lEvent)
        if (e == kEndOfPage || e == kEndOfScan ||
            (e < 0 && e != RZ_MSG_MULTI_FEED && e != RZ_MSG_BLANK_PAGE && e != RZ_MSG_SKEW &&
             e != RZ_MSG_IMAGE_DAMAGED))
            return app.Finish(1);
    return 0;
}

// A scan record at the native resolution: gray 8-bit (mode 2) or colour 24-bit (mode 4).
inline ScanParameter Record(uint32_t mode, uint32_t pixels, int32_t lines, uint16_t method) {
    ScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    p.Width = pixels;
    p.Length = uint32_t(lines);
    p.XRes = p.YRes = 300;
    p.PixelNum = pixels;
    p.LineNum = lines;
    p.BitsPerPixel = mode == 4 ? 24 : 8;
    p.BytesPerLine = pixels * p.BitsPerPixel / 8;
    p.ScanMode = mode;
    p.ScanMethod = method;
    return p;
}

// SCANE2E_LOG=n traces the scenarios at level n; a failed scenario prints its trace.
inline std::string TraceValues() {
    const char* level = std::getenv("SCANE2E_LOG");
    if (!level || !*level) return "";
    return "\"DEBUGLEVEL\"=dword:0000000" + std::string(level, 1) + "\r\n\"BUFFERED_LOG\"=dword:00000000\r\n";
}

// Runs body in a child process whose driver sees the given scanner description; the
// scenario fails on any failed expectation in the child, a crash or a hang. Scenarios
// compare pages byte for byte, so colour and gray take the raw road ("LLDScanRealRaw");
// scenarios of the JPEG road set it to 0 in registryValues.
inline void RunScenario(const std::string& description, const std::function<void(const std::string& dir)>& body,
                        unsigned watchdogSeconds = 20, const std::string& registryValues = "") {
    rztest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    rztest::WriteFile(dir.file("scanners.txt"), description);
    rztest::WriteFile(dir.file("registry.reg"),
                      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
                      "\"SAVEPATH\"=\"" + dir.path() + "\"\r\n\"LLDScanRealRaw\"=dword:00000001\r\n" +
                          registryValues + TraceValues());
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(watchdogSeconds);
        setenv("RZDRV_VIRTUAL_SCANNERS", dir.file("scanners.txt").c_str(), 1);
        setenv("RZDRV_REGISTRY", dir.file("registry.reg").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        // The parent may have declared its scanners already: this child's come from its file.
        std::string why;
        if (!sim::ScannerSet::Instance().LoadFromEnvironment(&why)) {
            std::fprintf(stderr, "virtual scanners: %s\n", why.c_str());
            _exit(3);
        }
        body(dir.path());
        RZTerminateDriver();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "scenario ended by signal " << WTERMSIG(status)
                      << (WTERMSIG(status) == SIGALRM ? " (watchdog: a call hung)" : "");
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "scenario failed (see its output above)";
    }
    if (::testing::Test::HasFailure() && std::getenv("SCANE2E_LOG"))
        std::fprintf(stderr, "%s\n", rztest::ReadFile(dir.file("RZDrv.txt")).c_str());
}

// Opens the first scanner; the handle goes to app.h.
inline void OpenFirst(App& app, uint32_t controlId = 1) {
    ASSERT_EQ(RZInitializeDriver(controlId), 0);
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(RZGetDeviceList(0, &list, &count), 0);
    ASSERT_GE(count, 1u);
    ASSERT_EQ(RZInitializeDevice(0, list->pFirst->pszAddress, &app.h), 0);
    RZMemFree(0, list);
}

// One page as an application runs it: RZStartScan, the callback thread until the
// callback ends the page (or waitForEnd is false), then RZStopScan.
inline PageResult ScanPage(App& app, uint32_t blockSize, uint32_t stopControl = 0, bool waitForEnd = true) {
    PageResult page;
    app.page = &page;
    app.done = false;
    CurrentApp() = &app;
    page.startResult = RZStartScan(7, &app.h, Callback, blockSize);
    if (page.startResult == 0) {
        if (waitForEnd) {
            std::unique_lock<std::mutex> g(app.m);
            app.cv.wait(g, [&] { return app.done; });
        }
        page.stopResult = RZStopScan(7, &app.h, stopControl);
    }
    return page;
}

// What the call that ends a job answers once the application has had the pages of
// `sheetsTaken` sheets and the scanner fed `sheetsFed`: a job that read sheets beyond them
// (a batch job reads ahead) says that it dropped their pages.
inline int32_t EndAnswer(uint32_t sheetsFed, uint32_t sheetsTaken) {
    return sheetsFed > sheetsTaken ? RZ_ERR_READ_ABORTED : 0;
}

// The job runs while device calls answer "busy".
inline bool JobRunning(App& app) { return RZDeviceStatus(0, &app.h) == -2001; }

}  // namespace scane2e
