// libFuzzer target: a sequence of calls of every RZ export decoded from the input, run as
// an application would against a virtual scanner in this process. The image callback
// answers and makes calls of its own as the input says while later calls run beside it; a
// second application thread may race RZTerminateDevice against them, and the scanner may
// be given faults. Caller buffers are heap blocks of exactly the size a call may touch. No
// call may return a positive status, hang (libFuzzer's -timeout) or touch memory it does
// not own; each input ends with the driver stopped.
//
// Input: one byte per step selects the call (modulo the step count), its arguments follow.
//
// RZFUZZ_TWO_SCANNERS=1 adds a second scanner whose own job runs on a thread of its own
// beside the sequence: its callback and the sequence's stop, reset and ask each other's
// device (the input's first two bytes say what the second job's callback does and at which
// blocks; a page's callback byte with its top bit set sends the sequence's calls there), so
// that jobs of two devices wait for each other.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "device/device_lock.h"
#include "device/usb_io.h"
#include "rzdrv.h"
#include "sim/fault.h"
#include "sim/imprinter_unit.h"
#include "sim/nvm_memory.h"
#include "sim/scanner_set.h"
#include "sim/service_blocks.h"
#include "sim/virtual_scanner.h"
#include "tests/fuzz/api_fuzz_calls.h"

using namespace apifuzz;

