#include "platform/usb_backend_libusb.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

namespace platform {
namespace usb {
namespace {
constexpr int kInterface = 0;
constexpr int kMaxPorts = 8;   // USB allows at most 7 tiers below the root
constexpr const char* kImagingClass = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
// One transfer moves at most this much; callers loop over short transfers.
constexpr size_t kMaxTransfer = size_t(1) << 30;
// An interrupt read is polled: each poll waits this long for the device.
constexpr unsigned kInterruptPollMs = 1;

Result ToResult(int r) {
    switch (r) {
    case LIBUSB_SUCCESS: return Result::Ok;
    case LIBUSB_ERROR_NO_DEVICE: return Result::Gone;
    case LIBUSB_ERROR_TIMEOUT: return Result::Timeout;
    case LIBUSB_ERROR_PIPE: return Result::Stall;
    default: return Result::Error;
    }
}

unsigned TimeoutMs(uint32_t seconds) {
    // 0 is "no time-out" for both.
    return seconds > UINT_MAX / 1000 ? UINT_MAX : seconds * 1000u;
}

struct Endpoints {
    unsigned char bulkIn = 0, bulkOut = 0, interruptIn = 0;
};

Endpoints FindEndpoints(const LibusbCalls& c, libusb_device* dev) {
    Endpoints e;
    libusb_config_descriptor* cfg = nullptr;
    if (c.get_active_config_descriptor(dev, &cfg) != LIBUSB_SUCCESS || !cfg) return e;
    if (cfg->bNumInterfaces > kInterface && cfg->interface[kInterface].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = cfg->interface[kInterface].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const unsigned char addr = alt.endpoint[i].bEndpointAddress;
            const bool in = (addr & LIBUSB_ENDPOINT_IN) != 0;
            switch (alt.endpoint[i].bmAttributes & 3) {
            case LIBUSB_TRANSFER_TYPE_BULK:
                if (in && !e.bulkIn) e.bulkIn = addr;
                if (!in && !e.bulkOut) e.bulkOut = addr;
                break;
            case LIBUSB_TRANSFER_TYPE_INTERRUPT:
                if (in && !e.interruptIn) e.interruptIn = addr;
                break;
            default: break;
            }
        }
    }
    c.free_config_descriptor(cfg);
    return e;
}

}  // namespace

// One open device: its handle, the claim of interface 0, and the transfers running on it.
struct LibusbBackend::Handle {
    Handle(const LibusbCalls& calls, std::string devicePath, libusb_device* device, libusb_device_handle* handle,
           Endpoints endpoints, int linkSpeed)
        : c(calls), path(std::move(devicePath)), dev(device), h(handle), ep(endpoints), speed(linkSpeed) {}
    ~Handle() {
        if (claimed) c.release_interface(h, kInterface);
        c.close(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Starts a transfer, claiming the interface first when the transfer needs it; false
    // with *r when the transfer cannot run.
    bool Begin(bool needsClaim, Result* r) {
        std::lock_guard<std::mutex> g(mu);
        if (closed) {
            *r = Result::Gone;   // closed for this process while this view lived
            return false;
        }
        if (needsClaim && !claimed) {
            const int rc = c.claim_interface(h, kInterface);
            if (rc != LIBUSB_SUCCESS) {
                if (rc == LIBUSB_ERROR_NO_DEVICE) gone = true;
                *r = ToResult(rc);   // another program's claim (busy) is an error
                return false;
            }
            claimed = true;
            kept = true;
        }
        ++inFlight;
        return true;
    }
    void End(int rc) {
        std::lock_guard<std::mutex> g(mu);
        --inFlight;
        if (rc == LIBUSB_ERROR_NO_DEVICE) gone = true;
        if (inFlight == 0 && releaseAsked) ReleaseLocked();
    }
    // Releasing the interface would end a transfer that runs on it: the last one releases.
    void ReleaseLocked() {
        if (!claimed) return;
        if (inFlight > 0) {
            releaseAsked = true;
            return;
        }
        c.release_interface(h, kInterface);
        claimed = false;
        releaseAsked = false;
    }
    bool Usable() {
        std::lock_guard<std::mutex> g(mu);
        return !gone && !closed;
    }

    const LibusbCalls& c;
    const std::string path;
    libusb_device* const dev;   // referenced by the open handle
    libusb_device_handle* const h;
    const Endpoints ep;
    const int speed;
    int views = 0;   // guarded by the backend's mutex

    std::mutex mu;   // the fields below
    bool kept = false;      // stays open when no view uses it
    bool claimed = false;
    bool releaseAsked = false;
    bool closed = false;
    bool gone = false;      // a transfer found the device gone
    int inFlight = 0;
};

// What the transport holds for one use: a view of a handle, with its own time-outs and
// pending interrupt read.
class LibusbDevice : public Device {
public:
    LibusbDevice(LibusbBackend* owner, std::shared_ptr<LibusbBackend::Handle> handle)
        : owner_(owner), k_(std::move(handle)), c_(k_->c) {}
    ~LibusbDevice() override { owner_->ViewEnded(k_); }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    Result GetDeviceDescriptor(uint8_t out[18]) override {
        size_t got = 0;
        const Result r = Descriptor(LIBUSB_DT_DEVICE << 8, 0, out, 18, &got);
        return (r == Result::Ok && got != 18) ? Result::Error : r;
    }
    Result GetStringDescriptor(uint8_t index, uint16_t lang, uint8_t* buf, size_t cap, size_t* got) override {
        return Descriptor(uint16_t(LIBUSB_DT_STRING << 8 | index), lang, buf, cap, got);
    }
    void SetTimeouts(uint32_t readSec, uint32_t writeSec, uint32_t) override {
        readMs_ = TimeoutMs(readSec);
        writeMs_ = TimeoutMs(writeSec);
    }
    Result Control(const ControlSetup& s, uint8_t* data, size_t* transferred) override {
        *transferred = 0;
        // Standard requests (descriptors) go to the device itself: no claim, so listing
        // and identifying a scanner never disturbs a program that holds its interface.
        Result r = Result::Error;
        if (!k_->Begin((s.requestType & 0x60) != LIBUSB_REQUEST_TYPE_STANDARD, &r)) return r;
        const unsigned t = (s.requestType & LIBUSB_ENDPOINT_IN) ? readMs_ : writeMs_;
        const int n = c_.control_transfer(k_->h, s.requestType, s.request, s.value, s.index, data, s.length, t);
        k_->End(n < 0 ? n : LIBUSB_SUCCESS);
        if (n < 0) return ToResult(n);
        *transferred = size_t(n);
        return Result::Ok;
    }
    Result BulkRead(void* buf, size_t len, size_t* got) override {
        return Bulk(k_->ep.bulkIn, static_cast<unsigned char*>(buf), len, got, readMs_);
    }
    Result BulkWrite(const void* buf, size_t len, size_t* put) override {
        // libusb takes a non-const buffer for both directions; an out transfer only reads it.
        return Bulk(k_->ep.bulkOut, static_cast<unsigned char*>(const_cast<void*>(buf)), len, put, writeMs_);
    }
    Result StartInterruptRead(size_t len) override {
        if (!k_->ep.interruptIn) return Result::Error;
        interruptLen_ = std::min<size_t>(len, sizeof interruptBuf_);
        interruptPending_ = true;
        return Result::Pending;
    }
    Result PollInterruptRead(uint8_t* out, size_t cap, size_t* got) override {
        *got = 0;
        if (!interruptPending_) return Result::Error;
        Result r = Result::Error;
        if (!k_->Begin(true, &r)) {
            interruptPending_ = false;
            return r;
        }
        int n = 0;
        const int rc =
            c_.interrupt_transfer(k_->h, k_->ep.interruptIn, interruptBuf_, int(interruptLen_), &n, kInterruptPollMs);
        k_->End(rc);
        if (rc == LIBUSB_ERROR_TIMEOUT && n == 0) return Result::Pending;
        interruptPending_ = false;
        if (rc != LIBUSB_SUCCESS) return ToResult(rc);
        *got = std::min(cap, size_t(n));
        std::memcpy(out, interruptBuf_, *got);
        return Result::Ok;
    }
    void CancelInterruptRead() override { interruptPending_ = false; }
    uint32_t LinkSpeedMbps() override {
        switch (k_->speed) {
        case LIBUSB_SPEED_LOW: return 1;
        case LIBUSB_SPEED_FULL: return 12;
        case LIBUSB_SPEED_UNKNOWN: return 0;
        default: return 480;   // high speed and above
        }
    }

private:
    Result Descriptor(uint16_t value, uint16_t index, uint8_t* buf, size_t cap, size_t* got) {
        const ControlSetup s{LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, value, index,
                             uint16_t(std::min<size_t>(cap, 0xFFFF))};
        return Control(s, buf, got);
    }
    Result Bulk(unsigned char ep, unsigned char* buf, size_t len, size_t* done, unsigned timeoutMs) {
        *done = 0;
        if (!ep) return Result::Error;
        Result r = Result::Error;
        if (!k_->Begin(true, &r)) return r;
        int n = 0;
        const int rc = c_.bulk_transfer(k_->h, ep, buf, int(std::min(len, kMaxTransfer)), &n, timeoutMs);
        k_->End(rc);
        *done = n > 0 ? size_t(n) : 0;
        return ToResult(rc);
    }

    LibusbBackend* owner_;
    std::shared_ptr<LibusbBackend::Handle> k_;
    const LibusbCalls& c_;
    unsigned readMs_ = 0, writeMs_ = 0;
    bool interruptPending_ = false;
    size_t interruptLen_ = 8;
    unsigned char interruptBuf_[64] = {};
};

namespace {
struct DeviceList {
    const LibusbCalls& c;
    libusb_device** list = nullptr;
    ssize_t count = 0;
    DeviceList(const LibusbCalls& calls, libusb_context* ctx) : c(calls) {
        count = ctx ? c.get_device_list(ctx, &list) : 0;
        if (count < 0) count = 0;
    }
    ~DeviceList() {
        if (list) c.free_device_list(list, 1);
    }
};

// Calls visit(device, path) for each present device of a wanted model, until it returns
// true. Without an ID filter no device is wanted; devices are not opened here.
void ForEachWanted(const LibusbCalls& c, libusb_context* ctx,
                   const std::function<bool(libusb_device*, const std::string&)>& visit) {
    const IdFilter wanted = GetIdFilter();
    if (!wanted) return;
    DeviceList all(c, ctx);
    for (ssize_t i = 0; i < all.count; ++i) {
        libusb_device* dev = all.list[i];
        libusb_device_descriptor d;
        if (c.get_device_descriptor(dev, &d) != LIBUSB_SUCCESS || !wanted(d.idVendor, d.idProduct)) continue;
        uint8_t ports[kMaxPorts];
        const int n = c.get_port_numbers(dev, ports, kMaxPorts);
        if (n < 0) continue;
        if (visit(dev, LibusbBackend::PathOf(d.idVendor, d.idProduct, c.get_bus_number(dev), ports, n))) return;
    }
}
}  // namespace

std::string LibusbBackend::PathOf(uint16_t vid, uint16_t pid, uint8_t bus, const uint8_t* ports, int portCount) {
    char head[64];
    std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#usb-%u-", vid, pid, unsigned(bus));
    std::string path = head;
    for (int i = 0; i < portCount; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
    return path + "#" + kImagingClass;
}

LibusbBackend::~LibusbBackend() {
    std::lock_guard<std::mutex> g(mu_);
    kept_.clear();
}

libusb_context* LibusbBackend::Context() {
    std::lock_guard<std::mutex> g(ctxMu_);
    if (!tried_) {
        tried_ = true;
        if (calls_.init(&ctx_) != LIBUSB_SUCCESS) ctx_ = nullptr;
    }
    return ctx_;
}

bool LibusbBackend::Owns(const std::string& path) {
    return path.compare(0, 8, "\\\\?\\usb#") == 0 && path.find("#usb-") != std::string::npos;
}

void LibusbBackend::Enumerate(std::vector<InterfaceInfo>* out) {
    ForEachWanted(calls_, Context(), [&](libusb_device*, const std::string& path) {
        const size_t a = path.find('#'), b = path.find('#', a + 1);
        out->push_back(InterfaceInfo{path, path.substr(b + 1, path.find('#', b + 1) - b - 1), "", "", ""});
        return false;
    });
}

std::shared_ptr<LibusbBackend::Handle> LibusbBackend::OpenHandle(const std::string& path) {
    std::shared_ptr<Handle> opened;
    ForEachWanted(calls_, Context(), [&](libusb_device* dev, const std::string& p) {
        if (p != path) return false;
        libusb_device_handle* h = nullptr;
        if (calls_.open(dev, &h) != LIBUSB_SUCCESS || !h) return true;   // gone, or no access
        calls_.set_auto_detach_kernel_driver(h, 1);
        try {
            opened = std::make_shared<Handle>(calls_, path, dev, h, FindEndpoints(calls_, dev),
                                              calls_.get_device_speed(dev));
        } catch (...) {
            calls_.close(h);
            throw;
        }
        return true;
    });
    return opened;
}

std::unique_ptr<Device> LibusbBackend::Open(const std::string& path) {
    if (!Owns(path)) return nullptr;
    std::lock_guard<std::mutex> g(mu_);
    std::shared_ptr<Handle>& slot = kept_[path];
    if (!slot || !slot->Usable()) slot = OpenHandle(path);
    if (!slot) {
        kept_.erase(path);
        return nullptr;
    }
    std::unique_ptr<Device> view(new LibusbDevice(this, slot));
    ++slot->views;
    return view;
}

bool LibusbBackend::Present(const std::string& path) {
    if (!Owns(path)) return false;
    std::lock_guard<std::mutex> g(mu_);
    std::shared_ptr<Handle>& slot = kept_[path];
    if (slot && slot->Usable()) {
        // Still on the bus: the library keeps one device object per attached device, so a
        // device unplugged (or plugged in again) is not the one the handle was opened on.
        bool there = false;
        {
            DeviceList all(calls_, Context());
            for (ssize_t i = 0; i < all.count && !there; ++i) there = all.list[i] == slot->dev;
        }
        if (there) {
            std::lock_guard<std::mutex> hg(slot->mu);
            slot->kept = true;
            return true;
        }
        std::lock_guard<std::mutex> hg(slot->mu);
        slot->gone = true;
        slot->ReleaseLocked();
    }
    // Not open, or lost: the check opens it as a transaction would, and keeps it for them.
    slot = OpenHandle(path);
    if (!slot) {
        kept_.erase(path);
        return false;
    }
    std::lock_guard<std::mutex> hg(slot->mu);
    slot->kept = true;
    return true;
}

void LibusbBackend::Release(const std::string& path) {
    std::shared_ptr<Handle> h;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = kept_.find(path);
        if (it == kept_.end()) return;
        h = it->second;
    }
    std::lock_guard<std::mutex> hg(h->mu);
    h->ReleaseLocked();
}

void LibusbBackend::Close(const std::string& path) {
    std::shared_ptr<Handle> h;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = kept_.find(path);
        if (it == kept_.end()) return;
        h = std::move(it->second);
        kept_.erase(it);
    }
    {
        // Views still held end their transfers as gone; the handle closes with the last.
        std::lock_guard<std::mutex> hg(h->mu);
        h->closed = true;
        h->ReleaseLocked();
    }
}

void LibusbBackend::ViewEnded(const std::shared_ptr<Handle>& h) {
    std::lock_guard<std::mutex> g(mu_);
    if (--h->views > 0) return;
    {
        std::lock_guard<std::mutex> hg(h->mu);
        if (h->kept && !h->gone && !h->closed) return;
    }
    auto it = kept_.find(h->path);
    if (it != kept_.end() && it->second == h) kept_.erase(it);
}

const LibusbCalls& RealLibusbCalls() {
    static const LibusbCalls calls = {
        libusb_init,           libusb_get_device_list,
        libusb_free_device_list, libusb_get_device_descriptor,
        libusb_get_bus_number, libusb_get_port_numbers,
        libusb_get_device_speed, libusb_get_active_config_descriptor,
        libusb_free_config_descriptor, libusb_open,
        libusb_close,          libusb_set_auto_detach_kernel_driver,
        libusb_claim_interface, libusb_release_interface,
        libusb_control_transfer, libusb_bulk_transfer,
        libusb_interrupt_transfer,
    };
    return calls;
}

Backend* LibusbBackendInstance() {
    // Never destroyed: devices may be closed after static destructors ran.
    static LibusbBackend* backend = new LibusbBackend(RealLibusbCalls());
    return backend;
}
}  // namespace usb
}  // namespace platform
