// The form of a scan: the top byte of ScanMode, and what each form means for the road a
// page takes. Sites ask the predicate they mean, never compare form numbers.
#pragma once
#include <cstdint>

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
