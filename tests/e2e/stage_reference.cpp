// The trace functions the stage objects linked into this test call: expected pages are
// computed without a trace log.
#include <cstdint>

#include "core/debug_print.h"

uint32_t DebugLevel() { return 0; }
int DebugPrint(uint32_t, const char*, ...) { return 0; }
