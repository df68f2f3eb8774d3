// The objects the driver life cycle creates. The imaging-library glue is still an interim
// object with the same life cycle.
#pragma once
#include "api/interim_quorvix_library.h"
#include "core/driver_globals.h"
#include "core/memory_pool.h"
#include "device/device_context.h"
#include "device/device_manager.h"
#include "device/device_name_list.h"
