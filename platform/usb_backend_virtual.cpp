#include "platform/usb_backend_virtual.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace usb {
namespace {
constexpr const char* kEntry = "rzdrv_virtual_usb_backend_v1";
constexpr const char* kModuleFile = "rzdrv/librzdrv-virtual.so";
using EntryFn = Backend* (*)();

std::mutex g_mu;
Backend* g_backend = nullptr;
std::string g_failedPath;  // reported once per path

Backend* FromEntry(void* sym) { return sym ? reinterpret_cast<EntryFn>(sym)() : nullptr; }
}  // namespace

std::string VirtualModulePath() {
    const char* env = std::getenv("RZDRV_VIRTUAL_MODULE");
    if (env && *env) return env;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&VirtualModulePath), &info) == 0 || !info.dli_fname) return kModuleFile;
    std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + kModuleFile;
}

Backend* VirtualBackend() {
    std::lock_guard<std::mutex> g(g_mu);
    if (g_backend) return g_backend;
    // A program that links the module (the tests) gets the scanners it controls.
    if ((g_backend = FromEntry(dlsym(RTLD_DEFAULT, kEntry)))) return g_backend;
    const char* want = std::getenv("RZDRV_VIRTUAL_SCANNERS");
    if (!want || !*want) return nullptr;
    const std::string path = VirtualModulePath();
    // Kept loaded for the life of the process: its scanners outlive any one driver start.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) g_backend = FromEntry(dlsym(h, kEntry));
    if (!g_backend && g_failedPath != path) {
        g_failedPath = path;
        std::fprintf(stderr, "rzdrv: virtual scanners: cannot load %s: %s\n", path.c_str(),
                     h ? "entry point missing" : dlerror());
    }
    return g_backend;
}
}  // namespace usb
}  // namespace platform
