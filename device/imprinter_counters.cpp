/*
 * Resets the imprinter's counter block for a new unit by reading the block from the device and
 * overwriting fixed fields in place. The length comes from the info block, plus the 7-byte head.
 * The rest of the device's bytes go back unchanged with the SEND. Put16 writes big-endian.
 */
#include "device/imprinter_counters.h"

#include <cstring>
#include <vector>

#include "core/debug_print.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/imprinter.h"
#include "device/io_object.h"

namespace {
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
}  // namespace

void ResetImprinterCounters(DeviceContext* ctx, const char serial[24], const platform::LocalTime& date) {
    Imprinter* imp = ctx->pImprinter.get();
    if (!imp || !imp->IsPresent()) return;
    uint8_t info[kImprinterInfoSize] = {};
    imp->GetImprinterInfo(info);
    uint16_t dataLength;
    // The info is already in host order, so a plain copy gives the number. For example, 112 gives
    // the minimum length of 119, and a zero value gives 7, which is refused.
    std::memcpy(&dataLength, info + kImprinterCounterLengthAt, 2);
    const uint32_t length = uint32_t(dataLength) + 7;
    // The length comes from the device: only a block that holds every field written.
    if (length < kImprinterCountersMin || length > kImprinterCountersMax) {
        DebugPrint(1, "Imprinter counter block size %d out of range, not reset", int(length));
        return;
    }
    std::vector<uint8_t> block(length, 0);
    ctx->pIo->Read(block.data(), length, kDtImprinterCounters);
    uint8_t* b = block.data();
    // The fields written are: bytes 17-24 zeroed, 25-28 the ink value big-endian, 55-60 zeroed,
    // 89-112 the serial, and 113-118 the date. Byte 118 is the last one touched, which is why 119
    // is the minimum.
    std::memset(b + 17, 0, 8);
    b[25] = uint8_t(112500000u >> 24);
    b[26] = uint8_t(112500000u >> 16);
    b[27] = uint8_t(112500000u >> 8);
    b[28] = uint8_t(112500000u);
    std::memset(b + 55, 0, 6);
    std::memcpy(b + 89, serial, 24);
    // Each date field is a 16-bit big-endian value, in the order month, day, year.
    Put16(b + 113, uint16_t(date.month));
    Put16(b + 115, uint16_t(date.day));
    Put16(b + 117, uint16_t(date.year));
    ctx->pIo->Send(b, length, kDtImprinterCounters);
}
