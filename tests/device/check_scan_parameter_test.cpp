/*
 * Drives ScanParameterError and SetScanParameter over tables of records and inquiry bytes. Each
 * Case names a mode and bit depth, a tweak to GrayRecord, a tweak to FullInquiry and extra
 * capability numbers. Run builds a CScanner from these, parses the inquiry, fills BytesPerLine
 * from the pixel count and returns the check's message or null, and RunTable compares that with
 * the expected text. The later tests wrap the CWN640_DPI200with300X200 model in a DeviceContext.
 * There they check SetScanParameterInternal's handling of versions, refused records and one
 * rewritten mode, and that SetScanParameter takes the device lock only outside a job.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/status.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/model_cwn640_dpi200with300x200.h"
#include "device/scanner.h"
#include "job/check_scan_parameter.h"
#include "job/set_scan_parameter.h"
#include "model_fixtures.h"

using modeltest::GrayRecord;
using modeltest::PutBE16;

namespace {

// A device that announces every mode, method, eject direction and form; the flatbed may
// scan higher in Y (600) than the ADF (400).
std::vector<uint8_t> FullInquiry() {
    // As the resolution cases confirm, 58 holds the X maximum 600, 60 and 62 the ADF and flatbed Y
    // maxima, and 94-95 the minimum resolution 75, all 16-bit big-endian.
    std::vector<uint8_t> b = modeltest::ModelInquiry();
    b[51] = 0x01;
    b[52] = 0xFF;
    b[53] = 0xBF;
    b[55] = 0xFC;
    b[56] = 0x30;
    PutBE16(b, 58, 600);
    PutBE16(b, 60, 400);
    PutBE16(b, 62, 600);
    b[88] = 0x04;
    b[92] = 0x7F;
    b[93] = 0xC8;
    PutBE16(b, 94, 75);
    return b;
}

using Tweak = std::function<void(ScanParameter&)>;
using InqTweak = std::function<void(std::vector<uint8_t>&)>;

// One table row; expected must match the returned message exactly.
struct Case {
    const char* name;
    uint32_t mode;
    uint8_t bpp;
    Tweak tweak;
    InqTweak inquiry;
    std::vector<int32_t> caps;
    const char* expected;   // null: passes
};

// kNone leaves the record as built, and kFull leaves the full inquiry as it is.
const Tweak kNone = [](ScanParameter&) {};
const InqTweak kFull = [](std::vector<uint8_t>&) {};
// Byte and Bytes overwrite single inquiry bytes and leave the rest of FullInquiry in place.
InqTweak Byte(size_t n, uint8_t v) {
    return [n, v](std::vector<uint8_t>& b) { b[n] = v; };
}
InqTweak Bytes(std::vector<std::pair<size_t, uint8_t>> set) {
    return [set](std::vector<uint8_t>& b) {
        for (auto& s : set) b[s.first] = s.second;
    };
}
// The mode bytes 51-53 and 56 all clear.
InqTweak Bare(std::vector<std::pair<size_t, uint8_t>> set = {}) {
    // Clears the mode bytes and replaces FullInquiry's 0xC8 at byte 93 with 0x08 before applying
    // set, so a case enables only the bits it lists.
    return [set](std::vector<uint8_t>& b) {
        b[51] = b[52] = b[53] = b[56] = 0;
        b[93] = 0x08;
        for (auto& s : set) b[s.first] = s.second;
    };
}

const char* Run(const Case& c) {
    std::vector<int32_t> caps = c.caps;
    // The capability list must end in 0, so the terminator is appended to the case's numbers.
    caps.push_back(0);
    CScanner s(caps.data());
    std::vector<uint8_t> inq = FullInquiry();
    c.inquiry(inq);
    EXPECT_TRUE(s.ParseInquiry(inq.data(), inq.size()));
    ScanParameter p = GrayRecord();
    p.ScanMode = c.mode;
    p.BitsPerPixel = c.bpp;
    // Rounds bits up to whole bytes in 64 bits, so the default record has an exact BytesPerLine;
    // e.g. 2552 pixels at 1 bit give (2552 + 7) / 8 = 319.
    p.BytesPerLine = static_cast<uint32_t>((uint64_t{p.PixelNum} * c.bpp + 7) / 8);
    // The tweak runs after BytesPerLine is filled, so a case may override it.
    c.tweak(p);
    return ScanParameterError(s, p);
}

void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const char* got = Run(c);
        // A null message is printed as "(passes)" on both sides, so std::string never receives
        // null and a mismatch reads clearly.
        EXPECT_EQ(std::string(got ? got : "(passes)"), std::string(c.expected ? c.expected : "(passes)")) << c.name;
    }
}
}  // namespace

TEST(CheckScanParameter, ModeTable) {
    // As the names show, modes 0 to 7 are line art, halftone, gray, dynamic line art, colour,
    // error diffusion, IR and UV. Each passes when one of its inquiry bits is set and fails with
    // its own message when none is. "gray bare" and "colour bare" set the other bits of byte 53 to
    // show that those do not count. A form number the checker does not know, mode 8, or bits in
    // the middle of the value are refused as unknown.
    RunTable({
        {"lineart", 0, 1, kNone, kFull, {}, nullptr},
        {"lineart bare", 0, 1, kNone, Bare(), {}, "Not support Lineart (threshold control)"},
        {"halftone", 1, 1, kNone, Bare({{53, 0x02}}), {}, nullptr},
        {"halftone bare", 1, 1, kNone, Bare(), {}, "Not support Halftone"},
        {"gray bit 3", 2, 8, kNone, Bare({{53, 0x08}}), {}, nullptr},
        {"gray bit 4", 2, 8, kNone, Bare({{53, 0x10}}), {}, nullptr},
        {"gray bit 5", 2, 8, kNone, Bare({{53, 0x20}}), {}, nullptr},
        {"gray bare", 2, 8, kNone, Bare({{53, 0x87}}), {}, "Not support Gray"},
        {"dynamic lineart", 3, 1, kNone, Bare({{52, 0x08}}), {}, nullptr},
        {"dynamic lineart bare", 3, 1, kNone, Bare({{53, 0xFF}}), {}, "Not support Lineart (Dynamic threshold)"},
        {"colour 52 bit 0", 4, 24, kNone, Bare({{52, 0x01}}), {}, nullptr},
        {"colour 52 bit 1", 4, 24, kNone, Bare({{52, 0x02}}), {}, nullptr},
        {"colour 53 bit 7", 4, 24, kNone, Bare({{53, 0x80}}), {}, nullptr},
        {"colour bare", 4, 24, kNone, Bare({{53, 0x3F}}), {}, "Not support color"},
        {"error diffusion", 5, 1, kNone, Bare({{53, 0x04}}), {}, nullptr},
        {"error diffusion bare", 5, 1, kNone, Bare(), {}, "Not support Error Diffusion"},
        {"IR", 6, 8, kNone, Bare({{56, 0x10}}), {}, nullptr},
        {"IR bare", 6, 8, kNone, Bare({{56, 0x20}}), {}, "Not support IR"},
        {"UV", 7, 8, kNone, Bare({{56, 0x20}}), {}, nullptr},
        {"UV bare", 7, 8, kNone, Bare({{56, 0x10}}), {}, "Not support UV"},
        {"unknown form", 0x0B000004, 24, kNone, kFull, {}, "Unknown scan mode"},
        {"JPEG form on gray", 0x03000002, 8, kNone, kFull, {}, "Unknown scan mode"},
        {"mode 8", 8, 8, kNone, kFull, {}, "Unknown scan mode"},
        {"middle bits", 0x00000104, 24, kNone, kFull, {}, "Unknown scan mode"},
    });
}

TEST(CheckScanParameter, YccForms) {
    const Tweak compression1 = [](ScanParameter& p) { p.Compression = 1; };
    // Both YCC forms pass on the full inquiry. With byte 52 reduced, the outcome depends on byte
    // 93 together with capabilities 1, 3 and 7, and the message says whether YCC, 422 or 420 is
    // missing. A nonzero Compression is refused for YCC.
    RunTable({
        {"422 full", 0x1000004, 16, kNone, kFull, {}, nullptr},
        {"420 full", 0x2000004, 16, kNone, kFull, {}, nullptr},
        {"no YCC ability", 0x1000004, 16, kNone, Bytes({{52, 0x03}, {93, 0x48}}), {}, "Not support YCC"},
        {"capability 3 without 422", 0x1000004, 16, kNone, Bytes({{52, 0x03}, {93, 0x00}}), {3}, "Not support YCC422"},
        {"capability 7", 0x1000004, 16, kNone, Bytes({{52, 0x03}, {93, 0x40}}), {7}, nullptr},
        {"capability 1", 0x1000004, 16, kNone, Bytes({{52, 0x03}, {93, 0x40}}), {1}, nullptr},
        {"52 bit 2 without 420", 0x2000004, 16, kNone, Bytes({{93, 0x40}}), {}, "Not support YCC420"},
        {"93 bit 7 alone", 0x2000004, 16, kNone, Bytes({{52, 0x03}, {93, 0x80}}), {}, nullptr},
        {"compression", 0x1000004, 16, compression1, kFull, {}, "Not support YCC compression argument"},
    });
}

TEST(CheckScanParameter, JpegForms) {
    auto compression = [](uint16_t c) { return Tweak([c](ScanParameter& p) { p.Compression = c; }); };
    std::vector<Case> cases;
    // Each of the four JPEG forms gets the same rows: Compression 4, 129 and 132 are accepted,
    // while 5, 128 and 133 are refused.
    for (uint32_t form : {0x3000004u, 0x4000004u, 0x5000004u, 0x6000002u}) {
        const uint8_t bpp = form == 0x6000002u ? 8 : 24;
        // Capability 65 refuses every JPEG form before any other JPEG check.
        cases.push_back({"capability 65", form, bpp, kNone, Bare(), {65}, "Not supported JPEG"});
        cases.push_back({"no JPEG", form, bpp, kNone, Byte(93, 0xC0), {}, "Not support set 0 JPEG"});
        cases.push_back({"compression 5", form, bpp, compression(5), kFull, {}, "Not support Jpeg compression argument"});
        cases.push_back({"compression 133", form, bpp, compression(133), kFull, {}, "Not support Jpeg compression argument"});
        cases.push_back({"compression 128", form, bpp, compression(128), kFull, {}, "Not support Jpeg compression argument"});
        cases.push_back({"compression 4", form, bpp, compression(4), kFull, {}, nullptr});
        cases.push_back({"compression 129", form, bpp, compression(129), kFull, {}, nullptr});
        cases.push_back({"compression 132", form, bpp, compression(132), kFull, {}, nullptr});
    }
    // 24-bit colour JPEG passes without byte 52's 0x10 bit but 8-bit colour JPEG needs it;
    // likewise 8-bit gray JPEG passes without byte 51 bit 0 and 16-bit gray JPEG needs it.
    cases.push_back({"colour 24 without 52.4", 0x4000004, 24, kNone, Byte(52, 0x03), {}, nullptr});
    cases.push_back({"colour 8 without 52.4", 0x4000004, 8, kNone, Byte(52, 0x03), {}, "Not supported JPEG(Color mode)"});
    cases.push_back({"colour 8 with 52.4", 0x3000004, 8, kNone, kFull, {}, nullptr});
    cases.push_back({"gray 8 without 51.0", 0x6000002, 8, kNone, Byte(51, 0), {}, nullptr});
    cases.push_back({"gray 16 without 51.0", 0x6000002, 16, kNone, Byte(51, 0), {}, "Not supported JPEG(Gray mode)"});
    cases.push_back({"gray 16 with 51.0", 0x6000002, 16, kNone, kFull, {}, nullptr});
    RunTable(cases);
}

TEST(CheckScanParameter, JbigAndIrUvForms) {
    // Each JBIG form needs its own bit in byte 52. The IR and UV forms need both the added
    // channel's bit in byte 56 and the base mode's bit, and the combined IR+UV forms need both
    // byte 56 bits.
    RunTable({
        {"JBIG lineart", 0x7000000, 1, kNone, kFull, {}, nullptr},
        {"JBIG lineart bare", 0x7000000, 1, kNone, Byte(52, 0xDF), {}, "Not support JBIG Lineart"},
        {"JBIG dynamic bare", 0x7000003, 1, kNone, Byte(52, 0xDF), {}, "Not support JBIG Lineart"},
        {"JBIG halftone bare", 0x7000001, 1, kNone, Byte(52, 0xBF), {}, "Not support JBIG Halftone"},
        {"JBIG ED bare", 0x7000005, 1, kNone, Byte(52, 0x7F), {}, "Not support JBIG ErrorDiffusion"},
        {"gray+IR", 0x8000002, 8, kNone, Bare({{56, 0x10}, {53, 0x08}}), {}, nullptr},
        {"gray+IR no IR", 0x8000002, 8, kNone, Bare({{56, 0x20}, {53, 0x08}}), {}, "Not support with IR"},
        {"gray+IR no gray", 0x8000002, 8, kNone, Bare({{56, 0x10}}), {}, "Not support Gray"},
        {"colour+IR no colour", 0x8000004, 24, kNone, Bare({{56, 0x10}}), {}, "Not support color"},
        {"gray+UV no UV", 0x9000002, 8, kNone, Bare({{56, 0x10}, {53, 0x08}}), {}, "Not support with UV"},
        {"colour+UV", 0x9000004, 24, kNone, Bare({{56, 0x20}, {52, 0x01}}), {}, nullptr},
        {"colour+UV no colour", 0x9000004, 24, kNone, Bare({{56, 0x20}}), {}, "Not support color"},
        {"IR+UV only IR", 0x9000006, 8, kNone, Bare({{56, 0x10}}), {}, "Not support with IR+UV"},
        {"IR+UV", 0x9000006, 8, kNone, Bare({{56, 0x30}}), {}, nullptr},
        {"UV+IR", 0x8000007, 8, kNone, Bare({{56, 0x30}}), {}, nullptr},
        {"gray IR+UV no gray", 0xA000002, 8, kNone, Bare({{56, 0x30}}), {}, "Not support Gray"},
        {"colour IR+UV", 0xA000004, 24, kNone, Bare({{56, 0x30}, {53, 0x80}}), {}, nullptr},
    });
}

TEST(CheckScanParameter, MethodResolutionAndAlignment) {
    auto method = [](uint16_t m) { return Tweak([m](ScanParameter& p) { p.ScanMethod = m; }); };
    auto res = [](uint16_t x, uint16_t y, uint16_t m = 1) {
        return Tweak([x, y, m](ScanParameter& p) { p.XRes = x; p.YRes = y; p.ScanMethod = m; });
    };
    auto pixels = [](uint32_t n) {
        // n * 6 bytes covers n pixels at any depth up to 48 bits, so only the pixel multiple can
        // fail.
        return Tweak([n](ScanParameter& p) { p.PixelNum = n; p.BytesPerLine = n * 6; });
    };
    const char* kMethod = "Device does not support this scan method";
    const char* kMax = "Resolution exceed device's Maxmum resolution";
    const char* kMin = "Resolution exceed device's Minimum resolution";
    const char* kBoundary = "Pixel boundary is error";
    // By the case names, method 0 is the flatbed and methods 1, 4 and 5 use the ADF's Y maximum of
    // 400. With capability 67, 75 passes even when bytes 94-95 give 200. The pixel multiple comes
    // from byte 71 for 8-bit gray and JPEG gray, byte 72 for JPEG colour and byte 75 for 4-bit
    // gray, and 0 disables it. Capability 28 lifts the multiple for 8-bit gray and colour only.
    RunTable({
        {"method 6", 2, 8, method(6), kFull, {}, kMethod},
        {"flatbed on ADF device", 2, 8, method(0), Byte(55, 0x14), {}, kMethod},
        {"flatbed 0x20", 2, 8, method(0), Byte(55, 0x20), {}, nullptr},
        {"flatbed 0x80", 2, 8, method(0), Byte(55, 0x80), {}, nullptr},
        {"ADF 0x40", 2, 8, method(1), Byte(55, 0x40), {}, nullptr},
        {"ADF needs 0x70", 2, 8, method(1), Byte(55, 0x8C), {}, kMethod},
        {"method 2", 2, 8, method(2), Byte(55, 0x08), {}, nullptr},
        {"method 3 without 0x08", 2, 8, method(3), Byte(55, 0xF4), {}, kMethod},
        {"duplex 0x04", 2, 8, method(4), Byte(55, 0x04), {}, nullptr},
        {"rear without 0x04", 2, 8, method(5), Byte(55, 0xF8), {}, kMethod},
        {"X at maximum", 2, 8, res(600, 400), kFull, {}, nullptr},
        {"X above maximum", 2, 8, res(601, 400), kFull, {}, kMax},
        {"ADF Y above its maximum", 2, 8, res(300, 500, 1), kFull, {}, kMax},
        {"duplex Y above its maximum", 2, 8, res(300, 500, 4), kFull, {}, kMax},
        {"rear Y above its maximum", 2, 8, res(300, 500, 5), kFull, {}, kMax},
        {"flatbed Y between the maxima", 2, 8, res(300, 500, 0), kFull, {}, nullptr},
        {"flatbed Y above its maximum", 2, 8, res(300, 601, 0), kFull, {}, kMax},
        {"capability 67: 74", 2, 8, res(74, 74), kFull, {67}, kMin},
        {"capability 67: 75", 2, 8, res(75, 75), Bytes({{94, 0}, {95, 200}}), {67}, nullptr},
        {"inquiry minimum", 2, 8, res(199, 200), Bytes({{94, 0}, {95, 200}}), {}, kMin},
        {"inquiry minimum Y", 2, 8, res(200, 199), Bytes({{94, 0}, {95, 200}}), {}, kMin},
        {"X/Y differ", 2, 8, res(300, 200), Byte(88, 0), {}, "Device does not support X/Y resolution different"},
        {"gray 8 off multiple", 2, 8, pixels(2551), kFull, {}, kBoundary},
        {"gray 8 multiple 0", 2, 8, pixels(2551), Byte(71, 0), {}, nullptr},
        {"gray 4 uses byte 75", 2, 4, pixels(2551), kFull, {}, kBoundary},
        {"gray 4 even", 2, 4, pixels(2550), kFull, {}, nullptr},
        {"JPEG colour uses byte 72", 0x4000004, 24, pixels(2552), Byte(72, 16), {}, kBoundary},
        {"JPEG gray uses byte 71", 0x6000002, 8, pixels(2552), Byte(71, 16), {}, kBoundary},
        {"IR form: no multiple", 0x8000002, 8, pixels(2551), kFull, {}, nullptr},
        {"capability 28 lineart", 0, 1, pixels(2548), kFull, {28}, kBoundary},
        {"capability 28 gray 8", 2, 8, pixels(2551), kFull, {28}, nullptr},
        {"capability 28 gray 4", 2, 4, pixels(2551), kFull, {28}, kBoundary},
        {"capability 28 colour", 4, 24, pixels(2551), kFull, {28}, nullptr},
    });
}

TEST(CheckScanParameter, LineCountAndEject) {
    // For duplex (method 4) a LineNum with the top bit set is too large unless it is -1, while the
    // ADF method accepts it. Eject 3 needs bit 2 and eject 7 needs bit 6 of byte 92.
    auto lines = [](int32_t n, uint16_t m) {
        return Tweak([n, m](ScanParameter& p) { p.LineNum = n; p.ScanMethod = m; });
    };
    auto eject = [](uint32_t d) { return Tweak([d](ScanParameter& p) { p.ExtParam0 = d | 0x30; }); };
    const char* kEject = "FW not support this direction of paper eject";
    RunTable({
        {"duplex unknown length", 2, 8, lines(-1, 4), kFull, {}, nullptr},
        {"duplex top bit", 2, 8, lines(INT32_MIN, 4), kFull, {}, "Line count is too large"},
        {"duplex -2", 2, 8, lines(-2, 4), kFull, {}, "Line count is too large"},
        {"ADF top bit", 2, 8, lines(INT32_MIN, 1), kFull, {}, nullptr},
        {"eject 0", 2, 8, eject(0), Byte(92, 0), {}, nullptr},
        {"eject 3 without bit 2", 2, 8, eject(3), Byte(92, 0xFB), {}, kEject},
        {"eject 3 with bit 2", 2, 8, eject(3), Byte(92, 0x04), {}, nullptr},
        {"eject 7 without bit 6", 2, 8, eject(7), Byte(92, 0x3F), {}, kEject},
        {"eject 1", 2, 8, eject(1), Byte(92, 0x01), {}, nullptr},
    });
}

TEST(CheckScanParameter, ColourFiltersAreRedGreenOrBlue) {
    auto filter = [](uint8_t f) { return Tweak([f](ScanParameter& p) { p.ColorFilter = f; }); };
    const char* kFilter = "Not support color filter";
    // Filter values 0 to 3 pass in any mode; 4, 7, 15 and 17 are refused.
    RunTable({
        {"gray none", 2, 8, filter(0), kFull, {}, nullptr},
        {"gray blue", 2, 8, filter(3), kFull, {}, nullptr},
        {"gray 4", 2, 8, filter(4), kFull, {}, kFilter},
        {"lineart 15", 0, 1, filter(15), kFull, {}, kFilter},
        {"colour 7", 4, 24, filter(7), kFull, {}, kFilter},
        {"gray 17", 2, 8, filter(17), kFull, {}, kFilter},
    });
}

TEST(CheckScanParameter, ValuesThatBreakTheJobsArithmetic) {
    auto set = [](std::function<void(ScanParameter&)> f) { return Tweak(f); };
    // Clearing the minimum lets the zero-resolution check, not the minimum check, report on XRes
    // 0.
    const InqTweak noMinimum = Bytes({{94, 0}, {95, 0}});
    // Zero resolution, pixel count and line count are refused; a zero line count passes only with
    // CtrlMode 4. Depths are checked per mode (gray 8 or 16, colour 24 or 48). BytesPerLine must
    // cover the pixels without wrapping: 3 pixels at 4 bits need 2 bytes, and 0xFFFFFFF8 x 6
    // exceeds 0xFFFFFFFF. JPEG forms accept 0.
    RunTable({
        {"X 0", 2, 8, set([](ScanParameter& p) { p.XRes = 0; p.YRes = 0; }), noMinimum, {}, "Resolution is zero"},
        {"pixels 0", 2, 8, set([](ScanParameter& p) { p.PixelNum = 0; }), kFull, {}, "Pixel number is zero"},
        {"gray 12", 2, 12, kNone, kFull, {}, "Bits per pixel is not supported"},
        {"gray 16", 2, 16, kNone, kFull, {}, nullptr},
        {"colour 16", 4, 16, kNone, kFull, {}, "Bits per pixel is not supported"},
        {"colour 48", 4, 48, kNone, kFull, {}, nullptr},
        {"lineart 8", 0, 8, kNone, kFull, {}, "Bits per pixel is not supported"},
        {"JBIG 8", 0x7000000, 8, kNone, kFull, {}, "Bits per pixel is not supported"},
        {"gray+IR 0", 0x8000002, 0, kNone, kFull, {}, "Bits per pixel is not supported"},
        {"JPEG gray 0", 0x6000002, 0, kNone, kFull, {}, "Bits per pixel is not supported"},
        {"YCC 0", 0x1000004, 0, kNone, kFull, {}, "Bits per pixel is not supported"},
        {"lines 0", 2, 8, set([](ScanParameter& p) { p.LineNum = 0; }), kFull, {}, "Line count is zero"},
        {"lines 0 continuous", 2, 8, set([](ScanParameter& p) { p.LineNum = 0; p.CtrlMode = 4; }), kFull, {}, nullptr},
        {"lines 0 page mode", 2, 8, set([](ScanParameter& p) { p.LineNum = 0; p.CtrlMode = 5; }), kFull, {}, "Line count is zero"},
        {"bytes short", 2, 8, set([](ScanParameter& p) { p.BytesPerLine = 2551; }), kFull, {}, "Bytes per line is too small"},
        {"bytes padded", 2, 8, set([](ScanParameter& p) { p.BytesPerLine = 2560; }), kFull, {}, nullptr},
        {"lineart bytes exact", 0, 1, kNone, kFull, {}, nullptr},
        {"lineart bytes short", 0, 1, set([](ScanParameter& p) { p.BytesPerLine = 318; }), kFull, {}, "Bytes per line is too small"},
        {"gray 4 odd pixels", 2, 4, set([](ScanParameter& p) { p.PixelNum = 3; p.BytesPerLine = 1; }), Byte(75, 1), {}, "Bytes per line is too small"},
        {"huge line", 4, 48, set([](ScanParameter& p) { p.PixelNum = 0xFFFFFFF8u; p.BytesPerLine = 0xFFFFFFFFu; }), kFull, {}, "Bytes per line is too small"},
        {"JPEG bytes 0", 0x4000004, 24, set([](ScanParameter& p) { p.BytesPerLine = 0; }), kFull, {}, nullptr},
    });
}

TEST(CheckScanParameter, TheOneModelAcceptsItsRecordsAndRefusesJpeg) {
    std::unique_ptr<CScanner> model(CWN640_DPI200with300X200::Create());
    std::vector<uint8_t> inq = modeltest::ModelInquiry();
    ASSERT_TRUE(model->ParseInquiry(inq.data(), inq.size()));
    ScanParameter p = GrayRecord();
    EXPECT_EQ(ScanParameterError(*model, p), nullptr);
    p.XRes = p.YRes = 200;
    p.PixelNum = 1700;
    p.BytesPerLine = 1700;
    EXPECT_EQ(ScanParameterError(*model, p), nullptr);
    // The model refuses gray JPEG from the application even though its own adjustment switches
    // gray pages to that form for the device.
    p.ScanMode = 0x6000002;
    EXPECT_STREQ(ScanParameterError(*model, p), "Not supported JPEG");
}

namespace {
// A device context around the one model, as the device manager makes it.
struct ModelContext {
    DeviceContext ctx;
    std::unique_ptr<CScanner> model;
    ModelContext() : model(CWN640_DPI200with300X200::Create()) {
        InitDeviceContext(nullptr, &ctx);
        ctx.pScanner.reset(model.get());   // lent: taken back in the destructor
        std::vector<uint8_t> inq = modeltest::ModelInquiry();
        EXPECT_TRUE(model->ParseInquiry(inq.data(), inq.size()));
    }
    ~ModelContext() {
        // release() drops ctx.pScanner's hold without deleting, leaving the deletion to model.
        FreeDeviceContext(nullptr, &ctx);
        ctx.pScanner.release();
    }
};
}  // namespace

TEST(SetScanParameter, WrongVersionIsRefusedAndNothingIsStored) {
    ModelContext m;
    EXPECT_FALSE(m.ctx.blScanParameterChecked);   // nothing set yet: no job may start
    ScanParameter good = GrayRecord();
    ASSERT_EQ(SetScanParameterInternal(&m.ctx, &good), RZ_OK);
    EXPECT_TRUE(m.ctx.blScanParameterChecked);
    // None of these records reaches AP, so its values, XRes 600 among them, are never stored.
    for (uint16_t version : {100, 0, 201}) {
        ScanParameter other = GrayRecord();
        other.version = version;
        other.XRes = 600;
        other.Size = 0xFFFF;   // never used as a length
        EXPECT_EQ(SetScanParameterInternal(&m.ctx, &other), RZ_ERR_PARAMETER) << version;
        EXPECT_EQ(+m.model->AP().XRes, 300) << version;
        EXPECT_TRUE(m.ctx.blScanParameterChecked) << version;   // the stored record still passed
    }
    // A null record is refused the same way.
    EXPECT_EQ(SetScanParameterInternal(&m.ctx, nullptr), RZ_ERR_PARAMETER);
}

TEST(SetScanParameter, RefusedRecordStaysStoredButIsNotUsable) {
    ModelContext m;
    ScanParameter bad = GrayRecord();
    bad.PixelNum = 0;
    // The refused record still replaces AP, PixelNum 0 included, but blScanParameterChecked is
    // cleared.
    EXPECT_EQ(SetScanParameterInternal(&m.ctx, &bad), RZ_ERR_PARAMETER);
    EXPECT_EQ(+m.model->AP().PixelNum, 0u);
    EXPECT_FALSE(m.ctx.blScanParameterChecked);
    ScanParameter good = GrayRecord();
    EXPECT_EQ(SetScanParameterInternal(&m.ctx, &good), RZ_OK);
    EXPECT_TRUE(m.ctx.blScanParameterChecked);
    ScanParameter jpeg = GrayRecord();
    jpeg.ScanMode = 0x4000004;
    jpeg.BitsPerPixel = 24;
    // Colour JPEG is refused by this model, which also clears the flag the previous good record
    // had set.
    EXPECT_EQ(SetScanParameterInternal(&m.ctx, &jpeg), RZ_ERR_PARAMETER);
    EXPECT_FALSE(m.ctx.blScanParameterChecked);
}

TEST(SetScanParameter, UvWithIrIsStoredAsIrWithUv) {
    ModelContext m;
    std::vector<uint8_t> inq = FullInquiry();
    ASSERT_TRUE(m.model->ParseInquiry(inq.data(), inq.size()));
    ScanParameter p = GrayRecord();
    p.ScanMode = 0x8000007;
    EXPECT_EQ(SetScanParameterInternal(&m.ctx, &p), RZ_OK);
    // The mode is stored as 0x9000006, the value the mode table names IR+UV.
    EXPECT_EQ(+m.model->AP().ScanMode, 0x9000006u);
    // Inside a job the comparison is made with the rewritten value, and nothing changes.
    m.ctx.blJobRunning = 1;
    // The same record again compares equal to the rewritten stored mode and returns RZ_OK.
    EXPECT_EQ(SetScanParameterInternal(&m.ctx, &p), RZ_OK);
    ScanParameter other = p;
    other.XRes = 200;
    // A different record inside a job also returns RZ_OK but is not stored.
    EXPECT_EQ(SetScanParameterInternal(&m.ctx, &other), RZ_OK);
    EXPECT_EQ(+m.model->AP().XRes, 300);
    EXPECT_EQ(+m.model->AP().ScanMode, 0x9000006u);
}

namespace {
// A command layer without a device: only the lock is observed.
class LockOnlyIo : public IoObject {
public:
    LockOnlyIo() : IoObject(0) {}
    // DoIo always fails; only the lock calls are used.
    bool DoIo(uint8_t*, uint8_t*, uint32_t, uint32_t) override { return false; }
    // Counts every attempt; with failWith set it leaves that code through SetLastError and reports
    // failure without holding the lock.
    bool IoLockStart() override {
        ++starts;
        if (failWith) SetLastError(failWith);
        else held = true;
        return failWith == 0;
    }
    bool IoLockEnd() override {
        ++ends;
        held = false;
        return true;
    }
    int starts = 0, ends = 0;
    bool held = false;
    int32_t failWith = 0;
};
}  // namespace

TEST(SetScanParameter, RunsInsideTheDeviceLockOutsideAJob) {
    struct Case { bool jobRunning; int32_t lockFails; int32_t expected; int starts; bool stored; };
    const Case cases[] = {
        {false, 0, RZ_OK, 1, true},
        {false, RZ_ERR_LOCK_TIMEOUT, RZ_ERR_LOCK_TIMEOUT, 1, false},
        {false, 5, RZ_ERR_OTHER, 1, false},   // a lock failure without a driver code
        {true, 0, RZ_OK, 0, false},          // the job holds the lock; only compared
    };
    // Outside a job the lock is tried once. A timeout comes back as RZ_ERR_LOCK_TIMEOUT, any other
    // code as RZ_ERR_OTHER, and nothing is stored. Inside a job no lock is tried and the record is
    // not stored.
    for (const Case& c : cases) {
        ModelContext m;
        LockOnlyIo io;
        io.failWith = c.lockFails;
        // pIo is released at the end of each round, before m is destroyed, because io is a local
        // object that ctx must not delete.
        m.ctx.pIo.reset(&io);   // lent: taken back below
        m.ctx.blJobRunning = c.jobRunning;
        ScanParameter p = GrayRecord();
        p.XRes = p.YRes = 200;
        p.PixelNum = 1700;
        p.BytesPerLine = 1700;
        EXPECT_EQ(SetScanParameter(&m.ctx, &p), c.expected);
        EXPECT_EQ(io.starts, c.starts);
        // Released only when taken: a hold that failed may be another caller's.
        EXPECT_EQ(io.ends, c.starts && !c.lockFails ? 1 : 0);
        EXPECT_FALSE(io.held);
        // A fresh model's AP XRes is 0, so 200 shows only when the record was stored.
        EXPECT_EQ(+m.model->AP().XRes, c.stored ? 200 : 0);
        if (c.lockFails) {
            // A lock failure is also left in lLastStatus.
            EXPECT_EQ(m.ctx.lLastStatus, c.expected);
        }
        m.ctx.pIo.release();
    }
}
