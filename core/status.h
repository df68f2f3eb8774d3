// Driver status codes: the public RZ_* names of rzdrv.h, and the few codes the driver
// produces that the public header does not name.
#pragma once
#include <cstdint>

#include "rzdrv.h"

namespace rz {
constexpr int32_t kErrUnitNotReady = -2041;  // unit not ready
// Device errors the scanner's sense reports as they are, named after their ASC/ASCQ.
constexpr int32_t kErrSense1502 = -3001;
constexpr int32_t kErrSense1505 = -2036;
constexpr int32_t kErrSense6003 = -3010;
constexpr int32_t kErrSense8015 = -3208;
constexpr int32_t kErrSense801D = -3211;
constexpr int32_t kErrSense8023 = -2040;
constexpr int32_t kErrSense8024 = -2042;
// Compound codes the scanner's sense can carry; the callback's status record expands them.
constexpr int32_t kCompoundEopMultiFeed = -60000;   // end of page with a multiple feed
constexpr int32_t kCompoundEopBlank = -60001;       // end of page of a blank sheet
}  // namespace rz
