/*
 * Keeps one scanner model's state and answers the job code's queries from it: capability bits, the
 * device's inquiry bytes, NVM records, the application (AP) and device-side (IO) parameter
 * records, and stage plans whose records sit in a byte area the object owns. PrepareJob copies AP
 * into IO, adjusts background lines, pixel width and line count, writes lines and length back,
 * then builds the page and background plans; a read-back job skips the adjustment. Inquiry reads
 * stay within the 265 kept bytes, and several queries read a zero inquiry byte as a multiple of 1.
 */
#include "device/scanner.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/debug_print.h"
#include "core/driver_globals.h"
#include "device/capability.h"
#include "device/device_context.h"
#include "device/duplex_modes.h"
#include "device/io_object.h"
#include "device/scan_method.h"
#include "device/stage_records.h"
#include "device/window_descriptor.h"

CScanner::CScanner(const int32_t* capabilities) { Init(capabilities); }

CScanner::~CScanner() = default;

void CScanner::Init(const int32_t* capabilities) {
    std::memset(abyInquiry, 0, sizeof abyInquiry);
    byNvmKind = 0;
    std::memset(abyNvmData1, 0, sizeof abyNvmData1);
    std::memset(abyNvmData2, 0, sizeof abyNvmData2);
    std::memset(&APScanParameter, 0, sizeof APScanParameter);
    std::memset(&IOScanParameter, 0, sizeof IOScanParameter);
    blHWProcessSet = 0;
    std::memset(HWProcessParameter, 0, sizeof HWProcessParameter);

    // 65536 bytes is the base block B that GetTransferBlockSize scales by depth.
    m_dwTransferBlockSize = 0x10000;
    m_blBilinearScaling = 1;
    m_blEopMark = 0;
    m_dwDuplexTransferMode = kDuplexModePaired;
    m_dwMultiFeedMode = kMultiFeedFrontOnly;
    m_wDemuxUnit = 0;
    m_dwLineNum = m_dwLength = m_dwExtraLines = 0;
    m_blResize = 0;
    m_dwCutLeft = m_dwCutRight = m_dwCutTop = 0;
    m_blCalibrationStarted = 0;

    // The stage records live here so that the plans' pointers stay valid with the object.
    static_assert(kStageRecordsSize <= kStageParamAreaSize, "stage records fit the area");
    // new[]() zero-fills the bytes, then placement new builds StageRecords in them. Records()
    // reaches that object through std::launder.
    m_pStageParamArea.reset(new uint8_t[kStageParamAreaSize]());
    new (m_pStageParamArea.get()) StageRecords();
    m_PagePlan = StagePlan{};
    m_BackgroundPlan = StagePlan{};
    m_IrUvPlan = StagePlan{};

    m_Capabilities.reset();
    if (!capabilities) return;
    // The first zero ends the list, so capability number 0 cannot be set from it. Negative numbers
    // and numbers of 72 or more are traced and skipped.
    for (const int32_t* n = capabilities; *n != 0; ++n) {
        if (*n < 0 || *n >= kCapabilityCount) {
            DebugPrint(1, "CScanner: capability %d out of range, ignored", *n);
            continue;
        }
        m_Capabilities.set(static_cast<size_t>(*n));
    }
}

bool CScanner::ParseInquiry(const uint8_t* reply, size_t replySize) {
    // The version is byte 2 of the reply, so a null reply or one of two bytes or fewer reads as
    // version 0. Bytes 3-4 hold the announced length, hence the five-byte minimum.
    const uint8_t version = (reply && replySize > 2) ? reply[2] : 0;
    if (version != 2 || replySize < 5) {
        DebugPrint(1, "Error , not support inquiry version: %d", version);
        return false;
    }
    const size_t announced = (static_cast<size_t>(reply[3]) << 8) | reply[4];
    // Keeps the smallest of the announced length, 265 and the bytes received: announced 512 with
    // 300 received keeps 265. The copy starts at byte 0, so the header is kept too.
    const size_t n = std::min({announced, kInquiryKeptSize, replySize});
    // Cleared first: a shorter reply must not leave bytes of an earlier device behind.
    std::memset(abyInquiry, 0, sizeof abyInquiry);
    std::memcpy(abyInquiry, reply, n);
    return true;
}

