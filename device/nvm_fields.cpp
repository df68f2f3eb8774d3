/*
 * Describes every field of the whole-NVM record by name, offset in the version-100 and version-200
 * layouts, width and kind, and uses that one table for both byte-order conversion and tracing.
 * NvmSwapNumbers reverses the bytes of each Number field lying wholly within the given size, so
 * the same call turns a device record into host order after a read and back before a write.
 * NvmLogFields traces each field inside the size and reads numbers in host order, so it expects a
 * record already in host order.
 */
#include "device/nvm_fields.h"

#include <cstring>

#include "core/debug_print.h"

namespace {
using K = NvmFieldKind;
// Fields from PadScanCount on lie one byte later in version 200 (its Size is 16-bit).
constexpr NvmField kFields[] = {
    {"CtrlID", 0, 0, 2, K::Number, false},
    {"Version", 2, 2, 1, K::Raw, false},
    {"Size", 3, 3, 1, K::Raw, false},  // version 200: 16-bit, handled below
    {"PadScanCount", 4, 5, 4, K::Number, false},
    {"ADFSingleModeScanCount", 8, 9, 4, K::Number, false},
    {"ADFDuplexModeScanCount", 12, 13, 4, K::Number, false},
    {"FlatbedScanCount", 16, 17, 4, K::Number, false},
    {"LeadingEdgeFletbed", 20, 21, 2, K::Number, false},
    {"SideEdgeFletbed", 22, 23, 2, K::Number, false},
    {"LeadingEgdeADFFrontPage", 24, 25, 2, K::Number, false},
    {"SideEdgeADFFrontPage", 26, 27, 2, K::Number, false},
    {"LeadingEdgeADFRearPage", 28, 29, 2, K::Number, false},
    {"SideEdgeADFRearPage", 30, 31, 2, K::Number, false},
    {"BornMonth", 32, 33, 2, K::Number, false},
    {"BornDay", 34, 35, 2, K::Number, false},
    {"BornYear", 36, 37, 2, K::Number, false},
    {"FirstScanMonth", 38, 39, 2, K::Number, false},
    {"FirstScanDay", 40, 41, 2, K::Number, false},
    {"FirstScanYear", 42, 43, 2, K::Number, false},
    {"VerticalMagnification", 44, 45, 2, K::Number, false},
    {"HorizontalMagnification", 46, 47, 2, K::Number, false},
    {"CCDType", 48, 49, 1, K::Raw, false},
    {"ScanSpeed", 49, 50, 1, K::Raw, false},
    {"SN", 50, 51, 24, K::Text, false},
    {"PowerSavingTime", 74, 75, 2, K::Number, false},
    {"RollerCount", 77, 78, 4, K::Number, false},
    {"MultifeedCount", 81, 82, 4, K::Number, false},
    {"JamCount", 85, 86, 4, K::Number, false},
    {"IdentifyInfo", 90, 91, 16, K::Text, false},
    {"FormalName", 106, 107, 16, K::Text, false},
    {nullptr, 122, 123, 1, K::Raw, false},  // the unnamed byte: its trace name is the caller's
    {"PreFeed", 123, 124, 1, K::Raw, false},
    {"PreFeedTime", 124, 125, 1, K::Raw, false},
    {"FunctionIndex", 125, 126, 1, K::Raw, false},
    {"PowerOffTime", 126, 127, 2, K::Number, false},
    {"PowerOnTime", 128, 129, 4, K::Number, false},
    {"ReverseRollerCount", kNvmNotIn, 133, 4, K::Number, true},
    {"PickupRollerCount", kNvmNotIn, 137, 4, K::Number, true},
    {"PadLife", kNvmNotIn, 141, 4, K::Raw, true},
    {"ReverseRollerLife", kNvmNotIn, 145, 4, K::Raw, true},
    {"PickupRollerLife", kNvmNotIn, 149, 4, K::Raw, true},
};

// Reversing is its own inverse, so one call converts a 2- or 4-byte value either way between host
// and big-endian order.
void Swap(uint8_t* p, uint32_t width) {
    for (uint32_t i = 0; i < width / 2; ++i) {
        const uint8_t t = p[i];
        p[i] = p[width - 1 - i];
        p[width - 1 - i] = t;
    }
}

// Any width other than 1 or 2 falls to the 4-byte case; only Raw and Number fields reach here,
// since Text fields are printed as text. A 4-byte value is read as signed, so a count at or above
// 2^31 traces as negative.
int64_t ReadHost(const uint8_t* p, uint32_t width) {
    switch (width) {
    case 1: return p[0];
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}
}  // namespace

const NvmField* NvmFieldTable(size_t* count) {
    *count = sizeof kFields / sizeof kFields[0];
    return kFields;
}

uint16_t NvmFieldOffset(const NvmField& f, uint32_t version) { return version == 200 ? f.offset200 : f.offset100; }

void NvmSwapNumbers(uint8_t* record, uint32_t version, uint32_t size) {
    // Version 200 stores Size as 16 bits at offsets 3 and 4 while the table lists it as a 1-byte
    // Raw field, so it is swapped here on its own; size must reach byte 4 for both bytes to be
    // present.
    if (version == 200 && size >= 5) Swap(record + 3, 2);
    for (const NvmField& f : kFields) {
        if (f.kind != NvmFieldKind::Number) continue;
        const uint16_t at = NvmFieldOffset(f, version);
        // A field absent from this version or reaching past size is left untouched; e.g.
        // PadScanCount of version 200 lies at 5 with width 4, so it is turned only when size is at
        // least 9.
        if (at == kNvmNotIn || uint32_t(at) + f.width > size) continue;
        Swap(record + at, f.width);
    }
}

void NvmLogFields(const uint8_t* record, uint32_t version, uint32_t size, const char* unnamedName) {
    if (!DebugEnabled(1)) return;
    for (const NvmField& f : kFields) {
        const uint16_t at = NvmFieldOffset(f, version);
        // In version 200 the field at offset 3 is Size, whose two bytes are traced together
        // although its table width is 1.
        const uint32_t width = (version == 200 && at == 3) ? 2 : f.width;
        if (at == kNvmNotIn || uint32_t(at) + width > size) continue;
        // Only the unnamed row uses unnamedName; the read trace passes byte122 or byte123,
        // matching that row's offset in version 100 and version 200.
        const char* name = f.name ? f.name : unnamedName;
        // Texts may fill their field without a terminator.
        if (f.kind == NvmFieldKind::Text)
            DebugPrint(1, "NVMData.%s = %.*s", name, int(f.width), reinterpret_cast<const char*>(record + at));
        else
            DebugPrint(1, "NVMData.%s = %i", name, static_cast<int>(ReadHost(record + at, width)));
    }
}
