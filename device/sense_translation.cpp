/*
 * Maps scanner sense fields to status codes through two constant tables searched in order, where
 * the first match wins. The sense key is masked to its low 4 bits and the ASC/ASCQ pair is matched
 * whole; a miss gives 0 for a key but RZ_ERR_OTHER for a pair.
 */
#include "device/sense_translation.h"

#include <cstddef>

#include "core/status.h"

namespace {
struct SenseKeyRow {
    uint8_t key;
    int32_t status;
};
// Keys not listed, such as 0, 1 or 7, translate to 0, and keys 3, 4, 6 and 9 share one status.
constexpr SenseKeyRow kSenseKeys[] = {
    {2, RZ_ERR_WARMING_UP},
    {3, RZ_ERR_HANDSHAKE_TIMEOUT},
    {4, RZ_ERR_HANDSHAKE_TIMEOUT},
    {5, RZ_ERR_PARAMETER},
    {6, RZ_ERR_HANDSHAKE_TIMEOUT},
    {9, RZ_ERR_HANDSHAKE_TIMEOUT},
    {11, RZ_ERR_READ_ABORTED},
};

struct AscRow {
    uint16_t ascAscq;
    int32_t status;
};
using namespace rz;
// Several entries map to events or messages rather than errors, such as 0x8004 giving
// RZ_EVENT_END_OF_PAGE, so a translated value is not always a failure.
constexpr AscRow kAscTable[] = {
    {0x1501, RZ_ERR_OTHER},
    {0x1502, kErrSense1502},
    {0x1504, RZ_ERR_SCANNER_LOCKED},
    {0x1505, kErrSense1505},
    {0x1A00, RZ_ERR_PARAMETER},
    {0x2000, RZ_ERR_PARAMETER},
    {0x2600, RZ_ERR_PARAMETER},
    {0x2601, RZ_ERR_PARAMETER},
    {0x2602, RZ_ERR_PARAMETER},
    {0x2900, RZ_ERR_OTHER},
    {0x2C02, RZ_ERR_PARAMETER},
    {0x2F00, RZ_ERR_OTHER},
    {0x3D00, RZ_ERR_OTHER},
    {0x4300, RZ_ERR_OTHER},
    {0x4400, RZ_ERR_OTHER},
    {0x4401, RZ_ERR_FLATBED_MEMORY},
    {0x4402, RZ_ERR_ADF_MEMORY},
    {0x4403, RZ_ERR_NVM_WRITE},
    {0x4404, RZ_ERR_OTHER},
    {0x4405, RZ_ERR_OTHER},
    {0x4700, RZ_ERR_OTHER},
    {0x4900, RZ_ERR_OTHER},
    {0x6001, RZ_ERR_FLATBED_LAMP},
    {0x6002, RZ_ERR_ADF_LAMP},
    {0x6003, kErrSense6003},
    {0x6200, RZ_ERR_HOME_POSITION},
    {0x8001, RZ_ERR_PAPER_JAM},
    {0x8002, RZ_ERR_ADF_COVER_OPEN},
    {0x8003, RZ_ERR_NO_PAPER},
    {0x8004, RZ_EVENT_END_OF_PAGE},
    {0x8005, RZ_MSG_MULTI_FEED},
    {0x8006, RZ_ERR_OTHER},
    {0x8007, RZ_ERR_FLATBED_COVER},
    {0x8009, RZ_ERR_PAPER_JAM},
    {0x8015, kErrSense8015},
    {0x8016, kCompoundEopMultiFeed},
    {0x801C, RZ_MSG_SKEW},
    {0x801D, kErrSense801D},
    {0x8021, RZ_MSG_BLANK_PAGE},
    {0x8022, RZ_EVENT_END_OF_FILE},
    {0x8023, kErrSense8023},
    {0x8024, kErrSense8024},
    {0x8025, RZ_ERR_STAPLE},
    {0x8026, RZ_EVENT_END_OF_SCAN},
    {0x9000, RZ_ERR_BUSY},
    {0xA001, RZ_ERR_BUSY},
};
}  // namespace

bool SenseResponseCodeValid(uint8_t responseCode) {
    // Bit 7 is ignored, so 0x70, 0xF0, 0x7F and 0xFF pass while 0x71 does not.
    uint8_t c = responseCode & 0x7F;
    return c == 0x70 || c == 0x7F;
}

int32_t TranslateSenseKey(uint8_t senseKey) {
    for (const SenseKeyRow& r : kSenseKeys)
        if (r.key == (senseKey & 0x0F)) return r.status;
    return 0;
}

int32_t TranslateAscAscq(uint16_t ascAscq) {
    for (const AscRow& r : kAscTable)
        if (r.ascAscq == ascAscq) return r.status;
    return RZ_ERR_OTHER;
}
