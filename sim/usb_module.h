// Entry point of the virtual-scanner USB backend module. The name carries the version of
// the platform USB interface it implements; the driver looks it up by this name.
#pragma once
#include "platform/usb.h"
#include "sim/sim_export.h"

extern "C" RZ_SIM_EXPORT platform::usb::Backend* rzdrv_virtual_usb_backend_v1();
