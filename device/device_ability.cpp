/*
 * Turns the scanner's inquiry data into the DeviceAbility record. Three ability words are
 * assembled from table rows that map single inquiry bits or bit fields to word bits.
 * FillDeviceAbility copies the numeric fields, with capability overrides. GetDeviceAbilityInternal
 * allocates or refills the record from the record pool and adds the inquiry, link and interface
 * texts; when the pool runs out, it frees what it took and restores the caller's text pointers.
 */
#include "device/device_ability.h"

#include <cstring>
#include <strings.h>

#include "core/debug_print.h"
#include "core/driver_globals.h"
#include "core/memory_pool.h"
#include "core/pool_failure.h"
#include "core/status.h"
#include "device/capability.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scanner.h"

namespace {

// A bit of an inquiry byte sets `mask`; with `select` >= 0 the other bit `select` of the
// same byte chooses `maskSelected` instead.
struct AbilityBit {
    uint8_t byte;
    uint8_t bit;
    // -1 means there is no selecting bit, and a set source bit always gives mask.
    int8_t select;
    uint32_t maskSelected;
    uint32_t mask;
};
// Bits first..first+count-1 of an inquiry byte, moved to bit `to` of the word.
struct AbilityField {
    uint8_t byte;
    uint8_t first;
    uint8_t count;
    uint8_t to;
};

// Example: when byte 98 bit 6 is set, 0x8 goes into the word if bit 7 of that byte is also set,
// else 0x4. When bit 6 is clear, neither is set.
const AbilityBit kAbility1[] = {
    {89, 0, -1, 0, 0x1},
    {90, 4, -1, 0, 0x2},
    {98, 6, 7, 0x8, 0x4},
    {98, 5, -1, 0, 0x10},
    {98, 4, -1, 0, 0x20},
    {98, 3, 2, 0x80, 0x40},
    {98, 1, 0, 0x200, 0x100},
    {99, 7, 6, 0x800, 0x400},
    {99, 5, 4, 0x2000, 0x1000},
    {99, 3, 2, 0x8000, 0x4000},
    {99, 1, 0, 0x20000, 0x10000},
    {100, 7, 6, 0x80000, 0x40000},
    {100, 5, 4, 0x200000, 0x100000},
    {101, 7, 6, 0x800000, 0x400000},
    {100, 3, 2, 0x2000000, 0x1000000},
    {100, 1, 0, 0x8000000, 0x4000000},
    {101, 5, 4, 0x20000000, 0x10000000},
    {101, 3, 2, 0x80000000, 0x40000000},
};
const AbilityBit kAbility2[] = {
    {88, 7, -1, 0, 0x1},        {88, 6, -1, 0, 0x2},        {88, 5, -1, 0, 0x4},
    {88, 2, -1, 0, 0x8},        {88, 1, -1, 0, 0x10},       {89, 7, -1, 0, 0x20},
    {89, 6, -1, 0, 0x40},       {89, 3, -1, 0, 0x80},       {89, 4, -1, 0, 0x100},
    {89, 1, -1, 0, 0x200},      {89, 2, -1, 0, 0x400},      {90, 5, -1, 0, 0x800},
    {90, 3, -1, 0, 0x1000},     {96, 4, -1, 0, 0x2000},     {96, 3, -1, 0, 0x20000},
    {96, 2, -1, 0, 0x40000},    {91, 1, -1, 0, 0x80000},    {91, 0, -1, 0, 0x100000},
    {92, 7, -1, 0, 0x200000},   {92, 6, -1, 0, 0x400000},   {97, 7, -1, 0, 0x20000000},
    {97, 6, -1, 0, 0x40000000}, {97, 5, -1, 0, 0x80000000},
};
// Bits 0 to 5 of byte 92 become bits 23 to 28 of word 2, beside the single bits at 21-22 and
// 29-31.
const AbilityField kAbility2Fields[] = {{92, 0, 6, 23}};
const AbilityBit kAbility3[] = {
    {97, 3, -1, 0, 0x1000},  {97, 2, -1, 0, 0x2000},  {97, 1, -1, 0, 0x4000},
    {97, 0, -1, 0, 0x8000},  {120, 3, -1, 0, 0x10000}, {120, 2, -1, 0, 0x20000},
};
// Word 3's low bits come from fields: byte 90 bits 0-2 go to bits 0-2, byte 91 bits 2-4 to bits
// 4-6, and byte 102 bits 4-7 to bits 8-11. The single bits above fill bits 12 to 17.
const AbilityField kAbility3Fields[] = {{90, 0, 3, 0}, {91, 2, 3, 4}, {102, 4, 4, 8}};

template <size_t N>
uint32_t ApplyBits(const CScanner& s, const AbilityBit (&rows)[N]) {
    uint32_t w = 0;
    for (const AbilityBit& r : rows) {
        if (!s.InquiryBit(r.byte, r.bit)) continue;
        w |= (r.select >= 0 && s.InquiryBit(r.byte, static_cast<unsigned>(r.select))) ? r.maskSelected : r.mask;
    }
    return w;
}

template <size_t N>
uint32_t ApplyFields(const CScanner& s, const AbilityField (&rows)[N]) {
    uint32_t w = 0;
    for (const AbilityField& r : rows) {
        // (1u << count) - 1 masks count bits. For example, byte 0xB4 with first 2 and count 3
        // gives 0xB4 >> 2 = 0x2D, and 0x2D & 7 = 5.
        const uint32_t v = (uint32_t(s.InquiryByte(r.byte)) >> r.first) & ((1u << r.count) - 1u);
        w |= v << r.to;
    }
    return w;
}

// Count byte and entries of the inquiry table whose offset is at `field` (at most 8).
uint8_t CopyTable(const CScanner& s, size_t field, uint8_t* out) {
    // The big-endian value at field is an inquiry offset; 0 means the table is absent, and nothing
    // is copied.
    const size_t off = s.InquiryBE16(field);
    if (off == 0) return 0;
    uint8_t count = s.InquiryByte(off);
    // The count is capped at 8, so out receives at most 8 bytes and the returned count matches
    // what was copied.
    if (count > 8) count = 8;
    for (uint8_t i = 0; i < count; ++i) out[i] = s.InquiryByte(off + 1 + i);
    return count;
}

}  // namespace

