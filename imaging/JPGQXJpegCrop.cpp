/*
 * Keeps a fixed table of crop slots, indexed by id and guarded by one mutex. Each slot pairs a
 * busy flag with a JPGCropInfo record that owns a list of JpgImage nodes and a line buffer.
 * jpgQXAssignedImageId first releases the caller's current slot, then marks the lowest free id
 * from 1 to 8 in one locked pass. jpgQXSlot returns the record of a busy slot, and
 * jpgQXStartOutput sets that record's output window to the whole image. Releasing a slot clears
 * the record under the lock and frees its memory after the lock is dropped.
 */
#include "JPGQXJpegCrop.h"

#include <cstring>
#include <mutex>

#include "JPGCommon.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "JPGQXJpegCrop";

struct SlotEntry {
    JPGCropInfo info;
    // Nonzero while an id is handed out; jpgQXSlot returns the record only for busy entries.
    int32_t busy;
};
std::mutex gSlotMutex;
// One entry more than the largest id, so ids index the table directly; id 0 is never handed out,
// so its entry is reached only through a reset of id 0 or of all slots.
SlotEntry gSlots[kQxMaxCropSlot + 1];

// Takes the slot's content out under the lock and frees it outside, so a released slot is
// never seen half freed and no lock is held while memory is released.
void releaseSlot(int32_t id) {
    JPGCropInfo old;
    {
        std::lock_guard<std::mutex> lock(gSlotMutex);
        old = gSlots[id].info;
        memset(&gSlots[id].info, 0, sizeof(JPGCropInfo));
        gSlots[id].busy = 0;
    }
    // The copy taken under the lock is the only owner now: each node's pixel or JFIF memory is
    // freed before the node itself, following pNext to the end.
    for (JpgImage* node = old.pFirst; node;) {
        JpgImage* next = node->pNext;
        GlobalFreeMemory(node->pMemory);
        GlobalFreeMemory(node);
        node = next;
    }
    GlobalFreeMemory(old.pLineBuffer);
}
}  // namespace

void jpgQXReset(uint8_t* pbyJPGImageId, int32_t all) {
    QXLOG(7, "In: pbyJPGImageId, Address=%p, Value=%d\n", static_cast<void*>(pbyJPGImageId),
          pbyJPGImageId ? *pbyJPGImageId : -1);
    if (all) {
        // Releases every entry from 0 to 8, including slots still marked busy for other callers.
        for (int32_t id = 0; id <= kQxMaxCropSlot; ++id) releaseSlot(id);
    } else {
        // A null pointer or an id above 8 releases nothing and leaves the id byte as it is.
        if (!pbyJPGImageId || *pbyJPGImageId > kQxMaxCropSlot) {
            QXLOG(7, "Out: pbyJPGImageId, Address=%p, Value=%d\n", static_cast<void*>(pbyJPGImageId),
                  pbyJPGImageId ? *pbyJPGImageId : -1);
            return;
        }
        releaseSlot(*pbyJPGImageId);
    }
    // The caller's id byte reads 0 after a reset, and 0 is never a valid slot id.
    if (pbyJPGImageId) *pbyJPGImageId = 0;
    QXLOG(7, "Out: pbyJPGImageId, Address=%p, Value=%d\n", static_cast<void*>(pbyJPGImageId),
          pbyJPGImageId ? *pbyJPGImageId : -1);
}

int32_t jpgQXAssignedImageId(uint8_t* pbyJPGImageId, int32_t* pStatus) {
    QXLOG(3, "In\n");
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    if (!pbyJPGImageId) {
        QXLOG(1, "Error!!Illegal pointer=%p\n", static_cast<void*>(pbyJPGImageId));
        msg = QX_MSG_BUFFERS;
        status = QX_STATUS_NULL_POINTER;
    } else {
        QXLOG(3, "In: pbyJPGImageId, Address=%p, Value=%d\n", static_cast<void*>(pbyJPGImageId), *pbyJPGImageId);
        // The caller's previous slot is given back first, so the search below may hand the same id
        // out again.
        jpgQXReset(pbyJPGImageId, 0);
        int32_t found = 0;
        // Up to 1000 locked passes over ids 1 to 8; when all eight stay busy the call fails with
        // the illegal-id code.
        for (int round = 0; round < 1000 && !found; ++round) {
            std::lock_guard<std::mutex> lock(gSlotMutex);
            for (int32_t id = 1; id <= kQxMaxCropSlot; ++id)
                if (gSlots[id].busy == 0) {
                    // A free slot holds nothing: releasing cleared it under this lock.
                    gSlots[id].busy = 1;
                    found = id;
                    break;
                }
        }
        if (found) {
            *pbyJPGImageId = static_cast<uint8_t>(found);
        } else {
            QXLOG(1, "Error!!Busy...\n");
            msg = QX_MSG_ILLEGAL_ID;
            status = QX_STATUS_ILLEGAL_ID;
        }
        QXLOG(3, "Out: pbyJPGImageId[0]=%d\n", *pbyJPGImageId);
    }
    QXLOG(3, "Out: msg=%d, lStatus=%d\n", msg, status);
    if (pStatus) *pStatus = status;
    return msg;
}

JPGCropInfo* jpgQXSlot(int32_t id) {
    // The range is checked before locking; id 0 and ids above 8 give null.
    if (id < 1 || id > kQxMaxCropSlot) return nullptr;
    std::lock_guard<std::mutex> lock(gSlotMutex);
    return gSlots[id].busy ? &gSlots[id].info : nullptr;
}

void jpgQXStartOutput(JPGCropInfo* slot) {
    // Output window (0, 0) to (width, height), so the first output covers the whole stored image
    // at the stored line length.
    slot->nTop = slot->nLeft = 0;
    slot->nRight = slot->nImageWidth;
    slot->nBottom = slot->nImageHeight;
    slot->nOutWidth = slot->nImageWidth;
    slot->nOutHeight = slot->nImageHeight;
    slot->nOutWidthStep = slot->nImageWidthStep;
}
