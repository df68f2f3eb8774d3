#include "JPGJpeg.h"

#include "JPGCommon.h"
#include "JPGJpegLib.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "JPGJpeg";
}

int32_t jpgConvertResult(int32_t code, int32_t* pStatus) {
    int32_t msg, status;
    if (code >= 0) {
        msg = QX_MSG_OK;
        status = QX_STATUS_OK;
    } else {
        switch (code) {
        case -2: msg = QX_MSG_BAD_ARGUMENT; status = QX_STATUS_WRONG_VALUE; break;
        case -3: msg = QX_MSG_NO_MEMORY; status = QX_STATUS_ALLOC_FAILED; break;
        case -4: msg = QX_MSG_UNSUPPORTED; status = QX_STATUS_WRONG_VALUE; break;
        case -6: msg = QX_MSG_SEQUENCE; status = QX_STATUS_ILLEGAL_ID; break;
        case -301: msg = QX_MSG_OK; status = QX_STATUS_WRONG_VALUE; break;
        case -302: msg = QX_MSG_SEQUENCE; status = QX_STATUS_WRONG_VALUE; break;
        default: msg = QX_MSG_ILLEGAL_ID; status = QX_STATUS_WRONG_VALUE; break;
        }
    }
    if (pStatus) *pStatus = status;
    return msg;
}

void jpgReset(uint8_t* pbyImageId, int32_t all) {
    QXLOG(2, "In\n");
    if (!pbyImageId && !all) {
        QXLOG(2, "Out\n");
        return;
    }
    int32_t id = -1;
    if (pbyImageId) {
        QXLOG(2, "In: pbyImageId[0]=%d\n", *pbyImageId);
        if (!all) id = *pbyImageId;
    }
    // The kit adapter's per-id state joins this reset when the adapter lands.
    QXJPGResetJpeg(&id);
    if (pbyImageId) {
        *pbyImageId = 0;
        QXLOG(2, "Out: pbyImageId[0]=%d\n", *pbyImageId);
    }
    QXLOG(2, "Out\n");
}
