// The form of a scan: the top byte of ScanMode, and what each form means for the road a
// page takes; the modes (low byte) and the full ScanMode values the driver names. Sites ask
// the predicate or the named mode they mean, never compare numbers.
#pragma once
#include <cstdint>

// Modes (low byte of ScanMode); the form (top byte) is ScanForm.
enum : uint32_t {
    kModeLineart = 0, kModeHalftone = 1, kModeGray = 2, kModeLineartDynamic = 3,
    kModeColor = 4, kModeErrorDiffusion = 5, kModeIR = 6, kModeUV = 7,
};
// A ScanMode without its form (top byte).
inline uint32_t ScanModeLow24(uint32_t scanMode) { return scanMode & 0xFFFFFFu; }
// The mode (low byte) of a ScanMode, whatever its form.
inline uint32_t ModeOf(uint32_t scanMode) { return scanMode & 0xFFu; }

class ScanForm {
public:
    enum : uint32_t {
        kPlain = 0,        // raw data in the mode's depth
        kYcc422 = 1,       // YCC 4:2:2 (colour)
        kYcc420 = 2,       // YCC 4:2:0 (colour)
        kJpegColor3 = 3,   // JPEG colour, sampling code 3
        kJpegColor1 = 4,   // JPEG colour, sampling code 1
        kJpegColor0 = 5,   // JPEG colour, sampling code 0
        kJpegGray = 6,     // JPEG gray
        kJbig = 7,         // JBIG, bi-level modes
        kPlusIr = 8,       // plus an IR page
        kPlusUv = 9,       // plus a UV page
        kPlusIrUv = 10,    // plus an IR and a UV page
    };

    constexpr explicit ScanForm(uint32_t form) : form_(form) {}
    static constexpr ScanForm Of(uint32_t scanMode) { return ScanForm(scanMode >> 24); }

    constexpr uint32_t Value() const { return form_; }
    constexpr bool Plain() const { return form_ == kPlain; }
    constexpr bool Ycc() const { return form_ == kYcc422 || form_ == kYcc420; }
    // Baseline JPEG from the scanner (window transfer format 3/4, JPEG tables, decoder).
    constexpr bool DeviceJpeg() const { return form_ >= kJpegColor3 && form_ <= kJpegGray; }
    // Bi-level JBIG (window transfer format 5/6).
    constexpr bool Jbig() const { return form_ == kJbig; }
    // A coded stream, JPEG or JBIG: the page ends at the scanner's event and reaches the
    // application as one file.
    constexpr bool Compressed() const { return DeviceJpeg() || Jbig(); }
    // Not raw: YCC or compressed.
    constexpr bool Coded() const { return Ycc() || Compressed(); }
    // Normal pages with IR and/or UV pages between them.
    constexpr bool IrUvPass() const { return form_ >= kPlusIr && form_ <= kPlusIrUv; }
    constexpr bool IrPage() const { return form_ == kPlusIr || form_ == kPlusIrUv; }
    constexpr bool UvPage() const { return form_ == kPlusUv || form_ == kPlusIrUv; }
    // Raw lines in the mode's depth: the plain form and the IR/UV passes.
    constexpr bool Raw() const { return Plain() || IrUvPass(); }

    constexpr bool operator==(ScanForm o) const { return form_ == o.form_; }
    constexpr bool operator!=(ScanForm o) const { return form_ != o.form_; }

private:
    uint32_t form_;
};

constexpr uint32_t ScanModeOf(uint32_t form, uint32_t mode) { return form << 24 | mode; }

// Full ScanMode values (form and mode) that sites name.
enum : uint32_t {
    kScanYcc422 = ScanModeOf(ScanForm::kYcc422, kModeColor),
    kScanYcc420 = ScanModeOf(ScanForm::kYcc420, kModeColor),
    kScanJpegColor3 = ScanModeOf(ScanForm::kJpegColor3, kModeColor),
    kScanJpegColor1 = ScanModeOf(ScanForm::kJpegColor1, kModeColor),
    kScanJpegColor0 = ScanModeOf(ScanForm::kJpegColor0, kModeColor),
    kScanJpegGray = ScanModeOf(ScanForm::kJpegGray, kModeGray),
    kScanJbigLineart = ScanModeOf(ScanForm::kJbig, kModeLineart),
    kScanJbigHalftone = ScanModeOf(ScanForm::kJbig, kModeHalftone),
    kScanJbigLineartDynamic = ScanModeOf(ScanForm::kJbig, kModeLineartDynamic),
    kScanJbigErrorDiffusion = ScanModeOf(ScanForm::kJbig, kModeErrorDiffusion),
    kScanGrayPlusIr = ScanModeOf(ScanForm::kPlusIr, kModeGray),
    kScanColorPlusIr = ScanModeOf(ScanForm::kPlusIr, kModeColor),
    kScanUvPlusIr = ScanModeOf(ScanForm::kPlusIr, kModeUV),
    kScanGrayPlusUv = ScanModeOf(ScanForm::kPlusUv, kModeGray),
    kScanColorPlusUv = ScanModeOf(ScanForm::kPlusUv, kModeColor),
    kScanIrPlusUv = ScanModeOf(ScanForm::kPlusUv, kModeIR),
    kScanGrayPlusIrUv = ScanModeOf(ScanForm::kPlusIrUv, kModeGray),
    kScanColorPlusIrUv = ScanModeOf(ScanForm::kPlusIrUv, kModeColor),
};
static_assert(kScanJpegColor3 == 0x3000004 && kScanIrPlusUv == 0x9000006, "form in the top byte");

// Plain form (ScanMode equals its mode) in visible light: any mode but IR and UV.
constexpr bool IsPlainVisible(uint32_t scanMode) { return scanMode <= kModeErrorDiffusion; }
// The same without error diffusion.
constexpr bool IsPlainVisibleNotDiffused(uint32_t scanMode) { return scanMode <= kModeColor; }
