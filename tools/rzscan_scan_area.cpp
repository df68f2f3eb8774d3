#include "rzscan_scan_area.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
constexpr double kMmPerInch = 25.4;
constexpr double kUnitsPerMm = 300 / kMmPerInch;   // the record's areas are in 1/300 inch
// Rounding slack when an area given in millimetres is compared with the scanner's.
constexpr double kSlackMm = 0.05;

uint32_t Units(double mm) { return uint32_t(std::llround(mm * kUnitsPerMm)); }

std::string Mm(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f mm", v);
    return b;
}

// One direction of the area: where it starts and how far it reaches in 1/300 inch, and
// its pixels (or lines) at the resolution.
struct Span {
    uint32_t offsetUnits = 0, extentUnits = 0, count = 0;
};

// The offset and extent the user gave (the extent defaults to the rest of the area), as
// the pixels nearest to the extent, rounded down to `multiple`, and a window just wide
// enough for them. Messages name only what the user typed.
bool MakeSpan(const Millimetres& offset, const Millimetres& extent, double whole, uint32_t resolution,
              uint32_t multiple, const char* offsetFlag, const char* extentFlag, const char* what, Span* out,
              std::string* error) {
    const double start = offset.set ? offset.value : 0;
    if (whole <= 0 && !extent.set) {
        *error = std::string("the scanner does not state its ") + what + "; give " + extentFlag;
        return false;
    }
    if (whole > 0 && start >= whole) {
        *error = std::string(offsetFlag) + " " + Mm(start) + " is beyond the scanner's " + what + " of " + Mm(whole);
        return false;
    }
    if (whole > 0 && extent.set && start + extent.value > whole + kSlackMm) {
        *error = std::string("the scan area ") + (offset.set ? std::string(offsetFlag) + " " + Mm(start) + " " : "") +
                 extentFlag + " " + Mm(extent.value) + " does not fit the scanner's " + what + " of " + Mm(whole);
        return false;
    }
    const double size = extent.set ? extent.value : whole - start;
    out->offsetUnits = Units(start);
    uint64_t count = uint64_t(std::llround(size * resolution / kMmPerInch));
    if (whole > 0) {
        // Never past the scanner's own edge.
        const uint32_t edge = Units(whole);
        const uint64_t room = edge > out->offsetUnits ? uint64_t(edge - out->offsetUnits) * resolution / 300 : 0;
        if (count > room) count = room;
    }
    count = count / multiple * multiple;
    out->count = uint32_t(count);
    out->extentUnits = uint32_t((count * 300 + resolution - 1) / resolution);
    return true;
}
}  // namespace

bool MakeScanParameter(const ScanOptions& o, const ModeRow& mode, const ScannerRanges& r, ScanParameter* sp,
                       std::string* error) {
    const bool flatbed = o.source == Source::Flatbed;
    const uint32_t maxResolution = flatbed ? r.maxFlatbedResolution : r.maxResolution;
    if (o.resolution < r.minResolution || o.resolution > maxResolution) {
        *error = "resolution " + std::to_string(o.resolution) + " dpi is outside the scanner's range " +
                 std::to_string(r.minResolution) + " to " + std::to_string(maxResolution) + " dpi";
        return false;
    }
    if (!(r.formatAbility & mode.abilityBits)) {
        *error = std::string("the scanner does not offer mode ") + mode.name + " (see --help)";
        return false;
    }
    if (!HasSource(r, o.source)) {
        *error = std::string("the scanner has no source ") + SourceName(o.source) + " (see --help)";
        return false;
    }
    const uint32_t multiple = PixelMultiple(r, mode);
    Span across, down;
    if (!MakeSpan(o.left, o.width, flatbed ? r.flatbedWidth : r.feederWidth, o.resolution, multiple, "-l", "-x",
                  "width", &across, error) ||
        !MakeSpan(o.top, o.length, flatbed ? r.flatbedLength : r.feederLength, o.resolution, 1, "-t", "-y", "length",
                  &down, error))
        return false;
    if (across.count == 0 || down.count == 0) {
        *error = "the scan area holds no whole line at " + std::to_string(o.resolution) + " dpi (at least " +
                 std::to_string(multiple) + " pixel" + (multiple == 1 ? "" : "s") + " wide in mode " + mode.name +
                 ", and 1 line long)";
        return false;
    }
    std::memset(sp, 0, sizeof *sp);
    sp->version = 200;
    sp->Size = sizeof *sp;
    sp->BaseRes = 300;
    sp->Left = across.offsetUnits;
    sp->Top = down.offsetUnits;
    sp->Width = across.extentUnits;
    sp->Length = down.extentUnits;
    sp->XRes = sp->YRes = uint16_t(o.resolution);
    sp->PixelNum = across.count;
    sp->LineNum = int32_t(down.count);
    sp->BitsPerPixel = mode.bits;
    // 1-bit lines start on a byte boundary.
    sp->BytesPerLine = uint32_t((uint64_t(sp->PixelNum) * mode.bits + 7) / 8);
    sp->ScanMode = mode.scanMode;
    sp->ScanMethod = uint16_t(o.source);
    sp->CtrlMode = 1;   // page mode: each sheet is fed when its page is asked for
    sp->JobPages = o.pages;
    sp->Brightness = int8_t(o.brightness);
    sp->Contrast = int8_t(o.contrast);
    if (mode.scanMode == 0) sp->Threshold = uint8_t(o.threshold);
    // Halftone: the scanner's first pattern.
    if (mode.scanMode == 1) sp->DitherIndex = 1;
    return true;
}
