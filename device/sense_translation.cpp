#include "device/sense_translation.h"

#include <cstddef>

#include "core/status.h"

namespace {
struct SenseKeyRow {
    uint8_t key;
    int32_t status;
};
constexpr SenseKeyRow kSenseKeys[] = {
    {2, -2009}, {3, -2003}, {4, -2003}, {5, -2005}, {6, -2003}, {9, -2003}, {11, -2010},
};

struct AscRow {
    uint16_t ascAscq;
    int32_t status;
};
constexpr AscRow kAscTable[] = {
    {0x1501, -2999}, {0x1502, -3001}, {0x1504, -2008}, {0x1505, -2036},
    {0x1A00, -2005}, {0x2000, -2005}, {0x2600, -2005}, {0x2601, -2005},
    {0x2602, -2005}, {0x2900, -2999}, {0x2C02, -2005}, {0x2F00, -2999},
    {0x3D00, -2999}, {0x4300, -2999}, {0x4400, -2999}, {0x4401, -3003},
    {0x4402, -3004}, {0x4403, -2024}, {0x4404, -2999}, {0x4405, -2999},
    {0x4700, -2999}, {0x4900, -2999}, {0x6001, -3005}, {0x6002, -3006},
    {0x6003, -3010}, {0x6200, -2021}, {0x8001, -2013}, {0x8002, -2014},
    {0x8003, -2015}, {0x8004, -2022}, {0x8005, -3101}, {0x8006, -2999},
    {0x8007, -3007}, {0x8009, -2013}, {0x8015, -3208}, {0x8016, -60000},
    {0x801C, -2033}, {0x801D, -3211}, {0x8021, -2039}, {0x8022, -2038},
    {0x8023, -2040}, {0x8024, -2042}, {0x8025, -2044}, {0x8026, -2045},
    {0x9000, -2001}, {0xA001, -2001},
};
}  // namespace

bool SenseResponseCodeValid(uint8_t responseCode) {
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
