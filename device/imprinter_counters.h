// Resetting the imprinter's counter block (READ and SEND 0x20B) for a new unit.
#pragma once
#include <cstdint>

#include "platform/clock.h"

struct DeviceContext;

// The block's length: the information's 16-bit value at byte 42, plus 7. Blocks shorter
// than the fields written, or longer than the bound, are left alone.
constexpr uint32_t kImprinterCounterLengthAt = 42;
constexpr uint32_t kImprinterCountersMin = 119;
constexpr uint32_t kImprinterCountersMax = 4096;

// With a present imprinter: counters 0, the ink value 112500000, the serial (24 bytes) and
// the date. The device's answers are not checked.
void ResetImprinterCounters(DeviceContext* ctx, const char serial[24], const platform::LocalTime& date);
