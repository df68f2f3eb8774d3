// Backend for real scanners over libusb-1.0: each USB device whose vendor and product IDs
// pass the ID filter (the transport's model table) is an imaging-class device interface.
// A device the transport uses stays open between its transactions (see platform/usb.h).
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb.h"
#include "platform/usb_libusb_calls.h"

namespace platform {
namespace usb {
class LibusbBackend : public Backend {
public:
    explicit LibusbBackend(const LibusbCalls& calls) : calls_(calls) {}
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    void Enumerate(std::vector<InterfaceInfo>* out) override;
    // A view of the kept handle of that path when there is one; else the bus is listed and
    // the device opened. The handle is kept once a view claims its interface.
    std::unique_ptr<Device> Open(const std::string& path) override;

    // The device check: with a kept handle, whether its device is still on the bus (a gone
    // one's handle is closed); without, the device is opened and its handle kept.
    bool Present(const std::string& path);
    // Gives up the claim of the kept handle's interface, once no transfer on it runs; the
    // handle stays open and the next transfer claims again.
    void Release(const std::string& path);
    // Closes the kept handle: the next Open lists the bus and opens the device again.
    void Close(const std::string& path);

    // Paths of this backend's devices.
    static bool Owns(const std::string& path);
    // "\\?\usb#vid_VVVV&pid_PPPP#usb-B-P.P#{imaging class}": IDs, bus and port path.
    static std::string PathOf(uint16_t vid, uint16_t pid, uint8_t bus, const uint8_t* ports, int portCount);

    struct Handle;   // one open device, shared by its views

private:
    friend class LibusbDevice;
    // The context, made on first use; null when libusb cannot start (no USB here).
    libusb_context* Context();
    // Lists the bus and opens the device of that path; null when absent or not opened.
    std::shared_ptr<Handle> OpenHandle(const std::string& path);
    // A view of h ends; a handle no view uses any more and never kept is closed.
    void ViewEnded(const std::shared_ptr<Handle>& h);

    const LibusbCalls& calls_;
    std::mutex ctxMu_;
    bool tried_ = false;
    libusb_context* ctx_ = nullptr;
    std::mutex mu_;   // kept_ and the view counts; taken before any handle's own mutex
    std::map<std::string, std::shared_ptr<Handle>> kept_;
};

// The backend over the real library (process lifetime).
Backend* LibusbBackendInstance();
}  // namespace usb
}  // namespace platform
