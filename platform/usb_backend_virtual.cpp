// Interim: no virtual scanners until the virtual scanner lands.
#include "platform/usb_backend_virtual.h"

namespace platform {
namespace usb {
namespace {
class NoDevices : public Backend {
public:
    void Enumerate(std::vector<InterfaceInfo>*) override {}
    std::unique_ptr<Device> Open(const std::string&) override { return nullptr; }
};
}  // namespace

Backend* VirtualBackend() {
    static NoDevices backend;
    return &backend;
}
}  // namespace usb
}  // namespace platform
