// The objects the driver life cycle creates.
#pragma once
#include "core/driver_globals.h"
#include "core/memory_pool.h"
#include "device/device_context.h"
#include "device/device_manager.h"
#include "device/device_name_list.h"
#include "job/quorvix_library.h"
