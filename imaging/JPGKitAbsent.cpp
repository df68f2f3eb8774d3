// Stand-in while the JPEG kit is not built in: every kit operation reports an exception, so the
// codec front switches to the own codec at the first operation.
#include "JPGIJL.h"
#include "JPGIJLJpegCrop.h"
#include "quorvix.h"

namespace {
// Reports the kit as unavailable: the status, when a pointer is given, becomes
// QX_STATUS_ILLEGAL_ID, and the result is QX_MSG_KIT_EXCEPTION.
int32_t absent(int32_t* pStatus) {
    if (pStatus) *pStatus = QX_STATUS_ILLEGAL_ID;
    return QX_MSG_KIT_EXCEPTION;
}
}  // namespace

// A non-negative kit result maps to QX_MSG_OK with QX_STATUS_OK; a negative one is reported like
// every other operation here.
int32_t jpgConvertIJLResult(int32_t kitResult, int32_t* pStatus) {
    if (kitResult >= 0) {
        if (pStatus) *pStatus = QX_STATUS_OK;
        return QX_MSG_OK;
    }
    return absent(pStatus);
}
int32_t jpgEncoderIJLCap(int32_t, uint8_t*, uint8_t**, uint64_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, uint32_t* ulJFIFSize, int32_t* pStatus) {
    // The size output is zeroed before failing, so a caller never reads a size for a file that was
    // not produced.
    if (ulJFIFSize) *ulJFIFSize = 0;
    return absent(pStatus);
}
int32_t jpgEncoderIJL(int32_t, uint8_t*, uint8_t**, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, uint32_t* ulJFIFSize, int32_t* pStatus) {
    // Zeroes the size output just as the capacity-limited encoder entry does.
    if (ulJFIFSize) *ulJFIFSize = 0;
    return absent(pStatus);
}
int32_t jpgDecoderIJL(uint8_t*, int32_t, const uint8_t*, uint8_t**, uint32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t* pStatus) {
    return absent(pStatus);
}
int32_t jpgCompensateIJLOutput(int32_t, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t* plStatus) {
    return absent(plStatus);
}
// No kit job can exist, so releasing one has nothing to free and always succeeds.
int32_t jpgResetJpegIJL(int32_t) { return QX_MSG_OK; }
// The crop entries fail the same way; outputs other than the status are left untouched.
int32_t JPGIJLJpegCropCap(int32_t, int32_t, int32_t, uint8_t*, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, uint8_t**, uint64_t, uint32_t*, int32_t, int32_t*,
                          int32_t*, int32_t*, int32_t* pStatus) {
    return absent(pStatus);
}
int32_t JPGIJLJpegCrop(int32_t, int32_t, int32_t, uint8_t*, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t, int32_t, int32_t, int32_t, uint8_t**, uint32_t*, int32_t, int32_t*, int32_t*, int32_t*,
                       int32_t* pStatus) {
    return absent(pStatus);
}
int32_t JPGIJLJpegCropStripCap(int32_t, int32_t, int32_t, JPGCropInfo*, int32_t, int32_t, int32_t, uint8_t**, uint64_t,
                               uint32_t*, int32_t, int32_t*, int32_t*, int32_t*, int32_t*, int32_t* pStatus) {
    return absent(pStatus);
}
int32_t JPGIJLJpegCropStrip(int32_t, int32_t, int32_t, JPGCropInfo*, int32_t, int32_t, int32_t, uint8_t**, uint32_t*,
                            int32_t, int32_t*, int32_t*, int32_t*, int32_t*, int32_t* pStatus) {
    return absent(pStatus);
}