void CScanner::GetStageList(uint32_t side, uint32_t* count, StageDescriptor** list) {
    StagePlan* plan = nullptr;
    if (side == 0 || side == 1) plan = &m_PagePlan;
    else if (side == 2 || side == 3) plan = &m_BackgroundPlan;
    *count = plan ? plan->dwCount : 0;
    *list = plan ? plan->aList : nullptr;
}

void CScanner::GetIrUvStageList(uint32_t* count, StageDescriptor** list) {
    *count = m_IrUvPlan.dwCount;
    *list = m_IrUvPlan.aList;
}

void CScanner::SetBilinearScaling(bool on) { m_blBilinearScaling = on ? 1 : 0; }
uint32_t CScanner::GetJpegReadUnit() { return 16; }

uint32_t CScanner::GetTransferBlockSize() {
    const ScanParameter& io = IOScanParameter;
    const uint32_t B = m_dwTransferBlockSize;
    // Compressed forms read whole blocks; others scale B by depth over 24 bits, so with B 65536 an
    // 8-bit gray scan gets 21845 bytes. The product is taken in 64 bits.
    if (ScanForm::Of(io.ScanMode).Compressed()) return B;
    const uint32_t T = static_cast<uint32_t>(uint64_t{io.BitsPerPixel} * B / 24);
    if (HasCapability(kCapTransferBlockUncapped)) return T;
    // One inch of lines is bytes per line times YRes: 2480 pixels at 8 bits and 300 lines per inch
    // give 744000, so B is returned. The cap here is B, not the scaled size.
    if (IsAdfMethod(io.ScanMethod) && IsContinuousScan(io) && !HasCapability(kCapReleaseUnitPerPage)) {
        // At most one inch of lines per read.
        const uint64_t inch = uint64_t{io.PixelNum} * io.BitsPerPixel / 8 * io.YRes;
        return static_cast<uint32_t>(std::min<uint64_t>(B, inch));
    }
    return T;
}

bool CScanner::HasCapability(int32_t n) const {
    // The range check comes first, because std::bitset::test throws std::out_of_range for a
    // position outside the set.
    return n >= 0 && n < kCapabilityCount && m_Capabilities.test(static_cast<size_t>(n));
}

bool CScanner::GetBilinearScaling() { return m_blBilinearScaling != 0; }

bool CScanner::UsesEopMark() { return HasCapability(kCapEopMark) || (HasCapability(kCapEopMarkByModel) && m_blEopMark); }

uint32_t CScanner::GetLineAlignment() {
    const ScanParameter& io = IOScanParameter;
    size_t byte = 0;
    // Switches on the whole ScanMode, so YCC, JBIG and the IR/UV passes reach the default and get
    // 1. Gray, IR and UV at a depth other than 4 or 8 bits also get 1, as does a zero inquiry
    // byte.
    switch (io.ScanMode) {
    case kModeLineart: case kModeLineartDynamic: byte = 112; break;
    case kModeHalftone: byte = 115; break;
    case kModeGray: case kModeIR: case kModeUV:
        if (io.BitsPerPixel == 4) byte = 117;
        else if (io.BitsPerPixel == 8) byte = 113;
        break;
    case kModeColor: byte = 114; break;
    case kModeErrorDiffusion: byte = 116; break;
    case kScanJpegColor3: case kScanJpegColor1: case kScanJpegColor0: byte = 119; break;
    case kScanJpegGray: byte = 118; break;
    default: break;
    }
    if (byte == 0) return 1;
    const uint32_t m = InquiryByte(byte);
    return m ? m : 1;
}

uint32_t CScanner::GetMultiFeedMode() { return m_dwMultiFeedMode; }
void CScanner::SetMultiFeedMode(uint32_t mode) { m_dwMultiFeedMode = mode; }
void CScanner::SetDemuxUnit(uint16_t unit) { m_wDemuxUnit = unit; }
void CScanner::GetDemuxUnit(uint8_t* inLines, uint32_t* unit) {
    *inLines = 0;
    *unit = 0;
}
void CScanner::SetDuplexTransferMode(uint32_t mode) { m_dwDuplexTransferMode = mode; }
uint32_t CScanner::GetDuplexTransferMode() { return m_dwDuplexTransferMode; }
bool CScanner::PrepareReadFlashRAM() { return false; }
void CScanner::AdjustGammaTable(uint8_t*, uint32_t, uint32_t, const ScanParameter&) {}

