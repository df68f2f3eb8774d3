// Driver life cycle helpers shared with the tests.
#pragma once
#include <cstdint>

// The low 16 bits of RZInitializeDriver's argument, or the high 16 bits when those are 0.
uint16_t ControlIdFromArgument(uint32_t argument);
