// A fake USB bus behind the libusb call table, for tests of the libusb backend.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/usb_libusb_calls.h"

namespace fakeusb {
using platform::usb::LibusbCalls;

// The backend's libusb_device and libusb_device_handle pointers are both this object's address
// cast, so a handle is its device, and state set through one is seen through the other.
struct FakeDevice {
    uint16_t vid = 0x2F1A, pid = 0x0640, bcd = 0x0100;
    uint8_t bus = 1;
    std::vector<uint8_t> ports{2};
    int speed = LIBUSB_SPEED_HIGH;
    // A gone device is left out of the device list, and open, claim and every transfer on it fail
    // with LIBUSB_ERROR_NO_DEVICE.
    bool gone = false;
    int opens = 0;
    // Claims and releases of interface 0 made by this process.
    int claims = 0, releases = 0;
    // The process that holds interface 0 (0: none). Tests of several processes point it at
    // shared memory; another process's claim makes a claim fail as busy, as usbfs does.
    std::atomic<int> ownClaim{0};
    // By default the claim owner is this device's own counter; only the pointer is redirected to
    // shared memory.
    std::atomic<int>* claimOwner = &ownClaim;
    std::string vendor = "RZ", product = "Sheet Scanner", serial = "USB0001";
    // Endpoints of interface 0.
    libusb_endpoint_descriptor eps[3] = {};
    // The constructor links eps, alt, iface and cfg through pointers into this same object.
    libusb_interface_descriptor alt = {};
    libusb_interface iface = {};
    libusb_config_descriptor cfg = {};

