// The page line count that stages 14 and 15 keep first in their state.
#pragma once
#include <cstdint>

namespace improc {
struct LineCounterState {
    uint32_t lineCounter;  // lines of the page done so far
};
}  // namespace improc