namespace {

constexpr const char* kSerial = "FUZZ";
constexpr uint32_t kSheets = 4;
// What the scanner has at the start of each input: every service the exports reach.
constexpr uint32_t kInquiry = sim::kInquiryImprinter | sim::kInquiryNvm | sim::kInquiryGeneralTags |
                              sim::kInquiryNetwork | sim::kInquiryCatchPaper;

// Step codes. 0 to 13 are the steps of the first version of this target (SetParameter and
// StartScan now take one byte more).
enum Step : uint8_t {
    kStartJob, kSetParameter, kStartScan, kStopScan, kStopJob, kDeviceStatus, kRequestImageInfo,
    kGetDeviceAbility, kSetGamma, kPause, kTerminateDevice, kInitializeDevice, kInitializeDriver, kResetDevice,
    kServiceFirst,                       // the service calls of api_fuzz_calls.cpp
    kStartRead = kServiceFirst + kServiceCallCount,
    kRace,
    kScannerChange,
    kTerminateDriver,
    kStepCount
};

bool g_raceDriverStop = false;
bool g_twoScanners = false;
constexpr const char* kSecondSerial = "FUZZ-2";

// What the callback of the current page does, taken from the input before the page
// starts: its answer per block, and one call it makes at the blocks the mask names.
struct CallbackPlan {
    uint32_t answers = 0;
    uint8_t callMask = 0;
    uint8_t call = 0;
    std::vector<uint8_t> args;
    HDevice handle = 0;
    HDevice* other = nullptr;   // two scanners: the calls go to the other device's handle
};

HDevice g_secondHandle = 0;   // two scanners: the second device's, the neighbour's own
std::mutex g_planLock;
std::shared_ptr<const CallbackPlan> g_plan;
std::atomic<uint32_t> g_block{0};

std::shared_ptr<const CallbackPlan> CurrentPlan() {
    std::lock_guard<std::mutex> g(g_planLock);
    return g_plan;
}

// A call on another device's handle from inside a callback: any status but a positive one.
void CrossCall(uint8_t code, HDevice* other) {
    switch (code % 5) {
    case 0: Check("RZStopScan", RZStopScan(7, other, 0)); break;
    case 1: Check("RZStopScan", RZStopScan(7, other, 1)); break;
    case 2: Check("RZStopJob", RZStopJob(7, other)); break;
    case 3: Check("RZResetDevice", RZResetDevice(0, other)); break;
    case 4: Check("RZDeviceStatus", RZDeviceStatus(0, other)); break;
    }
}

int32_t Callback(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    if (!status || status->wVersion != 200 || status->wSize != sizeof(CallbackStatus)) abort();
    if (buffer && size != RZ_CALLBACK_ERROR_SIZE) {
        // Every byte of the block is readable.
        uint8_t sum = 0;
        for (uint32_t i = 0; i < size; ++i) sum = uint8_t(sum + buffer[i]);
        volatile uint8_t sink = sum;
        (void)sink;
    }
    const uint32_t n = g_block.fetch_add(1);
    const std::shared_ptr<const CallbackPlan> plan = CurrentPlan();
    if (!plan) return 1;
    if (n < 8 && ((plan->callMask >> n) & 1) && plan->other) {
        CrossCall(plan->call, plan->other);
    } else if (n < 8 && ((plan->callMask >> n) & 1)) {
        CallState state;
        state.site = Site::Callback;
        state.handle = plan->handle;
        Input in(plan->args.data(), plan->args.size());
        RunCallbackCall(plan->call, in, state);
        FreeRecords(state);
    }
    if (n >= 64) return 1;   // a page that never ends would hold its stop for ever
    return int32_t((plan->answers >> (2 * (n % 16))) & 3) % 3;
}

// Callback or none (info only), and a block size of the usual ones or an edge.
uint32_t StartPage(Input& in, HDevice handle) {
    static const uint32_t kBlocks[] = {0, 4096, 65536, 0x7fffffff, 0xffffffff, 1, 8191, 32768};
    auto plan = std::make_shared<CallbackPlan>();
    plan->answers = in.U32();
    const uint32_t block = kBlocks[in.Byte() % 8];
    plan->callMask = in.Byte();
    if (plan->callMask) {
        plan->call = in.Byte();
        plan->args = in.Take(8);
    }
    plan->handle = handle;
    if (g_twoScanners && (plan->call & 0x80)) plan->other = &g_secondHandle;
    {
        std::lock_guard<std::mutex> g(g_planLock);
        g_plan = plan;
    }
    g_block = 0;
    return block;
}

std::shared_ptr<sim::VirtualScanner> Scanner() { return sim::ScannerSet::Instance().BySerial(kSerial); }
std::shared_ptr<sim::VirtualScanner> SecondScanner() { return sim::ScannerSet::Instance().BySerial(kSecondSerial); }

// While an input runs, a transfer that waits for the host's time-out ends at once as one:
// the driver reads a data phase until its length has arrived, so after a short one it reads
// the status as data and then waits for the transport's 30 s, the device's fault and the
// transport's bound, not a hang of the driver's. While a pass-through call runs, the
// scanner's buttons are pressed again and again: its interrupt read waits for a press (up to
// the caller's time-out, 30 s when none), and a job's own button polling may take the one
// pressed before the call.
class ScannerWaker {
public:
    ScannerWaker() : thread_([this] {
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (auto vs = Scanner()) {
                vs->WakeWaits();
                if (pressing_.load()) vs->PushButton({1, 2, 3, 4, 5, 6, 7, 8});
            }
            if (g_twoScanners)
                if (auto second = SecondScanner()) second->WakeWaits();
        }
    }) {}
    ~ScannerWaker() {
        done_ = true;
        thread_.join();
    }
    // Presses the buttons while it lives.
    struct Pressing {
        explicit Pressing(ScannerWaker* w) : w_(w) { if (w_) w_->pressing_ = true; }
        ~Pressing() { if (w_) w_->pressing_ = false; }
        ScannerWaker* w_;
    };

private:
    std::atomic<bool> done_{false}, pressing_{false};
    std::thread thread_;
};
ScannerWaker* g_waker = nullptr;   // the running input's

// Faults that end at once, or with a time-out that the waker ends (no fault that is itself
// a time-out).
void InjectFault(Input& in) {
    static const char* const kFaults[] = {
        "multifeed op=read",          "jam op=read",          "eof",
        "eos",                        "blank",                "eop-multifeed",
        "check op=read key=3",        "check op=send key=5",  "check op=release key=3",
        "check op=media key=2",       "check op=reserve key=2", "stall op=read phase=data",
        "short op=read",              "wrong-id-status op=read", "check op=window key=5",
        "gone op=read phase=data",    "multifeed op=release", "check op=any key=6 times=2",
    };
    auto vs = Scanner();
    if (!vs) return;
    std::string text = kFaults[in.Byte() % (sizeof kFaults / sizeof *kFaults)];
    const uint8_t skip = in.Byte() % 4;
    if (skip) text += " skip=" + std::to_string(skip);
    std::string why;
    if (!vs->InjectFault(text, &why)) {
        std::fprintf(stderr, "fault '%s': %s\n", text.c_str(), why.c_str());
        abort();
    }
}