    // Interface 0: bulk in 0x81, bulk out 0x02, interrupt in 0x83.
    FakeDevice() {
        const unsigned char addrs[3] = {0x81, 0x02, 0x83};
        const uint8_t kinds[3] = {LIBUSB_TRANSFER_TYPE_BULK, LIBUSB_TRANSFER_TYPE_BULK, LIBUSB_TRANSFER_TYPE_INTERRUPT};
        for (int i = 0; i < 3; ++i) {
            eps[i].bEndpointAddress = addrs[i];
            eps[i].bmAttributes = kinds[i];
        }
        alt.bNumEndpoints = 3;
        alt.endpoint = eps;
        iface.altsetting = &alt;
        iface.num_altsetting = 1;
        cfg.bNumInterfaces = 1;
        cfg.interface = &iface;
    }
    // Copying is deleted because a copy's descriptor pointers would still point into the original.
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;
};

struct Call {
    std::string what;
    // For bulk and interrupt calls endpointOrType holds the endpoint; for control calls it holds
    // bmRequestType.
    unsigned endpointOrType = 0, request = 0, value = 0, index = 0, length = 0, timeoutMs = 0;
    std::vector<uint8_t> out;  // bytes the host sent
};

// The one fake bus of a test.
struct FakeBus {
    // With initFails the init entry still hands back the bus as the context but returns
    // LIBUSB_ERROR_ACCESS.
    bool initFails = false;
    std::vector<FakeDevice*> devices;
    std::vector<Call> calls;
    // TakeResult sets it back to success once it is used, so a failure set here hits only one
    // transfer.
    int nextResult = LIBUSB_SUCCESS;   // result of the next transfer
    // inData is never consumed: every in transfer copies from its start.
    std::vector<uint8_t> inData;       // what the next in transfer brings
    int handlesOpen = 0;
    // Standard descriptor requests are answered from the device's fields (else from inData).
    bool answerDescriptors = false;
    // Runs inside the next bulk or interrupt transfer (another thread's call meanwhile).
    std::function<void()> duringTransfer;
};

// The device or string descriptor a device gives for a GET_DESCRIPTOR request.
inline std::vector<uint8_t> DescriptorOf(const FakeDevice& d, uint16_t value) {
    // Value 0x0100 is the device descriptor: 18 bytes with vid, pid and bcd little-endian at 8-13,
    // and string indexes 1, 2 and 3 at 14-16.
    if (value == 0x0100) {
        std::vector<uint8_t> b(18, 0);
        b[0] = 18;
        b[1] = 1;
        b[8] = uint8_t(d.vid), b[9] = uint8_t(d.vid >> 8);
        b[10] = uint8_t(d.pid), b[11] = uint8_t(d.pid >> 8);
        b[12] = uint8_t(d.bcd), b[13] = uint8_t(d.bcd >> 8);
        b[14] = 1, b[15] = 2, b[16] = 3;
        return b;
    }
    const uint8_t index = uint8_t(value);
    // Only string descriptors 0 to 3 exist; anything else gives an empty reply, which the control
    // entry turns into a pipe error when descriptors are answered.
    if ((value >> 8) != 3 || index > 3) return {};
    // String 0 lists one language, 0x0409.
    if (index == 0) return {4, 3, 0x09, 0x04};
    const std::string& t = index == 1 ? d.vendor : index == 2 ? d.product : d.serial;
    // Strings are UTF-16LE, with a length byte of 2 + 2n. For "RZ" this gives {6, 3, 'R', 0, 'Z',
    // 0}.
    std::vector<uint8_t> b{uint8_t(2 + 2 * t.size()), 3};
    for (char c : t) b.insert(b.end(), {uint8_t(c), 0});
    return b;
}
// Every entry dereferences g_bus, so a test must set it before the backend makes its first call.
inline FakeBus* g_bus = nullptr;

inline FakeDevice* Dev(libusb_device* d) { return reinterpret_cast<FakeDevice*>(d); }
inline FakeDevice* Dev(libusb_device_handle* h) { return reinterpret_cast<FakeDevice*>(h); }

inline int TakeResult() {
    const int r = g_bus->nextResult;
    g_bus->nextResult = LIBUSB_SUCCESS;
    return r;
}

// Transfers other than standard requests need interface 0 claimed by this process.
inline bool ClaimedHere(libusb_device_handle* h) { return Dev(h)->claimOwner->load() == int(getpid()); }

inline int FakeTransfer(libusb_device_handle* h, const char* what, unsigned char ep, unsigned char* data, int length,
                 int* transferred, unsigned timeout) {
    // The call is filled in first but recorded only once the gone and claim checks pass.
    Call c{what, ep, 0, 0, 0, unsigned(length), timeout, {}};
    *transferred = 0;
    if (Dev(h)->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (!ClaimedHere(h)) return LIBUSB_ERROR_NOT_FOUND;
    // The hook is moved out and cleared before it runs, so it fires once, and a transfer made
    // inside it does not run it again.
    if (g_bus->duringTransfer) {
        auto during = std::move(g_bus->duringTransfer);
        g_bus->duringTransfer = nullptr;
        during();
    }
    if (!(ep & LIBUSB_ENDPOINT_IN)) c.out.assign(data, data + length);
    g_bus->calls.push_back(c);
    const int r = TakeResult();
    // An in transfer reports min(length, inData size) bytes even when the taken result is a
    // failure. An out transfer reports its full length only on success.
    if (ep & LIBUSB_ENDPOINT_IN) {
        *transferred = int(std::min<size_t>(size_t(length), g_bus->inData.size()));
        if (*transferred > 0) std::memcpy(data, g_bus->inData.data(), size_t(*transferred));
    } else if (r == LIBUSB_SUCCESS) {
        *transferred = length;
    }
    return r;
}

// The entries follow the order of LibusbCalls' fields.
inline const LibusbCalls kFake = {
    [](libusb_context** ctx) {
        *ctx = reinterpret_cast<libusb_context*>(g_bus);
        return g_bus->initFails ? int(LIBUSB_ERROR_ACCESS) : int(LIBUSB_SUCCESS);
    },
    [](libusb_context*, libusb_device*** list) -> ssize_t {
        // One extra slot holds the closing null. Gone devices are skipped, so the count can be
        // smaller than the vector.
        auto** l = new libusb_device*[g_bus->devices.size() + 1];
        size_t n = 0;
        for (FakeDevice* d : g_bus->devices)
            if (!d->gone) l[n++] = reinterpret_cast<libusb_device*>(d);
        l[n] = nullptr;
        *list = l;
        return ssize_t(n);
    },
    [](libusb_device** list, int) { delete[] list; },
    [](libusb_device* d, libusb_device_descriptor* out) {
        std::memset(out, 0, sizeof *out);
        out->idVendor = Dev(d)->vid;
        out->idProduct = Dev(d)->pid;
        out->bcdDevice = Dev(d)->bcd;
        return int(LIBUSB_SUCCESS);
    },
    [](libusb_device* d) { return Dev(d)->bus; },
    [](libusb_device* d, uint8_t* ports, int len) {
        const int n = int(Dev(d)->ports.size());
        // A caller's buffer shorter than the port path gets LIBUSB_ERROR_OVERFLOW.
        if (n > len) return int(LIBUSB_ERROR_OVERFLOW);
        std::memcpy(ports, Dev(d)->ports.data(), size_t(n));
        return n;
    },
    [](libusb_device* d) { return Dev(d)->speed; },
    [](libusb_device* d, libusb_config_descriptor** cfg) {
        *cfg = &Dev(d)->cfg;
        return int(LIBUSB_SUCCESS);
    },
    [](libusb_config_descriptor*) {},
    [](libusb_device* d, libusb_device_handle** h) {
        if (Dev(d)->gone) return int(LIBUSB_ERROR_NO_DEVICE);
        ++Dev(d)->opens;
        // Open raises handlesOpen and close lowers it.
        ++g_bus->handlesOpen;
        *h = reinterpret_cast<libusb_device_handle*>(d);
        return int(LIBUSB_SUCCESS);
    },
    [](libusb_device_handle*) { --g_bus->handlesOpen; },
    [](libusb_device_handle*, int) { return int(LIBUSB_SUCCESS); },
    [](libusb_device_handle* h, int) {
        if (Dev(h)->gone) return int(LIBUSB_ERROR_NO_DEVICE);
        int none = 0;
        // The claim swaps 0 for this process's id. If another process holds the interface it fails
        // as busy, but a second claim by the holder succeeds and is counted.
        if (!Dev(h)->claimOwner->compare_exchange_strong(none, int(getpid())) && none != int(getpid()))
            return int(LIBUSB_ERROR_BUSY);
        ++Dev(h)->claims;
        return int(LIBUSB_SUCCESS);
    },
    [](libusb_device_handle* h, int) {
        int mine = int(getpid());
        // Only the holding process can release; a release without a claim returns
        // LIBUSB_ERROR_NOT_FOUND.
        if (!Dev(h)->claimOwner->compare_exchange_strong(mine, 0)) return int(LIBUSB_ERROR_NOT_FOUND);
        ++Dev(h)->releases;
        return int(LIBUSB_SUCCESS);
    },
    [](libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
       uint16_t length, unsigned timeout) {
        if (Dev(h)->gone) return int(LIBUSB_ERROR_NO_DEVICE);
        // Bits 0x60 mark class or vendor requests, which need the claim; standard requests go
        // through without it.
        if ((type & 0x60) != 0 && !ClaimedHere(h)) return int(LIBUSB_ERROR_NOT_FOUND);
        Call c{"control", type, request, value, index, length, timeout, {}};
        if (!(type & LIBUSB_ENDPOINT_IN)) c.out.assign(data, data + length);
        g_bus->calls.push_back(c);
        const int r = TakeResult();
        if (r != LIBUSB_SUCCESS) return r;
        // A host-to-device control transfer reports the whole length as sent.
        if (!(type & LIBUSB_ENDPOINT_IN)) return int(length);
        // Descriptors are built only for standard device-to-host GET_DESCRIPTOR (type 0x80,
        // request 6); any other request is answered from inData.
        const std::vector<uint8_t> reply = (g_bus->answerDescriptors && type == 0x80 && request == 6)
                                               ? DescriptorOf(*Dev(h), value)
                                               : g_bus->inData;
        // Any standard in request with an empty reply stalls while descriptors are answered,
        // including one answered from an empty inData.
        if (reply.empty() && g_bus->answerDescriptors && type == 0x80) return int(LIBUSB_ERROR_PIPE);
        const size_t n = std::min<size_t>(length, reply.size());
        if (n > 0) std::memcpy(data, reply.data(), n);
        return int(n);
    },
    [](libusb_device_handle* h, unsigned char ep, unsigned char* data, int length, int* transferred, unsigned t) {
        // Bulk and interrupt transfers share FakeTransfer, and only the recorded name differs.
        return FakeTransfer(h, "bulk", ep, data, length, transferred, t);
    },
    [](libusb_device_handle* h, unsigned char ep, unsigned char* data, int length, int* transferred, unsigned t) {
        return FakeTransfer(h, "interrupt", ep, data, length, transferred, t);
    },
};

}  // namespace fakeusb
