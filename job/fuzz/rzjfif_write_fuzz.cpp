// libFuzzer target: the JFIF writer on arbitrary pieces. The first bytes choose the record's
// settings; the rest is cut into pieces by one-byte lengths.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "job/rzjfif_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const uint8_t kTable[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55};
    const uint8_t mode = data[0];
    RZJFIF r{};
    std::vector<uint8_t> callerBuffer;
    if (mode & 1) {  // a caller's buffer of a chosen size
        callerBuffer.resize(1024 + size_t(data[1]) * 16);
        r.pJFIF = callerBuffer.data();
        r.lBufferSize = static_cast<int32_t>(callerBuffer.size());
    }
    static const int32_t kIntervals[4] = {0, -1, 7, 65535};
    r.lRestartInterval = kIntervals[(mode >> 1) & 3];
    r.lHeight = (mode & 8) ? data[2] : 0;
    r.lWidth = (mode & 16) ? data[3] * 3 : 0;
    size_t at = 4;
    while (at < size) {
        const size_t n = std::min<size_t>(size - at - 1, data[at]);
        // An exact copy, so that a read past the piece is caught.
        uint8_t* piece = static_cast<uint8_t*>(malloc(n ? n : 1));
        for (size_t i = 0; i < n; ++i) piece[i] = data[at + 1 + i];
        const int32_t rc = RZJFIFWrite(&r, piece, static_cast<int32_t>(n), 0);
        free(piece);
        if (rc != 1) break;
        at += 1 + n;
    }
    static const int32_t kBits[4] = {8, 24, 1, 16};
    r.lBitsPerPixel = (mode & 32) ? kBits[(mode >> 6) & 3] : r.lBitsPerPixel;
    r.pLumaQuantTable = kTable;
    r.pChromaQuantTable = (mode & 64) ? kTable : nullptr;
    if (RZJFIFWrite(&r, nullptr, 0, 1) >= 1 && (r.lJFIFSize < 0 || r.lJFIFSize > r.lBufferSize)) abort();
    if (mode & 1)
        r.pJFIF = nullptr;  // not the record's to free
    RZJFIFFree(&r);
    return 0;
}
