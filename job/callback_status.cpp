/*
 * Fills the 48-byte status record handed to the image callback: it is cleared, given its version
 * and size, then takes up to six event codes in a fixed order. That order is the status, the
 * block's messages (a compound code becomes two), then end of scan, end of file and end of page.
 * The same file maps RZJFIF writer results to driver errors and fills padding with a colour by
 * mode and depth.
 */
#include "job/callback_status.h"

#include <cstring>

#include "core/status.h"
#include "device/scan_form.h"

namespace {

// One compound code and the count codes it expands to.
struct CompoundCode {
    int32_t code;
    uint32_t count;
    int32_t codes[2];
};

// Codes that stand for two events at once.
constexpr CompoundCode kCompoundCodes[] = {
    {rz::kCompoundEopMultiFeed, 2, {RZ_EVENT_END_OF_PAGE, RZ_MSG_MULTI_FEED}},
    {rz::kCompoundEopBlank, 2, {RZ_EVENT_END_OF_PAGE, RZ_MSG_BLANK_PAGE}},
};

// Slots in lEvent; every write below checks against it.
constexpr int kEventSlots = 6;

// Codes above kCompoundEopMultiFeed are written as they are; the caller has already checked that a
// slot is free. A code at or below it that is not in the table writes nothing.
void PutCode(int32_t code, CallbackStatus* record, int* d) {
    if (code > rz::kCompoundEopMultiFeed) {
        record->lEvent[(*d)++] = code;
        return;
    }
    for (const CompoundCode& c : kCompoundCodes) {
        if (c.code != code) continue;
        const int n = int(c.count);
        // A pair needs two free slots: with d = 5, d moves back to 4, so the pair takes slots 4
        // and 5 over whatever slot 4 held.
        if (kEventSlots - *d < n) *d = kEventSlots - n;
        for (int k = 0; k < n; ++k) record->lEvent[(*d)++] = c.codes[k];
        return;
    }
}

}  // namespace

void BuildCallbackStatus(int32_t status, int32_t message, bool endOfPage, bool endOfFile, bool endOfScan,
                         CallbackStatus* record) {
    BuildCallbackStatus(status, &message, 1, endOfPage, endOfFile, endOfScan, record);
}

void BuildCallbackStatus(int32_t status, const int32_t* messages, uint32_t count, bool endOfPage, bool endOfFile,
                         bool endOfScan, CallbackStatus* record) {
    // Unused slots and the reserved tail stay zero.
    std::memset(record, 0, sizeof(*record));
    record->wVersion = kCallbackStatusVersion;
    record->wSize = sizeof(CallbackStatus);
    int d = 0;
    if (status != 0 && d < kEventSlots) PutCode(status, record, &d);
    for (uint32_t i = 0; i < count; ++i)
        if (messages[i] != 0 && d < kEventSlots) PutCode(messages[i], record, &d);
    if (endOfScan && d < kEventSlots) record->lEvent[d++] = RZ_EVENT_END_OF_SCAN;
    if (endOfFile && d < kEventSlots) record->lEvent[d++] = RZ_EVENT_END_OF_FILE;
    if (endOfPage && d < kEventSlots) record->lEvent[d++] = RZ_EVENT_END_OF_PAGE;
}

int32_t JfifStatusToError(int32_t result) {
    switch (result) {
    case 1: return 0;
    case -6:
    case -5: return RZ_ERR_NO_MEMORY;
    case -8:
    case -3:
    case -1: return RZ_ERR_PARAMETER;
    // -7, -4, -2 and anything unexpected: a failure must never read as success.
    default: return RZ_ERR_OTHER;
    }
}

// Must agree with FillPaddingColor's branches, so a caller can size whole pixels.
uint32_t PaddingPixelBytes(uint32_t scanMode, uint32_t bitsPerPixel) {
    if (scanMode == kModeGray && bitsPerPixel == 16) return 2;
    if (scanMode == kModeColor && bitsPerPixel == 24) return 3;
    if (scanMode == kModeColor && bitsPerPixel == 48) return 6;
    return 1;
}

void FillPaddingColor(uint8_t* buffer, uint32_t size, const uint8_t colour[3], uint32_t scanMode,
                      uint32_t bitsPerPixel) {
    if (!buffer || size == 0) return;
    if (scanMode == kModeGray && bitsPerPixel == 8) {
        std::memset(buffer, colour[0], size);
    } else if (scanMode == kModeGray && bitsPerPixel == 16) {
        for (uint32_t i = 0; i + 2 <= size; i += 2) {
            buffer[i] = colour[0];   // host order word: low byte the colour, high byte 0
            buffer[i + 1] = 0;
        }
    } else if (scanMode == kModeColor && bitsPerPixel == 24) {
        // Only whole pixels are written: with size 7, bytes 0-5 are filled and byte 6 is left as
        // it was.
        for (uint32_t i = 0; i + 3 <= size; i += 3) {
            buffer[i] = colour[0];
            buffer[i + 1] = colour[1];
            buffer[i + 2] = colour[2];
        }
    } else if (scanMode == kModeColor && bitsPerPixel == 48) {
        for (uint32_t i = 0; i + 6 <= size; i += 6) {
            for (int c = 0; c < 3; ++c) {
                buffer[i + 2 * c] = colour[c];
                buffer[i + 2 * c + 1] = 0;
            }
        }
    } else {
        std::memset(buffer, colour[0], size);
    }
}
