#include "platform/usb.h"

#include <mutex>

#include "platform/usb_backend_virtual.h"

namespace platform {
namespace usb {
namespace {
std::mutex g_lock;
std::vector<Backend*> g_testBackends;

std::vector<Backend*> Backends() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_testBackends.empty()) return g_testBackends;
    return {VirtualBackend()};
}
}  // namespace

void SetBackendsForTest(const std::vector<Backend*>& backends) {
    std::lock_guard<std::mutex> g(g_lock);
    g_testBackends = backends;
}

std::vector<InterfaceInfo> EnumerateImagingInterfaces() {
    std::vector<InterfaceInfo> all;
    for (Backend* b : Backends()) b->Enumerate(&all);
    return all;
}

std::unique_ptr<Device> OpenDevice(const std::string& path) {
    for (Backend* b : Backends()) {
        if (auto d = b->Open(path)) return d;
    }
    return nullptr;
}
}  // namespace usb
}  // namespace platform
