// The virtual scanners of sim::ScannerSet as a USB backend module: the driver's platform
// layer finds the entry point below (in the process, or by loading this library) and sees
// each scanner as an imaging-class device interface. Each open handle keeps its own
// time-outs and interrupt read.
#include "sim/usb_module.h"

#include <algorithm>
#include <cstring>

#include "sim/scanner_set.h"
#include "sim/sim_ids.h"

namespace sim {
namespace {
using platform::usb::Backend;
using platform::usb::ControlSetup;
using platform::usb::Device;
using platform::usb::InterfaceInfo;
using platform::usb::Result;

// Maps each simulator transfer outcome onto the platform result of the same name; a value outside
// the enum falls through to Error.
Result ToResult(sim::Transfer t) {
    switch (t) {
    case sim::Transfer::Ok: return Result::Ok;
    case sim::Transfer::Gone: return Result::Gone;
    case sim::Transfer::Timeout: return Result::Timeout;
    case sim::Transfer::Stall: return Result::Stall;
    case sim::Transfer::Pending: return Result::Pending;
    case sim::Transfer::Error: return Result::Error;
    }
    return Result::Error;
}

// One open handle on a shared scanner: handles opened on the same path share the scanner's state,
// but each keeps its own read and write time-outs and its own interrupt-read state.
class VirtualDevice : public Device {
public:
    explicit VirtualDevice(std::shared_ptr<sim::VirtualScanner> s) : s_(std::move(s)) {}

    Result GetDeviceDescriptor(uint8_t out[18]) override {
        if (!s_->Present()) return Result::Gone;
        s_->DeviceDescriptor(out);
        return Result::Ok;
    }
    Result GetStringDescriptor(uint8_t index, uint16_t, uint8_t* buf, size_t cap, size_t* got) override {
        *got = 0;
        if (!s_->Present()) return Result::Gone;
        std::vector<uint8_t> d;
        // An index the scanner has no string for is reported as a stall.
        if (!s_->StringDescriptor(index, &d)) return Result::Stall;
        *got = std::min(cap, d.size());
        std::memcpy(buf, d.data(), *got);
        return Result::Ok;
    }
    void SetTimeouts(uint32_t readSec, uint32_t writeSec, uint32_t eventSec) override {
        read_ = readSec;
        write_ = writeSec;
        // The event time-out is only handed to the scanner, which logs all three; this handle
        // keeps the read and write ones for its transfers.
        s_->NoteTimeouts(readSec, writeSec, eventSec);
    }
    Result Control(const ControlSetup& st, uint8_t* data, size_t* transferred) override {
        // Bit 0x80 of requestType marks a device-to-host request, so IN requests wait with the
        // read time-out and OUT requests with the write one; 0 means no host limit, and the
        // scanner caps the wait itself.
        const uint32_t t = (st.requestType & 0x80) ? read_ : write_;
        return ToResult(s_->Control(st.requestType, st.request, st.value, st.index, data, st.length, transferred, t));
    }
    Result BulkRead(void* buf, size_t len, size_t* got) override {
        return ToResult(s_->BulkIn(static_cast<uint8_t*>(buf), len, got, read_));
    }
    Result BulkWrite(const void* buf, size_t len, size_t* put) override {
        return ToResult(s_->BulkOut(static_cast<const uint8_t*>(buf), len, put, write_));
    }
    Result StartInterruptRead(size_t len) override {
        if (!s_->Present()) return Result::Gone;
        // A button packet is at most 8 bytes, so a larger request is clipped to 8.
        interruptLen_ = std::min<size_t>(len, 8);
        interruptPending_ = true;
        // Starting only arms the read; the data arrives through PollInterruptRead.
        return Result::Pending;
    }
    Result PollInterruptRead(uint8_t* out, size_t cap, size_t* got) override {
        *got = 0;
        // Polling without an armed read is an error, so StartInterruptRead must come first.
        if (!interruptPending_) return Result::Error;
        const Result r = ToResult(s_->InterruptIn(out, std::min(cap, interruptLen_), got));
        // The read stays armed while the scanner has no button packet (Pending); data or any
        // failure disarms it.
        if (r != Result::Pending) interruptPending_ = false;
        return r;
    }
    void CancelInterruptRead() override { interruptPending_ = false; }
    uint32_t LinkSpeedMbps() override { return s_->LinkSpeedMbps(); }

private:
    std::shared_ptr<sim::VirtualScanner> s_;
    uint32_t read_ = 0, write_ = 0;
    bool interruptPending_ = false;
    size_t interruptLen_ = 8;
};

class VirtualScannerBackend : public Backend {
public:
    void Enumerate(std::vector<InterfaceInfo>* out) override {
        // Scanners that are not present are left out, so an unplugged scanner is not listed until
        // it is replugged.
        for (auto& s : sim::ScannerSet::Instance().All()) {
            if (!s->Present()) continue;
            // The device setup texts the system keeps under the driver key.
            out->push_back(InterfaceInfo{s->Path(), s->InstanceText(), s->DriverKey(), kVendorText, kProductText});
        }
    }
    std::unique_ptr<Device> Open(const std::string& path) override {
        auto s = sim::ScannerSet::Instance().ByPath(path);
        // Null for an unknown path or for an unplugged scanner.
        if (!s || !s->Present()) return nullptr;
        return std::unique_ptr<Device>(new VirtualDevice(std::move(s)));
    }
};
}  // namespace

}  // namespace sim

// Hands out the same backend object on every call; the function-local static is initialised once.
extern "C" RZ_SIM_EXPORT platform::usb::Backend* rzdrv_virtual_usb_backend_v1() {
    // Never destroyed: the driver may still close devices after static destructors ran.
    static sim::VirtualScannerBackend* backend = new sim::VirtualScannerBackend;
    return backend;
}
