#include "platform/usb_backend_libusb.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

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

class LibusbDevice : public Device {
public:
    LibusbDevice(const LibusbCalls& c, libusb_device_handle* h, Endpoints ep, int speed)
        : c_(c), h_(h), ep_(ep), speed_(speed) {}
    ~LibusbDevice() override {
        c_.release_interface(h_, kInterface);
        c_.close(h_);
    }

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
        const unsigned t = (s.requestType & LIBUSB_ENDPOINT_IN) ? readMs_ : writeMs_;
        const int r = c_.control_transfer(h_, s.requestType, s.request, s.value, s.index, data, s.length, t);
        if (r < 0) return ToResult(r);
        *transferred = size_t(r);
        return Result::Ok;
    }
    Result BulkRead(void* buf, size_t len, size_t* got) override {
        return Bulk(ep_.bulkIn, static_cast<unsigned char*>(buf), len, got, readMs_);
    }
    Result BulkWrite(const void* buf, size_t len, size_t* put) override {
        // libusb takes a non-const buffer for both directions; an out transfer only reads it.
        return Bulk(ep_.bulkOut, static_cast<unsigned char*>(const_cast<void*>(buf)), len, put, writeMs_);
    }
    Result StartInterruptRead(size_t len) override {
        if (!ep_.interruptIn) return Result::Error;
        interruptLen_ = std::min<size_t>(len, sizeof interruptBuf_);
        interruptPending_ = true;
        return Result::Pending;
    }
    Result PollInterruptRead(uint8_t* out, size_t cap, size_t* got) override {
        *got = 0;
        if (!interruptPending_) return Result::Error;
        int n = 0;
        const int r = c_.interrupt_transfer(h_, ep_.interruptIn, interruptBuf_, int(interruptLen_), &n, kInterruptPollMs);
        if (r == LIBUSB_ERROR_TIMEOUT && n == 0) return Result::Pending;
        interruptPending_ = false;
        if (r != LIBUSB_SUCCESS) return ToResult(r);
        *got = std::min(cap, size_t(n));
        std::memcpy(out, interruptBuf_, *got);
        return Result::Ok;
    }
    void CancelInterruptRead() override { interruptPending_ = false; }
    uint32_t LinkSpeedMbps() override {
        switch (speed_) {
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
        int n = 0;
        const int r = c_.bulk_transfer(h_, ep, buf, int(std::min(len, kMaxTransfer)), &n, timeoutMs);
        *done = n > 0 ? size_t(n) : 0;
        return ToResult(r);
    }

    const LibusbCalls& c_;
    libusb_device_handle* h_;
    Endpoints ep_;
    int speed_;
    unsigned readMs_ = 0, writeMs_ = 0;
    bool interruptPending_ = false;
    size_t interruptLen_ = 8;
    unsigned char interruptBuf_[64] = {};
};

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

libusb_context* LibusbBackend::Context() {
    std::lock_guard<std::mutex> g(mu_);
    if (!tried_) {
        tried_ = true;
        if (calls_.init(&ctx_) != LIBUSB_SUCCESS) ctx_ = nullptr;
    }
    return ctx_;
}

void LibusbBackend::Enumerate(std::vector<InterfaceInfo>* out) {
    ForEachWanted(calls_, Context(), [&](libusb_device*, const std::string& path) {
        const size_t a = path.find('#'), b = path.find('#', a + 1);
        out->push_back(InterfaceInfo{path, path.substr(b + 1, path.find('#', b + 1) - b - 1), "", "", ""});
        return false;
    });
}

std::unique_ptr<Device> LibusbBackend::Open(const std::string& path) {
    if (path.compare(0, 8, "\\\\?\\usb#") != 0 || path.find("#usb-") == std::string::npos) return nullptr;
    std::unique_ptr<Device> opened;
    ForEachWanted(calls_, Context(), [&](libusb_device* dev, const std::string& p) {
        if (p != path) return false;
        libusb_device_handle* h = nullptr;
        if (calls_.open(dev, &h) != LIBUSB_SUCCESS || !h) return true;   // gone, or no access
        calls_.set_auto_detach_kernel_driver(h, 1);
        if (calls_.claim_interface(h, kInterface) != LIBUSB_SUCCESS) {
            calls_.close(h);
            return true;
        }
        opened.reset(new LibusbDevice(calls_, h, FindEndpoints(calls_, dev), calls_.get_device_speed(dev)));
        return true;
    });
    return opened;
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
