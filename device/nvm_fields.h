// The fields of the whole-NVM record: where each lies in the version-100 and version-200
// application records, its width, and whether it is turned between host and device order.
#pragma once
#include <cstddef>
#include <cstdint>

enum class NvmFieldKind : uint8_t {
    Number,   // turned between host and big-endian order
    Raw,      // kept in the device's order (logged as a number)
    Text,     // logged as text
};

struct NvmField {
    const char* name;     // as the trace shows it ("NVMData.%s")
    uint16_t offset100;   // offset in a version-100 record
    uint16_t offset200;   // offset in a version-200 record (0xFFFF: not in it)
    uint8_t width;
    NvmFieldKind kind;
    bool only200;         // version-200 records only
};

constexpr uint16_t kNvmNotIn = 0xFFFF;
constexpr uint32_t kNvmRecord100Size = 132;
constexpr uint32_t kNvmRecord200Size = 153;

const NvmField* NvmFieldTable(size_t* count);

// Offset of a field in a record of this version (100 or 200); kNvmNotIn when absent.
uint16_t NvmFieldOffset(const NvmField& f, uint32_t version);

// Turns every number field that lies wholly inside the first `size` bytes between host
// and big-endian order (the same swap both ways). The head's `Size` of version 200 too.
void NvmSwapNumbers(uint8_t* record, uint32_t version, uint32_t size);

// One trace line per field inside `size`; `unnamedName` is the name of the unnamed byte
// after FormalName, which the read and write traces name differently.
void NvmLogFields(const uint8_t* record, uint32_t version, uint32_t size, const char* unnamedName);
