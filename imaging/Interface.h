// Library-wide state of the entry points: client count and the per-slot input-call counters.
#pragma once
#include <cstdint>

// Counters of input calls per crop slot id 0..8; any other id is no slot and is not counted.
int32_t qxInputCallAdd(int32_t slotId);
void qxInputCallReset(int32_t slotId);
int32_t qxInputCallCount(int32_t slotId);
// The client count (for tests).
int32_t qxInitializeCount();
// Longest folder text SetDebugLog takes.
constexpr unsigned kQxMaxLogFolder = 143;
