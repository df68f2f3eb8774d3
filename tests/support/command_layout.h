// The 12-byte command layout every operation keeps, for tests that look at what a
// scanner received.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rztest {

// What in a 12-byte command differs from its template (empty when nothing): byte 0 a
// known operation, bytes 1-2 the control ID big-endian, and every byte the operation does
// not fill 0 (request sense 10-11, media check 9-10, inquiry 4 and 10, reserve and release
// 11, set window 8-10, read and send 3-4 and 7-10, reset none).
inline std::string CommandLayoutError(const std::array<uint8_t, 12>& c, uint16_t cid) {
    std::vector<int> filled;
    switch (c[0]) {
    case 0xE3: filled = {10, 11}; break;
    case 0xE8: filled = {9, 10}; break;
    case 0xE2: filled = {4, 10}; break;
    case 0xE6:
    case 0xE7: filled = {11}; break;
    case 0xE4: filled = {8, 9, 10}; break;
    case 0xA8:
    case 0xAA: filled = {3, 4, 7, 8, 9, 10}; break;
    case 0xFF: break;
    default: return "unknown operation";
    }
    if (c[1] != uint8_t(cid >> 8) || c[2] != uint8_t(cid)) return "control ID";
    if (c[0] == 0xE3 && c[10] != 44) return "sense length";
    for (int i = 3; i < 12; ++i)
        if (c[i] != 0 && std::find(filled.begin(), filled.end(), i) == filled.end())
            return "byte " + std::to_string(i) + " not 0";
    return "";
}

}  // namespace rztest
