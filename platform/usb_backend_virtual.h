// The virtual-scanner backend: a module of its own (librzdrv-virtual.so), found in the
// process when a program links it, else loaded when RZDRV_VIRTUAL_SCANNERS is set.
#pragma once
#include <string>

#include "platform/usb.h"

namespace platform {
namespace usb {
// nullptr when the module is neither linked in nor wanted, or cannot be loaded.
Backend* VirtualBackend();

// Where the module is loaded from: RZDRV_VIRTUAL_MODULE when set, else
// "<folder of the driver library>/rzdrv/librzdrv-virtual.so".
std::string VirtualModulePath();
}  // namespace usb
}  // namespace platform
