#include "rzscan_scan_area.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
constexpr double kUnitsPerMm = 300 / 25.4;   // the record's areas are in 1/300 inch
// Rounding slack when an area given in millimetres is compared with the scanner's.
constexpr double kSlackMm = 0.05;

uint32_t Units(double mm) { return uint32_t(std::llround(mm * kUnitsPerMm)); }

std::string Mm(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f mm", v);
    return b;
}

// Offset and extent along one direction; the extent defaults to the rest of the area.
bool Span(const Millimetres& offset, const Millimetres& extent, double whole, const char* offsetFlag,
          const char* extentFlag, const char* what, uint32_t* offsetUnits, uint32_t* extentUnits, std::string* error) {
    const double start = offset.set ? offset.value : 0;
    if (whole <= 0 && !extent.set) {
        *error = std::string("the scanner does not state its ") + what + "; give " + extentFlag;
        return false;
    }
    const double size = extent.set ? extent.value : whole - start;
    if (whole > 0 && (start >= whole || start + size > whole + kSlackMm)) {
        *error = std::string("the scan area ") + offsetFlag + " " + Mm(start) + " " + extentFlag + " " + Mm(size) +
                 " does not fit the scanner's " + what + " of " + Mm(whole);
        return false;
    }
    *offsetUnits = Units(start);
    *extentUnits = Units(size);
    // Millimetres rounded to units must not pass the scanner's own edge.
    if (whole > 0 && *offsetUnits + *extentUnits > Units(whole)) *extentUnits = Units(whole) - *offsetUnits;
    return true;
}
}  // namespace

bool MakeScanParameter(const ScanOptions& o, const ModeRow& mode, const ScannerRanges& r, ScanParameter* sp,
                       std::string* error) {
    const bool flatbed = o.source == Source::Flatbed;
    uint32_t left = 0, top = 0, width = 0, length = 0;
    if (!Span(o.left, o.width, flatbed ? r.flatbedWidth : r.feederWidth, "-l", "-x", "width", &left, &width, error) ||
        !Span(o.top, o.length, flatbed ? r.flatbedLength : r.feederLength, "-t", "-y", "length", &top, &length,
              error))
        return false;
    std::memset(sp, 0, sizeof *sp);
    sp->version = 200;
    sp->Size = sizeof *sp;
    sp->BaseRes = 300;
    sp->Left = left;
    sp->Top = top;
    sp->Length = length;
    sp->XRes = sp->YRes = uint16_t(o.resolution);
    // Whole bytes and the scanner's pixel multiples: a multiple of 8 pixels, and a window
    // exactly that wide, so no pixel is scanned only to be cut off.
    sp->PixelNum = uint32_t(uint64_t(width) * o.resolution / 300) / 8 * 8;
    sp->Width = uint32_t(uint64_t(sp->PixelNum) * 300 / o.resolution);
    sp->LineNum = int32_t(uint64_t(length) * o.resolution / 300);
    if (sp->PixelNum == 0 || sp->LineNum <= 0) {
        *error = "the scan area holds no whole line at " + std::to_string(o.resolution) +
                 " dpi (at least 8 pixels wide and 1 line long)";
        return false;
    }
    sp->BitsPerPixel = mode.bits;
    sp->BytesPerLine = sp->PixelNum * mode.bits / 8;
    sp->ScanMode = mode.scanMode;
    sp->ScanMethod = uint16_t(o.source);
    sp->CtrlMode = 1;   // page mode: each sheet is fed when its page is asked for
    sp->JobPages = o.pages;
    return true;
}
