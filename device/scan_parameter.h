// The application's scan settings record: layout checks, mode helpers, copy and trace.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/control_bits.h"
#include "device/scan_form.h"
#include "device/scan_method.h"
#include "rzdrv.h"

// The byte layout is part of the application interface.
static_assert(sizeof(ScanParameter) == 116, "ScanParameter is 116 bytes");
static_assert(offsetof(ScanParameter, version) == 0, "");
static_assert(offsetof(ScanParameter, Size) == 2, "");
static_assert(offsetof(ScanParameter, BaseRes) == 4, "");
static_assert(offsetof(ScanParameter, Reserved1) == 6, "");
static_assert(offsetof(ScanParameter, Left) == 8, "");
static_assert(offsetof(ScanParameter, Top) == 12, "");
static_assert(offsetof(ScanParameter, Width) == 16, "");
static_assert(offsetof(ScanParameter, Length) == 20, "");
static_assert(offsetof(ScanParameter, XRes) == 24, "");
static_assert(offsetof(ScanParameter, YRes) == 26, "");
static_assert(offsetof(ScanParameter, PixelNum) == 28, "");
static_assert(offsetof(ScanParameter, LineNum) == 32, "");
static_assert(offsetof(ScanParameter, BytesPerLine) == 36, "");
static_assert(offsetof(ScanParameter, ScanMode) == 40, "");
static_assert(offsetof(ScanParameter, ScanMethod) == 44, "");
static_assert(offsetof(ScanParameter, Compression) == 46, "");
static_assert(offsetof(ScanParameter, BitsPerPixel) == 48, "");
static_assert(offsetof(ScanParameter, SpeedMode) == 49, "");
static_assert(offsetof(ScanParameter, Contrast) == 50, "");
static_assert(offsetof(ScanParameter, Brightness) == 51, "");
static_assert(offsetof(ScanParameter, DitherIndex) == 52, "");
static_assert(offsetof(ScanParameter, Highlight) == 53, "");
static_assert(offsetof(ScanParameter, Shadow) == 54, "");
static_assert(offsetof(ScanParameter, ColorFilter) == 55, "");
static_assert(offsetof(ScanParameter, Invert) == 56, "");
static_assert(offsetof(ScanParameter, CtrlMode) == 57, "");
static_assert(offsetof(ScanParameter, CacheMode) == 59, "");
static_assert(offsetof(ScanParameter, CacheSize) == 60, "");
static_assert(offsetof(ScanParameter, JobPages) == 64, "");
static_assert(offsetof(ScanParameter, DetectFeedLength) == 68, "");
static_assert(offsetof(ScanParameter, byBackgroundLines) == 72, "");
static_assert(offsetof(ScanParameter, Threshold) == 73, "");
static_assert(offsetof(ScanParameter, TuneScanLengthBottom) == 74, "");
static_assert(offsetof(ScanParameter, TuneScanLengthTop) == 76, "");
static_assert(offsetof(ScanParameter, TuneScanLengthLeft) == 78, "");
static_assert(offsetof(ScanParameter, TuneScanLengthRight) == 80, "");
static_assert(offsetof(ScanParameter, Reserved2) == 82, "");
static_assert(offsetof(ScanParameter, ExtParam0) == 96, "");
static_assert(offsetof(ScanParameter, ExtParam1) == 100, "");
static_assert(offsetof(ScanParameter, ExtParam2) == 104, "");
static_assert(offsetof(ScanParameter, ExtParam3) == 108, "");
static_assert(offsetof(ScanParameter, ExtParam4) == 112, "");

constexpr uint16_t kScanParameterVersion = 200;
constexpr uint32_t kLineNumUnknown = 0xFFFFFFFFu;   // LineNum -1

// Continuous scanning: CtrlMode bit 2 set and bit 0 clear.
inline bool IsContinuousScan(const ScanParameter& p) {
    return (p.CtrlMode & (kCtrlPageMode | kCtrlContinuous)) == kCtrlContinuous;
}

// Copies a versioned application record (16-bit version first). Another version is
// refused with "Not support version = %d". The copy is always `size` bytes, never the
// record's own Size field.
bool CopyApplicationRecord(void* dst, const void* src, size_t size);
inline bool CopyScanParameter(ScanParameter* dst, const ScanParameter* src) {
    return CopyApplicationRecord(dst, src, sizeof(ScanParameter));
}

// Level-1 field trace of the application's record ("AP.ScanParameter...") or of the
// device-side record ("IO.ScanParameter...").
enum class ScanParameterSide { Application, Device };
void LogScanParameter(const ScanParameter& p, ScanParameterSide side);
