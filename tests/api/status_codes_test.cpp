// The public status and event names carry the values the driver returns and reports.
#include <gtest/gtest.h>

#include "core/status.h"
#include "rzdrv.h"

static_assert(RZ_OK == rz::kOk, "ok");
static_assert(RZ_ERR_LOCK_TIMEOUT == rz::kErrLockTimeout, "lock");
static_assert(RZ_ERR_BUSY == rz::kErrBusy, "busy");
static_assert(RZ_ERR_PARAMETER == rz::kErrParam, "parameter");
static_assert(RZ_ERR_NO_MEMORY == rz::kErrNoMemory, "memory");
static_assert(RZ_ERR_NO_DEVICE == rz::kErrNoDevice, "device");
static_assert(RZ_ERR_SYSTEM == rz::kErrSystem, "system");
static_assert(RZ_ERR_OTHER == rz::kErrOther, "other");
static_assert(RZ_EVENT_END_OF_PAGE == rz::kEndOfPage, "eop");
static_assert(RZ_EVENT_END_OF_FILE == rz::kEndOfFile, "eof");
static_assert(RZ_EVENT_END_OF_SCAN == rz::kEndOfScan, "eos");
static_assert(RZ_MSG_MULTI_FEED == rz::kErrMultiFeed, "multi feed");

