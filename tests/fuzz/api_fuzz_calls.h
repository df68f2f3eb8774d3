// One RZ call of the API sequence fuzzer, decoded from the input: the export, its
// arguments, and caller buffers on the heap of exactly the size the call may read or
// write, so that AddressSanitizer sees a byte too many.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rzdrv.h"

namespace apifuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t U16() { return uint32_t(Byte()) | uint32_t(Byte()) << 8; }
    uint32_t U32() { return U16() | U16() << 16; }
    // The next n bytes (fewer at the end), for a plan that runs on another thread.
    std::vector<uint8_t> Take(size_t n);

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

// Where a call runs: the application's main thread, the image callback (on the driver's
// callback thread) or a second application thread racing the main one.
enum class Site { Main, Callback, Racer };

// What the calls of one thread share: the handle variable they pass and the records the
// driver handed to them (given back with RZMemFree, never touched afterwards).
struct CallState {
    Site site = Site::Main;
    HDevice handle = 0;
    std::vector<void*> records;
};

// Device and service calls, selected by code (any value; taken modulo their count). The
// job, scan and life-cycle calls that change the harness's own state live in the runner.
constexpr uint8_t kServiceCallCount = 38;
void RunServiceCall(uint8_t code, Input& in, CallState& state);
// The pass-through calls (RZSCSICommand, RZUSBBypass): raw transfers that wait for the
// scanner's answer, so only a thread that can wake the scanner makes them.
bool IsPassThrough(uint8_t code);

// The calls a callback may make: the export must not report success for the ones the
// callback contract refuses (stop, terminate, driver start).
void RunCallbackCall(uint8_t code, Input& in, CallState& state);

// A call a second application thread makes while the main thread goes on (a device call,
// a stop of the job, or the end of the device or the driver).
void RunRacingCall(uint8_t code, Input& in, CallState& state, bool withDriverStop);

// Held around RZInitializeDriver and RZTerminateDriver outside the callback: a call the
// callback makes meanwhile may find the driver down and answer as without one.
class DriverChange {
public:
    DriverChange();
    ~DriverChange();
    DriverChange(const DriverChange&) = delete;
    DriverChange& operator=(const DriverChange&) = delete;
};

// Aborts on a positive status, which no export may return.
void Check(const char* what, int32_t status);

// Gives every record back to the driver.
void FreeRecords(CallState& state);

// A scan settings record from five bytes (the shape of the page and its form) and a sixth
// (job pages, continuous scanning, batch cache, multi-feed and skew policy, imprinter).
ScanParameter ScanRecord(Input& in);

}  // namespace apifuzz
