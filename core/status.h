// Driver status codes shared by every layer: 0 success, negative failure.
#pragma once
#include <cstdint>

namespace rz {
constexpr int32_t kOk = 0;
constexpr int32_t kErrLockTimeout = -2000;   // device lock not obtained in time
constexpr int32_t kErrBusy = -2001;          // scanner busy / job active
constexpr int32_t kErrParam = -2005;         // parameter check failed
constexpr int32_t kErrNoMemory = -2006;      // allocation failed
constexpr int32_t kErrWarmingUp = -2009;      // scanner warming up
constexpr int32_t kErrNoDevice = -2019;      // no such device
constexpr int32_t kEndOfPage = -2022;
constexpr int32_t kErrSystem = -2023;
constexpr int32_t kEndOfFile = -2038;
constexpr int32_t kBlankPage = -2039;        // end of page: the page was blank
constexpr int32_t kErrUnitNotReady = -2041;  // unit not ready
constexpr int32_t kEndOfScan = -2045;
constexpr int32_t kErrOther = -2999;         // any other error
constexpr int32_t kErrMultiFeed = -3101;
}  // namespace rz