void CScanner::AdjustScanParameter(DeviceContext*) {
    // AdjustBegin must come first, because it overwrites IO with AP and any earlier change would
    // be lost. AdjustEnd must come last, to write the line count and length back.
    AdjustBegin();
    AdjustBackgroundLines();
    ScanParameter& io = IOScanParameter;
    if (HasCapability(kCapPixelAlignmentFixed)) {
        const uint32_t e = InquiryPixelMultiple(ScanModeLow24(io.ScanMode), io.BitsPerPixel, 1);
        if (io.PixelNum % e != 0) {
            // The width is recomputed from Width times XRes over 300 and rounded up: Width 2550 at
            // XRes 200 gives 1700, rounded up to 1704 for a multiple of 8, which is 213 bytes at 1
            // bit per pixel.
            const uint64_t w = uint64_t{io.Width} * io.XRes / 300;
            const uint64_t g = std::min<uint64_t>((w + e - 1) / e * e, UINT32_MAX);
            io.PixelNum = static_cast<uint32_t>(g);
            io.BytesPerLine = static_cast<uint32_t>(std::min<uint64_t>(g * io.BitsPerPixel / 8, UINT32_MAX));
        }
    }
    AdjustLines();
    AdjustEnd();
}

StageRecords* CScanner::Records() { return std::launder(reinterpret_cast<StageRecords*>(m_pStageParamArea.get())); }

void CScanner::AdjustBegin() {
    IOScanParameter = APScanParameter;
    m_dwLineNum = static_cast<uint32_t>(IOScanParameter.LineNum);
    m_dwLength = IOScanParameter.Length;
    m_dwExtraLines = 0;
    m_dwCutLeft = 0;
    m_dwCutRight = 0;
}

void CScanner::AdjustBackgroundLines() {
    if (!HasCapability(kCapResetBackgroundLines)) return;
    ScanParameter& io = IOScanParameter;
    // A 0 picks the form's default: 2 for YCC, 0 for JPEG or JBIG, 1 for any other form. Values 1
    // to 100 stay as given.
    if (io.byBackgroundLines == 0) {
        const ScanForm form = ScanForm::Of(io.ScanMode);
        if (form.Ycc()) io.byBackgroundLines = 2;
        else if (form.Compressed()) io.byBackgroundLines = 0;
        else io.byBackgroundLines = 1;
        DebugPrint(1, "Reset Background Line to %d", io.byBackgroundLines);
    } else if (io.byBackgroundLines > 100) {
        io.byBackgroundLines = 100;
        DebugPrint(1, "Reset Background Line to %d", io.byBackgroundLines);
    }
}

void CScanner::AdjustLines() {
    // An unknown page length stays unknown: nothing to align.
    if (m_dwLineNum == kLineNumUnknown) return;
    // Rounds up to the next multiple: 3300 lines with a multiple of 16 leave 4 over, so 12 lines
    // are added, giving 3312 with m_dwExtraLines 12.
    const uint32_t L = GetLineAlignment();
    const uint32_t r = m_dwLineNum % L;
    if (r == 0) return;
    const uint64_t added = uint64_t{m_dwExtraLines} + L - r;
    const uint64_t lines = uint64_t{m_dwLineNum} + added;
    // Keep clear of the all-ones value, which means "unknown".
    m_dwLineNum = static_cast<uint32_t>(std::min<uint64_t>(lines, kLineNumUnknown - 1));
    m_dwExtraLines = static_cast<uint32_t>(std::min<uint64_t>(added, UINT32_MAX));
}

void CScanner::AdjustEnd() {
    ScanParameter& io = IOScanParameter;
    // When LineNum is unknown but Length is known, the write-back still runs, and LineNum is
    // written back unknown because AdjustLines left it alone.
    if (static_cast<uint32_t>(io.LineNum) == kLineNumUnknown && io.Length == kLineNumUnknown) return;
    io.LineNum = static_cast<int32_t>(m_dwLineNum);
    io.Length = m_dwLength;
}