void ChangeScanner(Input& in) {
    auto vs = Scanner();
    if (!vs) return;
    switch (in.Byte() % 6) {
    case 0: InjectFault(in); break;
    case 1: {
        // The scanner of another configuration (read at the next opening).
        static const uint32_t kVariants[] = {sim::kInquiryFull, sim::kInquiryMinimal, sim::kInquiryImageProcessing,
                                             sim::kInquiryGamma16, sim::kInquiryVersion1, sim::kInquiryIrUv};
        const uint8_t pick = in.Byte();
        uint32_t v = kInquiry;
        for (size_t k = 0; k < 6; ++k)
            if (pick & (1u << k)) v |= kVariants[k];
        vs->SetInquiry(v);
        break;
    }
    case 2: vs->SetDuplexMode(in.Byte() % 8, uint16_t(1 + in.Byte() % 4)); break;
    case 3: vs->LoadPaper(in.Byte() % 3); break;
    case 4: vs->PushButton({in.Byte(), in.Byte(), 0, 0, 0, 0, 0, 0}); break;
    case 5: vs->ClearFaults(); break;
    }
}

// The scanners as each input finds them, whatever the previous one did to them.
void ResetScanner(const std::shared_ptr<sim::VirtualScanner>& vs, const char* serial) {
    if (!vs) abort();
    vs->ClearFaults();
    if (!vs->Present()) vs->Replug();
    vs->SetInquiry(kInquiry);
    vs->SetDuplexMode(7, 1);
    vs->EditNvm([serial](sim::NvmMemory& m) { m = sim::NvmMemory(2, serial); });
    vs->EditImprinter([](sim::ImprinterUnit& u) { u = sim::ImprinterUnit(); });
    vs->WithServices([](sim::ServiceBlocks& b) {
        b = sim::ServiceBlocks();
        b.background.duplexMode = 7;
    });
    vs->ClearCapture();
    if (vs->PaperLeft() < kSheets) vs->LoadPaper(kSheets - vs->PaperLeft());
}

void ResetScanners() {
    ResetScanner(Scanner(), kSerial);
    if (g_twoScanners) ResetScanner(SecondScanner(), kSecondSerial);
}

// Two scanners: the second one's job, small gray pages one after another on a thread of its
// own, whose callback makes a call on the sequence's device at the blocks its mask names.
// What the callback reads is static: a page's callback thread may outlive the object when
// the sequence has stopped the driver under it.
class Neighbour {
public:
    // sequenceHandle: the sequence's device, whose number the neighbour keeps a copy of (the
    // sequence's own variable changes under the main thread's calls).
    Neighbour(Input& in, HDevice sequenceHandle) {
        code_ = in.Byte();
        mask_ = in.Byte();
        sequence_ = sequenceHandle;
        done_ = false;
        // Opened here, before the neighbour's thread and any page's callback read the handle.
        Open();
        thread_ = std::thread(&Neighbour::Run);
    }
    ~Neighbour() {
        done_ = true;
        thread_.join();
    }

private:
    static int32_t PageCallback(uint32_t, HDevice*, uint8_t*, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
        const uint32_t block = blocks_++;
        if (block < 8 && ((mask_.load() >> block) & 1)) CrossCall(code_, &sequence_);
        bool over = size == RZ_CALLBACK_ERROR_SIZE || block >= 64 || status->lEvent[0] < 0;
        for (int32_t e : status->lEvent) over = over || e == -2022 || e == -2038 || e == -2045;
        if (over) over_ = true;
        return over ? 1 : 0;
    }
    static void Open() {
        DeviceListHead* list = nullptr;
        uint32_t count = 0;
        g_secondHandle = 0;
        if (RZGetDeviceList(0, &list, &count) == 0 && list && list->pFirst && list->pFirst->pNext)
            Check("RZInitializeDevice", RZInitializeDevice(0, list->pFirst->pNext->pszAddress, &g_secondHandle));
        RZMemFree(0, list);
    }
    static void Run() {
        for (int page = 0; page < 12 && !done_; ++page) {
            if (page % 4 == 0) {
                Check("RZStartJob", RZStartJob(0, &g_secondHandle, 0, 0));
                ScanParameter p{};
                p.version = 200;
                p.Size = sizeof p;
                p.BaseRes = p.XRes = p.YRes = 300;
                p.Width = p.PixelNum = 64;
                p.Length = 200;
                p.LineNum = 200;
                p.BitsPerPixel = 8;
                p.BytesPerLine = 64;
                p.ScanMode = 2;
                p.ScanMethod = 1;
                Check("RZSetParameter", RZSetParameter(0, &g_secondHandle, &p));
            }
            blocks_ = 0;
            over_ = false;
            const int32_t started = RZStartScan(9, &g_secondHandle, PageCallback, 1024);
            Check("RZStartScan", started);
            for (int k = 0; started == 0 && k < 2000 && !over_ && !done_; ++k) usleep(1000);
            Check("RZStopScan", RZStopScan(9, &g_secondHandle, page % 3 == 2));
            if (started != 0) usleep(2000);
        }
        Check("RZStopJob", RZStopJob(9, &g_secondHandle));
    }

