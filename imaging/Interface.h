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

struct NiRecord;
// The entry points without the lock against a full reset, for the library's own calls from
// inside an entry point that already holds it.
int32_t qxJpegEncoder(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulJFIFSize, int32_t* pStatus);
int32_t qxJpegDecoder(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulJpegSize, int32_t* pStatus);
// Channel-sequence code of a RAW source described by a request record.
int32_t qxSourceChannelSeq(const NiRecord* pNi);
