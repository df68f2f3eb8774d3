// Cost of the command transaction and of the device lock, against a loopback device that
// answers from memory: READ throughput against memcpy of the same bytes (counter
// ratio_to_memcpy = memcpy time / READ time, timed in the same iterations), and an uncontended
// lock round trip against a bare flock pair.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_lock.h"
#include "device/usb_io.h"
#include "memcpy_reference.h"

namespace {
using platform::usb::ControlSetup;
using platform::usb::Result;

// Echoed as the first two status bytes of every command the loopback answers.
constexpr uint16_t kCid = 0x0102;
// This is the only path that Enumerate reports and Open accepts.
const std::string kPath = "\\\\?\\usb#vid_1d6b&pid_0640#BENCH#{}";

// Answers each command with its whole data phase (from a static image) and a good status.
class Loopback : public platform::usb::Device {
public:
    // image_ is not owned; the image must outlive the device.
    explicit Loopback(const std::vector<uint8_t>* image) : image_(image) {}
    Result GetDeviceDescriptor(uint8_t d[18]) override {
        std::memset(d, 0, 18);
        // Bytes 8 to 11 of a USB device descriptor are idVendor and idProduct in little-endian
        // order, giving 0x1D6B and 0x0640 to match kPath.
        d[8] = 0x6B; d[9] = 0x1D; d[10] = 0x40; d[11] = 0x06;
        return Result::Ok;
    }
    Result GetStringDescriptor(uint8_t, uint16_t, uint8_t*, size_t, size_t* got) override {
        *got = 0;
        return Result::Ok;
    }
    void SetTimeouts(uint32_t, uint32_t, uint32_t) override {}
    // A 12-byte setup is taken as a command block: bytes 7 to 10 give the data length big-endian
    // (00 10 00 00 is 1048576), but only opcode 0xA8 gets a data phase. Each new command resets
    // the offset and arms one status reply.
    Result Control(const ControlSetup& s, uint8_t* data, size_t* n) override {
        if (s.length == 12) {
            dataLeft_ = (size_t(data[7]) << 24) | (size_t(data[8]) << 16) | (size_t(data[9]) << 8) | data[10];
            if (data[0] != 0xA8) dataLeft_ = 0;
            offset_ = 0;
            statusDue_ = true;
        }
        *n = s.length;
        return Result::Ok;
    }
    // Answers in order: data until dataLeft_ reaches zero, then one status (kCid big-endian, then
    // 0), then Timeout with zero bytes.
    Result BulkRead(void* buf, size_t len, size_t* got) override {
        if (dataLeft_) {
            size_t n = std::min(len, dataLeft_);
            std::memcpy(buf, image_->data() + offset_, n);
            offset_ += n;
            dataLeft_ -= n;
            *got = n;
            return Result::Ok;
        }
        // A read shorter than 3 bytes while status is due gets Timeout, and the status stays
        // armed.
        if (statusDue_ && len >= 3) {
            uint8_t* b = static_cast<uint8_t*>(buf);
            b[0] = kCid >> 8; b[1] = kCid & 0xFF; b[2] = 0;
            statusDue_ = false;
            *got = 3;
            return Result::Ok;
        }
        *got = 0;
        return Result::Timeout;
    }
    // Written data is thrown away and reported as fully accepted.
    Result BulkWrite(const void*, size_t len, size_t* put) override { *put = len; return Result::Ok; }
    // Interrupt transfers are not supported and always return Error.
    Result StartInterruptRead(size_t) override { return Result::Error; }
    Result PollInterruptRead(uint8_t*, size_t, size_t*) override { return Result::Error; }
    void CancelInterruptRead() override {}
    uint32_t LinkSpeedMbps() override { return 480; }

private:
    const std::vector<uint8_t>* image_;
    size_t dataLeft_ = 0, offset_ = 0;
    bool statusDue_ = false;
};

class LoopbackBackend : public platform::usb::Backend {
public:
    std::vector<uint8_t> image = std::vector<uint8_t>(1 << 20, 0x5A);
    // The transport opens the device per transaction; keep one session's state across opens.
    void Enumerate(std::vector<platform::usb::InterfaceInfo>* out) override { out->push_back({kPath, "", "", "", ""}); }
    // Each open returns a new Shared that wraps the single `device`, so dataLeft_, offset_ and
    // statusDue_ carry over from one open to the next.
    std::unique_ptr<platform::usb::Device> Open(const std::string& path) override {
        if (path != kPath) return nullptr;
        return std::make_unique<Shared>(&device);
    }
    // image is declared before device, so it is constructed first and destroyed after it.
    Loopback device{&image};

private:
    // Forwards each call to the shared Loopback without owning it, except CancelInterruptRead and
    // LinkSpeedMbps, which answer on their own.
    struct Shared : platform::usb::Device {
        explicit Shared(Loopback* d) : d_(d) {}
        Result GetDeviceDescriptor(uint8_t o[18]) override { return d_->GetDeviceDescriptor(o); }
        Result GetStringDescriptor(uint8_t i, uint16_t l, uint8_t* b, size_t c, size_t* g) override {
            return d_->GetStringDescriptor(i, l, b, c, g);
        }
        void SetTimeouts(uint32_t a, uint32_t b, uint32_t c) override { d_->SetTimeouts(a, b, c); }
        Result Control(const ControlSetup& s, uint8_t* d, size_t* n) override { return d_->Control(s, d, n); }
        Result BulkRead(void* b, size_t l, size_t* g) override { return d_->BulkRead(b, l, g); }
        Result BulkWrite(const void* b, size_t l, size_t* p) override { return d_->BulkWrite(b, l, p); }
        Result StartInterruptRead(size_t l) override { return d_->StartInterruptRead(l); }
        Result PollInterruptRead(uint8_t* o, size_t c, size_t* g) override { return d_->PollInterruptRead(o, c, g); }
        void CancelInterruptRead() override {}
        uint32_t LinkSpeedMbps() override { return 480; }
        Loopback* d_;
    };
};

// The order matters: the lock folder and the loopback backend must be installed before
// GetDeviceList enumerates, so the list holds the loopback path. list[0] is taken on the
// assumption that the list is not empty, and the list is freed with delete[].
struct Setup {
    Setup() {
        char tmpl[] = "/tmp/rzdrv-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        SetDeviceLockFolderForTest(dir);
        platform::usb::SetBackendsForTest({&backend});
        DeviceRecord* list = nullptr;
        uint32_t count = 0;
        CUsbIO::GetDeviceList(&list, &count);
        io.reset(static_cast<CUsbIO*>(CreateUsbIo(list[0], kCid)));
        delete[] list;
    }
    std::string dir;
    LoopbackBackend backend;
    std::unique_ptr<CUsbIO> io;
};

// A function-local static, built on first use and shared by every benchmark here; C++ makes its
// initialisation thread-safe.
Setup& Env() {
    static Setup s;
    return s;
}

// Each Read is timed by hand and reported through SetIterationTime, and the memcpy reference is
// timed in the same iteration so that both see the same load; the two totals give ratio_to_memcpy.
void BM_ReadImageBlock(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    std::vector<uint8_t> buf(size);
    benchref::MemcpyReference ref(size);
    double readSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        bool ok = Env().io->Read(buf.data(), uint32_t(size), 0);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(ok);
        state.SetIterationTime(s);
        readSeconds += s;
        copySeconds += ref.Seconds(size, size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    benchref::ReportRatio(state, readSeconds, copySeconds);
}
BENCHMARK(BM_ReadImageBlock)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime();

void BM_MemcpyReference(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    std::vector<uint8_t> src(size, 1), dst(size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_MemcpyReference)->Arg(64 << 10)->Arg(1 << 20);

void BM_CommandWithoutData(benchmark::State& state) {
    // Unless its opcode is 0xA8, the loopback gives this command no data phase, so only the
    // command block and status round trip is timed.
    for (auto _ : state) benchmark::DoNotOptimize(Env().io->ReserveUnit(0));
}
BENCHMARK(BM_CommandWithoutData);

void BM_LockRoundTrip(benchmark::State& state) {
    // The lock is opened once, outside the loop, and nothing else holds it, so each iteration is
    // one uncontended acquire and release.
    DeviceLock lock;
    lock.Open("Global\\RZDrv2006ACCESSbench");
    for (auto _ : state) {
        lock.Acquire(0);
        lock.Release();
    }
}
BENCHMARK(BM_LockRoundTrip);

void BM_BareFlockReference(benchmark::State& state) {
    std::string path = Env().dir + "/bare.lock";
    // Same folder as the device locks; the return values of open and flock are not checked.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    for (auto _ : state) {
        flock(fd, LOCK_EX | LOCK_NB);
        flock(fd, LOCK_UN);
    }
    close(fd);
}
BENCHMARK(BM_BareFlockReference);
}  // namespace

BENCHMARK_MAIN();