void CScanner::GetInquiry(uint8_t* out) const { std::memcpy(out, abyInquiry, sizeof abyInquiry); }

bool CScanner::SetNvmData(const uint8_t* record, uint8_t version, uint16_t size) {
    // The hundreds digit picks the kind: version 150 gives kind 1, 210 gives kind 2, and a version
    // below 100 gives kind 0, stored, and false. A shorter record leaves the buffer's later bytes
    // as they were.
    const uint8_t kind = version / 100;
    byNvmKind = kind;
    if (kind == 1) {
        std::memcpy(abyNvmData1, record, std::min<size_t>(size, kNvmData1Size));
        return true;
    }
    if (kind == 2) {
        std::memcpy(abyNvmData2, record, std::min<size_t>(size, kNvmData2Size));
        return true;
    }
    return false;
}

bool CScanner::SetHWProcessParameter(const HWImageProcParam& p, int32_t side) {
    switch (side) {
    case 0: HWProcessParameter[0] = p; HWProcessParameter[1] = p; return true;
    case 1: HWProcessParameter[0] = p; return true;
    case 2: HWProcessParameter[1] = p; return true;
    default: return false;
    }
}

bool CScanner::GetHWProcessParameter(HWImageProcParam* p, int32_t index) const {
    if (index != 0 && index != 1) return false;
    *p = HWProcessParameter[index];
    return true;
}

void CScanner::PrepareJob(DeviceContext* ctx) {
    // The multi-feed mode belongs to one job; StartJob sets it again when the job asks.
    m_dwMultiFeedMode = 0;
    AdjustScanParameter(ctx);
    BuildPageStageList(ctx);
    BuildBackgroundStageList(ctx);
}

void CScanner::PrepareReadBackJob(DeviceContext* ctx) {
    m_dwMultiFeedMode = 0;
    // Only AdjustBegin runs, so IO equals AP. m_blResize and m_dwCutTop, which AdjustBegin does
    // not touch, are cleared here.
    AdjustBegin();
    m_blResize = 0;
    m_dwCutTop = 0;
    BuildPageStageList(ctx);
    BuildBackgroundStageList(ctx);
}

void CScanner::GetWindowDescriptor(WindowDescriptor* out, const ScanParameter& p) {
    DebugPrint(1, "=>CScanner::GetWindowDescriptor");
    FillWindowDescriptor(out, p, g_wControlId);
    DebugPrint(1, "<=CScanner::GetWindowDescriptor");
}

void CScanner::BuildWindowDescriptor(DeviceContext* ctx, WindowDescriptor* out) const {
    // A device's window carries the control ID its command layer was made with: the
    // driver-wide one may change under a running job (a repeated RZInitializeDriver).
    if (!ctx || !ctx->pIo.get()) {
        GetWindowDescriptor(out, IOScanParameter);
        return;
    }
    uint16_t id = 0;
    ctx->pIo->GetControlId(&id);
    DebugPrint(1, "=>CScanner::GetWindowDescriptor");
    FillWindowDescriptor(out, IOScanParameter, id);
    DebugPrint(1, "<=CScanner::GetWindowDescriptor");
}

uint16_t CScanner::InquiryBE16(size_t n) const {
    return static_cast<uint16_t>((InquiryByte(n) << 8) | InquiryByte(n + 1));
}

uint32_t CScanner::InquiryBE24(size_t n) const {
    return (uint32_t{InquiryByte(n)} << 16) | (uint32_t{InquiryByte(n + 1)} << 8) | InquiryByte(n + 2);
}

size_t CScanner::InquiryTableOffset(size_t field, size_t minBytes) const {
    const size_t off = InquiryBE16(field);
    // Offset 0 means no table. An offset of 260 with minBytes 10 is refused, because only 5 kept
    // bytes remain from there.
    if (off == 0 || off >= kInquiryKeptSize || minBytes > kInquiryKeptSize - off) return 0;
    return off;
}

