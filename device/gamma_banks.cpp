/*
 * Fills each bank with identity ramps in four equal tables, back to back, writing banks * 4 tables
 * of bankSize / 4 bytes each.
 */
#include "device/gamma_banks.h"

void FillGammaRamps(uint8_t* buffer, uint32_t bankSize, uint32_t banks) {
    const uint32_t tableSize = bankSize / 4;
    // Only exactly 2048 takes 16-bit entries: 512-byte tables of 256 entries, so i >> 8 is always
    // 0.
    const bool wide = bankSize == 2048;
    for (uint32_t t = 0; t < banks * 4; ++t) {
        uint8_t* table = buffer + t * tableSize;
        if (wide) {
            for (uint32_t i = 0; i < tableSize / 2; ++i) {
                table[2 * i] = static_cast<uint8_t>(i >> 8);
                table[2 * i + 1] = static_cast<uint8_t>(i);
            }
        } else {
            for (uint32_t i = 0; i < tableSize; ++i) table[i] = static_cast<uint8_t>(i);
        }
    }
}
