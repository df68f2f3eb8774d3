// Translation of the scanner's sense data into driver status codes.
#pragma once
#include <cstdint>

// The response code (sense byte 4) is valid when its low 7 bits are 0x70 or 0x7F.
bool SenseResponseCodeValid(uint8_t responseCode);
// Sense key (low 4 bits of sense byte 5) to status; unknown keys give 0.
int32_t TranslateSenseKey(uint8_t senseKey);
// ASC (high byte) / ASCQ to status; RZ_ERR_OTHER for a pair not in the table. The pairs
// 0x0000 and 0x0006 defer to the sense key and are not looked up here.
int32_t TranslateAscAscq(uint16_t ascAscq);
