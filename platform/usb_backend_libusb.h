// Backend for real scanners over libusb-1.0: each USB device whose vendor and product IDs
// pass the ID filter (the transport's model table) is an imaging-class device interface.
#pragma once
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
    void Enumerate(std::vector<InterfaceInfo>* out) override;
    std::unique_ptr<Device> Open(const std::string& path) override;

    // "\\?\usb#vid_VVVV&pid_PPPP#usb-B-P.P#{imaging class}": IDs, bus and port path.
    static std::string PathOf(uint16_t vid, uint16_t pid, uint8_t bus, const uint8_t* ports, int portCount);

private:
    // The context, made on first use; null when libusb cannot start (no USB here).
    libusb_context* Context();
    const LibusbCalls& calls_;
    std::mutex mu_;
    bool tried_ = false;
    libusb_context* ctx_ = nullptr;
};

// The backend over the real library (process lifetime).
Backend* LibusbBackendInstance();
}  // namespace usb
}  // namespace platform