bool CScanner::GetInquiryText(size_t field, char* out, size_t outSize) const {
    if (!out || outSize == 0) return false;
    out[0] = '\0';
    const size_t off = InquiryTableOffset(field, 1);
    if (off == 0) return false;
    size_t n = 0;
    // Stops at a NUL, at the end of the kept bytes, or after outSize-1 characters. With outSize 1
    // the result is an empty string, and the call still returns true when the offset is valid.
    while (off + n < kInquiryKeptSize && abyInquiry[off + n] != 0 && n + 1 < outSize) {
        out[n] = static_cast<char>(abyInquiry[off + n]);
        ++n;
    }
    out[n] = '\0';
    return true;
}

uint32_t CScanner::GetBaseResolution() const {
    const uint32_t r = InquiryBE16(16);
    return r ? r : 300;
}

bool CScanner::DoesImageProcessing() const {
    return InquiryByte(98) != 0 || InquiryByte(99) != 0 || InquiryByte(100) != 0 || InquiryByte(101) > 3;
}

uint32_t CScanner::HalftonePatternCount() const {
    if (HasCapability(kCapBuiltInHalftones)) return 5;
    const size_t off = InquiryTableOffset(66, 1);
    if (off == 0) return 0;
    // Only the entries that lie inside the kept bytes count.
    const uint32_t count = abyInquiry[off];
    return std::min<uint32_t>(count, static_cast<uint32_t>(kInquiryKeptSize - off - 1));
}

uint8_t CScanner::HalftoneTableIndex(uint32_t ditherIndex) const {
    uint32_t index;
    // Built-in patterns map the 1-based ditherIndex to 0-based. Otherwise ditherIndex is checked
    // against the clamped count, so the entry read stays inside the kept bytes.
    if (HasCapability(kCapBuiltInHalftones)) {
        index = ditherIndex >= 1 ? ditherIndex - 1 : 0;
    } else {
        const size_t off = InquiryTableOffset(66, 1);
        if (off == 0 || ditherIndex == 0 || ditherIndex > HalftonePatternCount()) return 0;
        index = abyInquiry[off + ditherIndex];
    }
    return index >= 16 ? 0 : static_cast<uint8_t>(index);
}

uint32_t CScanner::InquiryPixelMultiple(uint32_t mode, uint8_t bitsPerPixel, uint32_t above7) const {
    size_t byte;
    switch (mode) {
    case 0: case 3: byte = 70; break;
    case 1: byte = 73; break;
    case 2: case 6: case 7: byte = bitsPerPixel == 4 ? 75 : 71; break;
    case 4: byte = 72; break;
    case 5: byte = 74; break;
    default: return above7;
    }
    // A multiple of 0 would divide by zero; it means no constraint.
    const uint32_t m = InquiryByte(byte);
    return m ? m : 1;
}

uint32_t CScanner::InquiryPixelAlignment(const ScanParameter& p) const {
    // Modes above 7, such as kScanJpegColor3 (0x03000004), give 16 here. AdjustScanParameter
    // instead strips the form byte and passes 1.
    return InquiryPixelMultiple(p.ScanMode, p.BitsPerPixel, 16);
}

uint32_t CScanner::PixelAlignment(const ScanParameter& p) const {
    if (!HasCapability(kCapPixelAlignmentFixed)) return InquiryPixelAlignment(p);
    // The fixed multiples are 8 for the bi-level modes and 2 for 4-bit gray, IR, UV or JPEG gray.
    // They are 1 otherwise, including for JPEG colour.
    switch (p.ScanMode) {
    case kModeLineart: case kModeHalftone: case kModeLineartDynamic: case kModeErrorDiffusion: return 8;
    case kModeGray: case kModeIR: case kModeUV: case kScanJpegGray: return p.BitsPerPixel == 4 ? 2 : 1;
    default: return 1;
    }
}

uint32_t GetInquiryPixelAlignment(DeviceContext* ctx, const ScanParameter& p) {
    // Without a context or a scanner, both free functions give 1.
    if (!ctx || !ctx->pScanner.get()) return 1;
    return ctx->pScanner->InquiryPixelAlignment(p);
}

uint32_t GetPixelAlignment(DeviceContext* ctx, const ScanParameter& p) {
    if (!ctx || !ctx->pScanner.get()) return 1;
    return ctx->pScanner->PixelAlignment(p);
}