void BuildAbilityWords(const CScanner& s, uint32_t* a1, uint32_t* a2, uint32_t* a3) {
    *a1 = ApplyBits(s, kAbility1);
    uint32_t w2 = ApplyBits(s, kAbility2) | ApplyFields(s, kAbility2Fields);
    // Bit 6 of byte 91 takes precedence: it gives 0x8000, and only when it is clear does bit 5
    // give 0x10000, so the two are never both set.
    if (s.InquiryBit(91, 6))
        w2 |= 0x8000;
    else if (s.InquiryBit(91, 5))
        w2 |= 0x10000;
    *a2 = w2;
    *a3 = ApplyBits(s, kAbility3) | ApplyFields(s, kAbility3Fields);
}

void FillDeviceAbility(const CScanner& s, DeviceAbility* a) {
    a->wVersion = 200;
    a->wSize = sizeof(DeviceAbility);
    a->wBaseResolution = s.InquiryBE16(16);
    for (int i = 0; i < 6; ++i) a->adwInquiryValue24[i] = s.InquiryBE24(18 + 3 * i);
    for (int i = 0; i < 6; ++i) a->awInquiryValue16[i] = s.InquiryBE16(36 + 2 * i);
    const size_t tableAt = s.InquiryBE16(48);
    a->byInquiryTableCount = tableAt ? s.InquiryByte(tableAt) : 0;
    a->dwFormatAbility = s.InquiryBE24(51);
    if (s.HasCapability(kCapJpegByDevice)) a->dwFormatAbility &= ~((1u << 12) | (1u << 16));
    a->dwScanMethodAbility = s.InquiryBE16(54);
    a->dwIrUvAbility = s.InquiryBE16(56);
    a->wResolution1 = s.InquiryBE16(58);
    a->wResolution2 = s.InquiryBE16(60);
    a->wResolution3 = s.InquiryBE16(62);
    const size_t valueAt = s.InquiryBE16(64);
    // Capability 67 ignores the inquiry for two fields: byInquiryValue becomes 0 here and
    // wMinResolution becomes 75 below.
    a->byInquiryValue = (s.HasCapability(kCapMinResolution75) || valueAt == 0) ? 0 : s.InquiryByte(valueAt);
    a->byHalftoneCount = CopyTable(s, 66, a->abyHalftoneIndex);
    a->bySecondTableCount = CopyTable(s, 68, a->abySecondTable);
    if (s.HasCapability(kCapPixelAlignmentFixed)) {
        const uint8_t fixed[6] = {8, 1, 1, 8, 8, 2};
        std::memcpy(a->abyPixelAlignment, fixed, sizeof fixed);
    } else {
        for (int i = 0; i < 6; ++i) a->abyPixelAlignment[i] = s.InquiryByte(70 + i);
    }
    a->abyInquiry76[0] = s.InquiryByte(76);
    a->abyInquiry76[1] = s.InquiryByte(77);
    a->byInquiry93 = s.InquiryByte(93);
    a->wMinResolution = s.HasCapability(kCapMinResolution75) ? 75 : s.InquiryBE16(94);
    for (int i = 0; i < 9; ++i) a->abyInquiry103[i] = s.InquiryByte(103 + i);
    a->byInquiry97Bit4 = s.InquiryBit(97, 4) ? 1 : 0;
    // The record is packed: the words go through aligned locals.
    uint32_t w1, w2, w3;
    BuildAbilityWords(s, &w1, &w2, &w3);
    a->dwAbility1 = w1;
    a->dwAbility2 = w2;
    a->dwAbility3 = w3;
}

