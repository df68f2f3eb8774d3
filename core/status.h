// Driver status codes: the public RZ_* names of rzdrv.h, and the few codes the driver
// produces that the public header does not name.
#pragma once
#include <cstdint>

#include "rzdrv.h"

namespace rz {
constexpr int32_t kErrUnitNotReady = -2041;  // unit not ready
// Compound codes the scanner's sense can carry; the callback's status record expands them.
constexpr int32_t kCompoundEopMultiFeed = -60000;   // end of page with a multiple feed
constexpr int32_t kCompoundEopBlank = -60001;       // end of page of a blank sheet
}  // namespace rz
