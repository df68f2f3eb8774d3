#include "JPGJFIF.h"

#include "JPGCommon.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "JPGInfoSettings";

// 56 bytes of neutral text.
constexpr char kBanner[] = "JPEG strips joined by the imaging library, version 1.0.0";
static_assert(sizeof(kBanner) - 1 == 56, "COM banner is 56 bytes");

void releaseGlobal(void* p) { GlobalFreeMemory(p); }

const JfifJoinPolicy kLibraryPolicy = {
    -2, -2, -3, -6,      // bad parameter, interval out of range, no memory, calling sequence
    -4, -2, -2,          // restart interval: 1-bit, refused, too many MCUs
    16, 1,               // sampling step, smallest width
    kBanner, 56,
    true,                // the header walk ends at the first SOS
    false,               // later strips' SOF0 leave lHeight to the caller
    true,                // growth by piece + 2 MiB
    true,                // chrominance table first in a built header
    false,               // no bi-level header
    true, true,          // strip lines a multiple of 16; MCU rows rounded up
    true,                // logged
    jpgAllocateRetry, releaseGlobal,
};
}  // namespace

const JfifJoinPolicy& jpgJFIFPolicy() { return kLibraryPolicy; }

int32_t jpgJFIFWrite(JPGJFIF* pJFIF, const uint8_t* pData, int32_t lLength, int32_t bFinal) {
    QXLOG(4, "In\n");
    const int32_t msg = jfifJoinWrite(pJFIF, pData, lLength, bFinal, kLibraryPolicy);
    QXLOG(4, "Out: Msg=%d\n", msg);
    return msg;
}

int32_t jpgJFIFGetDRI(int32_t lSampling, int32_t lBitsPerPixel, int32_t lWidth, int32_t lStripLines,
                      int32_t* plCount) {
    QXLOG(4, "In\n");
    const int32_t msg = jfifJoinGetDri(lSampling, lBitsPerPixel, lWidth, lStripLines, plCount, kLibraryPolicy);
    QXLOG(4, "Out: Msg=%d\n", msg);
    return msg;
}

void jpgJFIFFree(JPGJFIF* pJFIF) {
    QXLOG(4, "In\n");
    jfifJoinFree(pJFIF, kLibraryPolicy);
    QXLOG(4, "Out\n");
}
