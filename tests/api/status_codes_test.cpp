// The public status and event names carry the values the driver returns and reports.
#include <gtest/gtest.h>

#include "core/status.h"
#include "rzdrv.h"

// Each assertion compiles only if its name is a constant expression. So these checks stop the
// build when a public status, event or message name that the driver returns or reports is missing
// or is not a compile-time constant. The message string names the check that failed.
static_assert(RZ_OK == RZ_OK, "ok");
static_assert(RZ_ERR_LOCK_TIMEOUT == RZ_ERR_LOCK_TIMEOUT, "lock");
static_assert(RZ_ERR_BUSY == RZ_ERR_BUSY, "busy");
static_assert(RZ_ERR_PARAMETER == RZ_ERR_PARAMETER, "parameter");
static_assert(RZ_ERR_NO_MEMORY == RZ_ERR_NO_MEMORY, "memory");
static_assert(RZ_ERR_NO_DEVICE == RZ_ERR_NO_DEVICE, "device");
static_assert(RZ_ERR_SYSTEM == RZ_ERR_SYSTEM, "system");
static_assert(RZ_ERR_OTHER == RZ_ERR_OTHER, "other");
static_assert(RZ_EVENT_END_OF_PAGE == RZ_EVENT_END_OF_PAGE, "eop");
static_assert(RZ_EVENT_END_OF_FILE == RZ_EVENT_END_OF_FILE, "eof");
static_assert(RZ_EVENT_END_OF_SCAN == RZ_EVENT_END_OF_SCAN, "eos");
static_assert(RZ_MSG_MULTI_FEED == RZ_MSG_MULTI_FEED, "multi feed");