    static std::atomic<uint8_t> code_, mask_;
    static HDevice sequence_;   // written before the neighbour's thread starts
    static std::atomic<bool> done_, over_;
    static std::atomic<uint32_t> blocks_;
    std::thread thread_;
};
std::atomic<uint8_t> Neighbour::code_{0}, Neighbour::mask_{0};
HDevice Neighbour::sequence_ = 0;
std::atomic<bool> Neighbour::done_{false}, Neighbour::over_{false};
std::atomic<uint32_t> Neighbour::blocks_{0};

// A second application thread: one call after a short delay, beside the main thread's.
class Racer {
public:
    ~Racer() { Join(); }
    void Start(Input& in, HDevice handle) {
        Join();
        const uint32_t delayUs = in.Byte() * 20u;
        const uint8_t code = in.Byte();
        std::vector<uint8_t> args = in.Take(8);
        thread_ = std::thread([=] {
            usleep(delayUs);
            CallState state;
            state.site = Site::Racer;
            state.handle = handle;
            Input own(args.data(), args.size());
            RunRacingCall(code, own, state, g_raceDriverStop);
            FreeRecords(state);
        });
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

void RunSequence(Input& in, CallState& s, Racer& racer) {
    for (int steps = 0; steps < 48 && !in.Empty(); ++steps) {
        const uint8_t step = in.Byte() % kStepCount;
        switch (step) {
        case kStartJob: Check("RZStartJob", RZStartJob(0, &s.handle, 0, 0)); break;
        case kSetParameter: {
            std::unique_ptr<ScanParameter> p(new ScanParameter(ScanRecord(in)));
            Check("RZSetParameter", RZSetParameter(0, &s.handle, p.get()));
            break;
        }
        case kStartScan: {
            const uint32_t block = StartPage(in, s.handle);
            Check("RZStartScan", RZStartScan(7, &s.handle, Callback, block));
            break;
        }
        case kStopScan: Check("RZStopScan", RZStopScan(7, &s.handle, in.Byte() & 1)); break;
        case kStopJob: Check("RZStopJob", RZStopJob(7, &s.handle)); break;
        case kDeviceStatus: Check("RZDeviceStatus", RZDeviceStatus(0, &s.handle)); break;
        case kRequestImageInfo: {
            ImageInformation* info = nullptr;
            Check("RZRequestImageInfo", RZRequestImageInfo(0, &s.handle, &info, 0));
            RZMemFree(0, info);
            break;
        }
        case kGetDeviceAbility: {
            DeviceAbility* a = nullptr;
            Check("RZGetDeviceAbility", RZGetDeviceAbility(0, &s.handle, &a));
            RZMemFree(0, a);
            break;
        }
        case kSetGamma: {
            const uint32_t size = in.U16() % 513;
            std::unique_ptr<uint8_t[]> table(new uint8_t[size]);
            for (uint32_t i = 0; i < size; ++i) table[i] = uint8_t(i * 7);
            Check("RZSetGamma", RZSetGamma(0, &s.handle, table.get(), size, 8, in.Byte() % 5, in.Byte() % 4));
            break;
        }
        case kPause: usleep(in.Byte() * 20); break;   // let the callback thread run ahead
        case kTerminateDevice: Check("RZTerminateDevice", RZTerminateDevice(0, &s.handle)); break;
        case kInitializeDevice: Check("RZInitializeDevice", RZInitializeDevice(0, nullptr, &s.handle)); break;
        case kInitializeDriver: {
            FreeRecords(s);
            DriverChange change;
            Check("RZInitializeDriver", RZInitializeDriver(in.U16()));
            break;
        }
        case kResetDevice: Check("RZResetDevice", RZResetDevice(0, &s.handle)); break;
        case kStartRead: {
            const uint32_t block = StartPage(in, s.handle);
            const bool infoOnly = (in.Byte() & 3) == 0;
            Check("RZStartRead", RZStartRead(7, &s.handle, infoOnly ? nullptr : Callback, block));
            break;
        }
        case kRace: racer.Start(in, s.handle); break;
        case kScannerChange: ChangeScanner(in); break;
        case kTerminateDriver: {
            racer.Join();
            FreeRecords(s);
            DriverChange change;
            Check("RZTerminateDriver", RZTerminateDriver());
            break;
        }
        default: {
            const uint8_t call = uint8_t(step - kServiceFirst);
            // Pass-through transfers are the application's own; one that waits for an answer
            // the scanner never gives ends as a time-out through the waker, which also keeps
            // the buttons pressed for an interrupt read.
            auto vs = IsPassThrough(call) ? Scanner() : nullptr;
            if (vs) vs->PushButton({1, 2, 3, 4, 5, 6, 7, 8});
            ScannerWaker::Pressing pressing(vs ? g_waker : nullptr);
            RunServiceCall(call, in, s);
            break;
        }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One virtual scanner, raw pages, a private lock and trace folder.
    char dir[] = "/tmp/rzfuzz-XXXXXX";
    if (!mkdtemp(dir)) abort();
    const std::string d = dir;
    FILE* f = std::fopen((d + "/scanners.txt").c_str(), "w");
    const char* two = std::getenv("RZFUZZ_TWO_SCANNERS");
    g_twoScanners = two && two[0] == '1';
    std::fprintf(f, "count = %d\nserial = %s\nsheets = %u\nnvm-version = 2\n", g_twoScanners ? 2 : 1, kSerial,
                 unsigned(kSheets));
    std::fclose(f);
    // RZFUZZ_TRACE=n writes the driver's trace at level n into the folder (for triage).
    const char* trace = std::getenv("RZFUZZ_TRACE");
    f = std::fopen((d + "/registry.reg").c_str(), "w");
    std::fprintf(f, "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
                    "\"SAVEPATH\"=\"%s\"\r\n\"LLDScanRealRaw\"=dword:00000001\r\n", dir);
    if (trace) std::fprintf(f, "\"DEBUGLEVEL\"=dword:%08x\r\n\"BUFFERED_LOG\"=dword:00000000\r\n", unsigned(std::atoi(trace)));
    std::fclose(f);
    if (trace) std::fprintf(stderr, "trace in %s\n", dir);
    setenv("RZDRV_VIRTUAL_SCANNERS", (d + "/scanners.txt").c_str(), 1);
    setenv("RZDRV_REGISTRY", (d + "/registry.reg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir, 1);
    // Waits that only cost time: a calibration run left open holds the device (calls behind
    // it wait for the lock), a failed transfer is followed by a device test, the button is
    // polled.
    SetDeviceLockWaitMs(30);
    SetDeviceTestTimingForTest(1, 10);
    SetButtonPollDelayForTest(1);
    // RZTerminateDriver racing the main thread's device calls, where the build asks for it.
    const char* race = std::getenv("RZFUZZ_RACE_DRIVER_STOP");
    g_raceDriverStop = race && race[0] == '1';
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    ResetScanners();
    ScannerWaker waker;
    g_waker = &waker;
    Check("RZInitializeDriver", RZInitializeDriver(1));
    CallState state;
    Check("RZInitializeDevice", RZInitializeDevice(0, nullptr, &state.handle));
    {
        std::unique_ptr<Neighbour> neighbour(g_twoScanners ? new Neighbour(in, state.handle) : nullptr);
        Racer racer;
        RunSequence(in, state, racer);
        RZStopScan(7, &state.handle, 1);
        RZStopJob(7, &state.handle);
        racer.Join();
    }
    FreeRecords(state);
    {
        DriverChange change;
        Check("RZTerminateDriver", RZTerminateDriver());
    }
    {
        std::lock_guard<std::mutex> g(g_planLock);
        g_plan.reset();
    }
    g_waker = nullptr;
    return 0;
}