int32_t GetDeviceAbilityInternal(DeviceContext* ctx, DeviceAbility** record) {
    MemoryPool* pool = g_pMemoryPool;
    const CScanner& s = *ctx->pScanner;
    const IoObject& io = *ctx->pIo;
    // A non-null *record is refilled in place and its text blocks are reused where they are large
    // enough; otherwise a fresh record comes from the pool.
    const bool refill = *record != nullptr;
    DeviceAbility* a = *record;
    char* kept[5] = {};
    // made lists every block taken in this call, at most the record and five texts. A failure
    // therefore frees exactly these blocks and never the caller's old ones.
    void* made[6] = {};
    int nMade = 0;

    auto alloc = [&](size_t size) -> void* {
        void* p = TakeFromPool(pool, size);
        made[nMade++] = p;
        return p;
    };
    // A text into its slot: the slot's own block when the pool knows it as large enough,
    // else a new block of the text's length + 1 (the old block stays the caller's).
    auto putText = [&](char** slot, const char* text) {
        const size_t need = std::strlen(text) + 1;
        char* block = *slot;
        // Without a pool nothing can be reused, and alloc then throws through TakeFromPool.
        if (!block || !pool || pool->SizeOf(block) < need) block = static_cast<char*>(alloc(need));
        std::memcpy(block, text, need);
        *slot = block;
    };

    // Text pointers of the packed record go through aligned locals.
    auto readTexts = [](const DeviceAbility* r, char** t) {
        t[0] = r->pszInquiryText1;
        t[1] = r->pszInquiryText2;
        t[2] = r->pszInquiryText3;
        t[3] = r->pszLinkText;
        t[4] = r->pszInterfaceText;
    };
    auto writeTexts = [](DeviceAbility* r, char* const* t) {
        r->pszInquiryText1 = t[0];
        r->pszInquiryText2 = t[1];
        r->pszInquiryText3 = t[2];
        r->pszLinkText = t[3];
        r->pszInterfaceText = t[4];
    };
    char* texts[5] = {};
    try {
        if (refill) {
            readTexts(a, kept);
            // texts starts as the kept pointers so putText can reuse each old block, while kept
            // stays unchanged for the restore on failure.
            for (int i = 0; i < 5; ++i) texts[i] = kept[i];
        } else {
            a = static_cast<DeviceAbility*>(alloc(sizeof(DeviceAbility)));
        }
        // Zeroing also clears the text pointers; they are written back from texts at the end, or
        // from kept on failure.
        std::memset(a, 0, sizeof *a);
        FillDeviceAbility(s, a);
        char text[kInquiryKeptSize + 1];
        for (int i = 0; i < 3; ++i) {
            // GetInquiryText is called with 8, 10 and 12; a text it cannot supply is stored as an
            // empty string.
            if (!s.GetInquiryText(8 + 2 * i, text, sizeof text)) text[0] = '\0';
            putText(&texts[i], text);
        }
        const char* link = io.LinkText();
        // With capability 35, a link text starting with "usb" (any case) reports "USB" for both
        // texts, and one starting with "virtual" reports "virtual" with interface "USB". Any other
        // link uses the IO object's own texts.
        if (strncasecmp(link, "usb", 3) == 0 && s.HasCapability(kCapUsbTexts)) {
            putText(&texts[3], "USB");
            putText(&texts[4], "USB");
        } else if (strncasecmp(link, "virtual", 7) == 0 && s.HasCapability(kCapUsbTexts)) {
            putText(&texts[3], "virtual");
            putText(&texts[4], "USB");
        } else {
            putText(&texts[3], link);
            putText(&texts[4], io.InterfaceText());
        }
        writeTexts(a, texts);
    } catch (const PoolFailure&) {
        DebugPrint(1, "memory allocation failed : %s", "record pool");
        // Only blocks taken in this call are freed; in a refill, the old blocks stay with the
        // caller.
        for (int i = 0; i < nMade; ++i) pool->Free(made[i]);
        // Puts back the caller's text pointers, which the memset cleared.
        if (refill) writeTexts(a, kept);
        return RZ_ERR_NO_MEMORY;
    }
    *record = a;
    return RZ_OK;
}
