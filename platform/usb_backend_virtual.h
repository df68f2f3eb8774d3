// Backend that presents the virtual scanners (declared by RZDRV_VIRTUAL_SCANNERS).
#pragma once
#include "platform/usb.h"

namespace platform {
namespace usb {
Backend* VirtualBackend();
}  // namespace usb
}  // namespace platform
