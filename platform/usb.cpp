/*
 * Routes each USB call to the backends: the test list when one is set, else the virtual backend
 * (when it exists) followed by the libusb one. Enumeration gathers every backend's interfaces and
 * publishes their setup texts to the registry overlay. Opening takes the first backend that yields
 * a device. Presence, release and close act on the libusb backend's kept handles. The ID filter is
 * atomic and is read without the lock.
 */
#include "platform/usb.h"

#include <atomic>
#include <mutex>

#include "platform/registry.h"
#include "platform/usb_backend_libusb.h"
#include "platform/usb_backend_virtual.h"

namespace platform {
namespace usb {
namespace {
std::mutex g_lock;
std::vector<Backend*> g_testBackends;
std::atomic<IdFilter> g_idFilter{nullptr};

// Returns a copy, so callers iterate with g_lock released.
std::vector<Backend*> Backends() {
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_testBackends.empty()) return g_testBackends;
    }
    std::vector<Backend*> all;
    if (Backend* v = VirtualBackend()) all.push_back(v);
    all.push_back(LibusbBackendInstance());
    return all;
}
}  // namespace

void SetIdFilter(IdFilter filter) { g_idFilter.store(filter); }
IdFilter GetIdFilter() { return g_idFilter.load(); }

void SetBackendsForTest(const std::vector<Backend*>& backends) {
    std::lock_guard<std::mutex> g(g_lock);
    g_testBackends = backends;
}

std::vector<InterfaceInfo> EnumerateImagingInterfaces() {
    std::vector<InterfaceInfo> all;
    for (Backend* b : Backends()) b->Enumerate(&all);
    // The device setup texts, where the system keeps them: under the interface's driver key.
    for (const InterfaceInfo& i : all) {
        // Entries with no driver key, or with neither text, are skipped; when only one text is
        // set, the other is still written as empty.
        if (i.driverKey.empty() || (i.vendorText.empty() && i.modelText.empty())) continue;
        const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + i.driverKey;
        RegSetOverlayString(key, "Vendor", i.vendorText);
        RegSetOverlayString(key, "DriverDesc", i.modelText);
    }
    return all;
}

std::unique_ptr<Device> OpenDevice(const std::string& path) {
    for (Backend* b : Backends()) {
        if (auto d = b->Open(path)) return d;
    }
    return nullptr;
}

// Only the libusb backend keeps devices open; the others' devices are opened per use.
bool DevicePresent(const std::string& path) {
    for (Backend* b : Backends()) {
        if (auto* kept = dynamic_cast<LibusbBackend*>(b)) {
            // A libusb-owned path is answered by that backend alone, found or not; any other path
            // falls through to the following backends.
            if (LibusbBackend::Owns(path)) return kept->Present(path);
        } else if (b->Open(path)) {
            return true;
        }
    }
    return false;
}

void ReleaseDevice(const std::string& path) {
    for (Backend* b : Backends())
        if (auto* kept = dynamic_cast<LibusbBackend*>(b)) kept->Release(path);
}

void CloseDevice(const std::string& path) {
    for (Backend* b : Backends())
        if (auto* kept = dynamic_cast<LibusbBackend*>(b)) kept->Close(path);
}
}  // namespace usb
}  // namespace platform
