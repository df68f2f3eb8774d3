// The objects the driver life cycle creates. Until the device manager and the
// imaging-library glue exist, interim ones with the same life cycle stand in.
#pragma once
#include "api/interim_device_manager.h"
#include "api/interim_quorvix_library.h"
#include "core/driver_globals.h"
#include "core/memory_pool.h"
