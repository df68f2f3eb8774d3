// Payload of a MicrPacket: one recognised MICR line, kept in the device context.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct MicrRecord {
    uint32_t RecordNo;
    uint32_t FontType;
    uint8_t reserved[8];
    uint8_t text[80];   // recognised MICR text
};
#pragma pack(pop)

constexpr uint32_t kMicrRecordSize = 96;
constexpr uint32_t kMicrRecordHeadSize = 16;
static_assert(sizeof(MicrRecord) == kMicrRecordSize, "MicrRecord is 96 bytes");
static_assert(offsetof(MicrRecord, RecordNo) == 0, "RecordNo");
static_assert(offsetof(MicrRecord, FontType) == 4, "FontType");
static_assert(offsetof(MicrRecord, reserved) == 8, "further bytes");
static_assert(offsetof(MicrRecord, text) == kMicrRecordHeadSize, "MICR text");
