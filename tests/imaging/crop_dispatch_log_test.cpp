// The crop dispatch path by path: for each way through jpgQXJpegCrop and jpgQXJpegCropStrip, the
// message, status, output bytes, request fields and the dispatch's own log lines, in order (the
// log at its finest level: allocation notes, edge clean-up and the output-buffer check too).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/Interface.h"
#include "imaging/JPGCommon.h"
#include "imaging/JPGIJLKit.h"
#include "imaging/JPGJpeg.h"
#include "imaging/JPGQXJpegCrop.h"
#include "jpeg_helpers.h"
#include "quorvix.h"
#include "support/temp_env.h"

using namespace qxtest;

namespace {

// What one call gave: results, a hash of the output bytes, the request afterwards.
struct Call {
    // msg is the call's return value, status its status out-parameter, and strip the strip height
    // the strip call reports.
    int32_t msg = 0, status = 0, strip = 0;
    // JPEG byte count written back by the call.
    uint32_t size = 0;
    // Passed as pDes. Most cases leave it null for the library to fill; a few preset it to check
    // that a set pointer is refused. It is handed to FreeMemory after each case, so a case that
    // points it at its own memory sets it back to null.
    uint8_t* out = nullptr;
    uint64_t outBytes = 0;  // bytes of *out to compare (JPEG output: the size)
};

// 64-bit FNV-1a: each byte is xored in and the sum multiplied by the FNV prime, so an expected
// string can hold one short hash instead of the output bytes.
uint64_t fnv(const uint8_t* p, uint64_t n) {
    uint64_t h = 1469598103934665603ull;
    for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Every test starts and ends with the kit off, all image slots reset and both hooks removed, so
// one test's state cannot reach the next. The log runs at level 9 into the test's own folder.
class CropDispatchLog : public ::testing::Test {
protected:
    void SetUp() override {
        jpgSetUseKit(false);
        // Resets every slot, so the first store in a case gets id 1, as the strip fingerprints
        // show.
        jpgQXReset(nullptr, 1);
        ASSERT_FALSE(tmp.path().empty());
        // The trailing slash keeps the folder exactly as given.
        ASSERT_EQ(SetDebugLog(9, (tmp.path() + "/").c_str()), 0);
    }
    void TearDown() override {
        SetDebugLog(0, "");
        qxSetAllocFailHook(nullptr);
        ijlKitSetFaultHook(nullptr);
        jpgSetUseKit(false);
        jpgQXReset(nullptr, 1);
    }

    // The dispatch's lines written since the last call: "unit function text", line numbers and
    // addresses left out.
    std::vector<std::string> newLines() {
        // The log is reopened on each call and read from just past the bytes already consumed, so
        // each fingerprint holds only the lines its own case wrote.
        std::ifstream in(tmp.path() + "/QXJPGDebugLog.Log", std::ios::binary);
        in.seekg(static_cast<std::streamoff>(seen));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // One byte more for the newline getline dropped; this assumes each line ends in a
            // single '\n'.
            seen += line.size() + 1;
            // "... [unit:line] function text"
            const size_t open = line.find('['), colon = line.find(':', open), close = line.find("] ", colon);
            // Lines without the "[unit:line] " form, such as the start-time line, are skipped.
            if (open == std::string::npos || colon == std::string::npos || close == std::string::npos) continue;
            const size_t fnEnd = line.find(' ', close + 2);
            const std::string fn = line.substr(close + 2, fnEnd - close - 2);
            // Only lines of the two dispatch functions and of zeroWhenChecking are kept; lines of
            // any other function never appear in the expectations.
            if (fn != "jpgQXJpegCrop" && fn != "jpgQXJpegCropStrip" && fn != "zeroWhenChecking") continue;
            std::string text = line.substr(fnEnd + 1), clean;
            // Every "0x" with its hex digits becomes "P", so addresses that differ from run to run
            // compare equal. A null pointer printed as "(nil)" has no "0x" and stays visible.
            for (size_t k = 0; k < text.size();) {  // addresses as "P"
                if (text.compare(k, 2, "0x") == 0) {
                    clean += 'P';
                    for (k += 2; k < text.size() && isxdigit(static_cast<unsigned char>(text[k])); ++k) {
                    }
                } else {
                    clean += text[k++];
                }
            }
            // Kept form: the unit between "[" and ":", the function name, then the cleaned text.
            lines.push_back(line.substr(open + 1, colon - open - 1) + " " + fn + " " + clean);
        }
        return lines;
    }

    // Builds the string each case is compared against: results, an output hash, the record's input
    // and output fields, then the log lines written since the last fingerprint.
    std::string fingerprint(const Call& c, const NiRecord* ni) {
        std::ostringstream s;
        s << "msg=" << c.msg << " status=" << c.status << " size=" << c.size << " strip=" << c.strip;
        // Bytes are hashed only when the case set outBytes; otherwise only whether a pointer came
        // back is shown.
        if (c.out && c.outBytes)
            s << " out=" << std::hex << fnv(c.out, c.outBytes) << std::dec;
        else
            s << (c.out ? " out=set" : " out=null");
        // The unary + prints one-byte fields as numbers, not characters.
        if (ni)
            s << " | in=" << +ni->InImage.ScanMode << "," << +ni->InImage.BitsPerPixel << ","
              << +ni->InImage.SamplePerPixel << "," << ni->InImage.Pixel << "x" << ni->InImage.Line << ","
              << ni->InImage.BytesPerLine << " outmode=" << ni->OutImage.OutMode << " img=" << ni->OutImage.ImageWidth
              << "x" << ni->OutImage.ImageHeight << " id=" << +ni->QXJPGImageId;
        // Reading the log here consumes it, so each case must take its fingerprint once, right
        // after its call.
        for (const std::string& l : newLines()) s << "\n  " << l;
        return s.str();
    }

    // The case name is printed beside any mismatch.
    void check(const char* name, const std::string& got, const char* want) { EXPECT_EQ(got, want) << name; }

    rztest::TempDir tmp;
    // Log bytes already read by newLines; it carries across the cases of one test.
    size_t seen = 0;
};

// A RAW request for a tightly packed image of 8 bits per channel at 300 dpi across. The channel
// count picks the scan mode, each line is width × channels bytes, and grey and colour compression
// are set alike, so a case changes only the one it needs. Fields not set here are zero, so the
// image id starts at 0.
NiRecord rawRequest(int channels, int width, int height, int yres, uint16_t outMode, int compression) {
    NiRecord ni{};
    ni.InImage.ScanMode = static_cast<uint8_t>(channels == 1   ? QX_COLOR_GRAY
                                               : channels == 4 ? QX_COLOR_RGBX
                                                               : QX_COLOR_RGB);
    ni.InImage.BitsPerPixel = static_cast<uint8_t>(channels * 8);
    ni.InImage.SamplePerPixel = static_cast<uint8_t>(channels);
    ni.InImage.Pixel = width;
    ni.InImage.Line = height;
    ni.InImage.BytesPerLine = width * channels;
    ni.InImage.XRes = 300;
    ni.InImage.YRes = static_cast<uint16_t>(yres);
    ni.OutImage.OutMode = outMode;
    ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = static_cast<uint8_t>(compression);
    ni.OutImage.Gray.JPEGQuality = 0x1A;
    ni.OutImage.Color.JPEGQuality = 0x3A;
    return ni;
}

// JFIF bytes of img at the given density. The cases use 300 for a normal page and 1 for a page
// long enough to take the engine path.
std::vector<uint8_t> jfif(const Image& img, int density) {
    LibjpegOptions o;
    o.density = density;
    return libjpegEncode(img, o);
}

// Returned for every kit call, so every use of the kit fails and the dispatch must fall back.
int32_t alwaysException(IjlKitCall) { return -1; }

}  // namespace

// One image: every check, each route (unchanged, whole-image buffers, engine), low memory and the kit.
TEST_F(CropDispatchLog, OneImageEveryPath) {
    // Small 40 × 50 images keep hashes and log lines short; every case reuses the same pixels.
    const Image rgb = makeImage(40, 50, 3), gray = makeImage(40, 50, 1);
    uint8_t* const rgbPx = const_cast<uint8_t*>(rgb.pixels.data());
    // Encoded once at 300 dpi; the log shows the colour JFIF is 2351 bytes and the grey one 1107.
    const std::vector<uint8_t> rgbJfif = jfif(rgb, 300), grayJfif = jfif(gray, 300);
    struct Case {
        const char* name;
        std::function<void(Call&, NiRecord&)> run;
        // false only where the record pointer itself is null and there is no record to print.
        bool record;
        const char* want;
    };
    // Each case crops one whole image: no continuous scan and no request data. withSize false
    // passes a null size pointer.
    auto crop = [](Call& c, NiRecord* ni, int32_t direct, uint8_t* src, uint32_t srcSize, bool withSize = true) {
        c.msg = jpgQXJpegCrop(0, direct, src, srcSize, nullptr, 0, 0, &c.out, withSize ? &c.size : nullptr, ni, nullptr,
                              &c.status);
    };
    // 8000 bytes of 7 with no JPEG header. It serves as an unreadable JPEG source and as a preset
    // output buffer.
    std::vector<uint8_t> scratch(40 * 50 * 4, 7);
    const Case cases[] = {
        {"no record", [&](Call& c, NiRecord&) { crop(c, nullptr, 0, rgbPx, 0); }, false,
         "msg=-4003 status=-1013 size=0 strip=0 out=null\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=(nil), pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Bad value: pNi=(nil)"},
        {"id above 8",
         [&](Call& c, NiRecord& ni) {
             // Id 9 is refused right after the id is logged; nothing is allocated.
             ni.QXJPGImageId = 9;
             crop(c, &ni, 0, rgbPx, 0);
         },
         true,
         "msg=-4000 status=-1015 size=0 strip=0 out=null | in=4,24,3,40x50,120 outmode=4 img=0x0 id=9\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=9\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Illegal image Id: byId=9\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4000, lStatus=-1015"},
        {"no source", [&](Call& c, NiRecord& ni) { crop(c, &ni, 0, nullptr, 0); }, true,
         "msg=-4007 status=-1018 size=0 strip=0 out=null | in=4,24,3,40x50,120 outmode=4 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=(nil), ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Illegal input buffer: pSrc=(nil), pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4007, lStatus=-1018"},
        {"JPEG of no bytes",
         [&](Call& c, NiRecord& ni) {
             // A JPEG source of size 0 fails the size check before any header is read.
             ni.InImage.ScanMode = QX_SCANMODE_JPEG;
             crop(c, &ni, 0, rgbPx, 0);
         },
         true,
         "msg=-4003 status=-1007 size=0 strip=0 out=null | in=128,24,3,40x50,120 outmode=4 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Bad value: ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4003, lStatus=-1007"},
        {"JPEG header unreadable",
         [&](Call& c, NiRecord& ni) {
             ni.InImage.ScanMode = QX_SCANMODE_JPEG;
             // 64 bytes of 7 have no JPEG header, so reading it fails with -4005 and nothing is
             // allocated.
             crop(c, &ni, 0, scratch.data(), 64);
         },
         true,
         "msg=-4005 status=-1007 size=0 strip=0 out=null | in=128,24,3,40x50,120 outmode=4 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=64\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!! Out=-4005, Status=-1007\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4005, lStatus=-1007"},
        {"line art",
         [&](Call& c, NiRecord& ni) {
             // Line art is refused before width or buffers are looked at.
             ni.InImage.ScanMode = QX_COLOR_LINEART;
             crop(c, &ni, 0, rgbPx, 0);
         },
         true,
         "msg=-4002 status=-1014 size=0 strip=0 out=null | in=1,24,3,40x50,120 outmode=4 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Unsupport: ScanMode=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4002, lStatus=-1014"},
        {"no width",
         [&](Call& c, NiRecord& ni) {
             // Width 0 fails the parameter check after the scan mode and buffers have passed.
             ni.InImage.Pixel = 0;
             crop(c, &ni, 0, rgbPx, 0);
         },
         true,
         "msg=-4003 status=-1007 size=0 strip=0 out=null | in=4,24,3,0x50,120 outmode=4 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Illegal input parameters.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4003, lStatus=-1007"},
        {"JPEG output, no size pointer",
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.Color.Compression = 2;
             // JPEG output needs somewhere to write its size, so a null size pointer is refused,
             // and the size Out line is missing from the log.
             crop(c, &ni, 0, rgbPx, 0, false);
         },
         true,
         "msg=-4003 status=-1013 size=0 strip=0 out=null | in=4,24,3,40x50,120 outmode=4 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Bad pointer: pulDesJFIFSize=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4003, lStatus=-1013"},
        {"JPEG output into the caller's buffer",
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.Color.Compression = 2;
             // A preset output pointer is refused for JPEG output. Clearing it afterwards keeps
             // the scratch vector's memory away from FreeMemory.
             c.out = scratch.data();
             crop(c, &ni, 0, rgbPx, 0);
             c.out = nullptr;
         },
         true,
         "msg=-4007 status=-1018 size=0 strip=0 out=null | in=4,24,3,40x50,120 outmode=4 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Illegal input buffer: pSrc=P, pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4007, lStatus=-1018"},
        {"widening in place",
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.OutMode = QX_COLOR_RGBX;
             // px is a local copy freed when the lambda returns. Output pointed at the source
             // while widening from three to four channels is refused, and clearing c.out keeps
             // that memory out of the fingerprint and away from FreeMemory.
             std::vector<uint8_t> px = rgb.pixels;
             c.out = px.data();
             crop(c, &ni, 0, px.data(), 0);
             c.out = nullptr;
         },
         true,
         "msg=-4007 status=-1018 size=0 strip=0 out=null | in=4,24,3,40x50,120 outmode=8 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Illegal input buffer: pSrc=P, pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4007, lStatus=-1018"},
        {"JPEG handed on",
         [&](Call& c, NiRecord& ni) {
             ni.InImage.ScanMode = QX_SCANMODE_JPEG;
             ni.OutImage.Color.Compression = 2;
             // Direct output with JPEG in and JPEG out returns a result as long as the 2351-byte
             // source. The allocation note shows 4002351 bytes, 4000000 more than the source, and
             // the record comes back with scan and output mode 132.
             crop(c, &ni, 1, const_cast<uint8_t*>(rgbJfif.data()), static_cast<uint32_t>(rgbJfif.size()));
             // The JPEG result is hashed over its reported size.
             c.outBytes = c.size;
         },
         true,
         "msg=0 status=0 size=2351 strip=0 out=989dffd595fdba13 | in=132,24,3,40x50,120 outmode=132 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=2351\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop AllocateMemory. pDes[0]=P, Size=4002351.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=2351\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
        {"RAW reordered, edge clean-up asked",
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.OutMode = QX_COLOR_XRGB;
             // Edge clean-up is asked for and logged, and the RAW output is reordered to XRGB: 40
             // × 50 × 4 = 8000 bytes are hashed.
             ni.DoEdgeCleanup = 1;
             crop(c, &ni, 0, rgbPx, 0);
             c.outBytes = 40 * 50 * 4;
         },
         true,
         "msg=0 status=0 size=0 strip=0 out=cb3238c5ed5718aa | in=4,24,3,40x50,120 outmode=16 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Call EdgeCleanup().\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
        {"RAW into the caller's buffer",
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.OutMode = QX_COLOR_RGB;
             // RAW output into the caller's own zeroed buffer is accepted, unlike the preset JPEG
             // output above.
             std::vector<uint8_t> des(40 * 50 * 3, 0);
             c.out = des.data();
             crop(c, &ni, 0, rgbPx, 0);
             c.outBytes = des.size();
             // c.out is cleared below, so the buffer's hash is carried in the low 16 bits of size;
             // the expected size=15370 checks the pixels written.
             c.size = static_cast<uint32_t>(fnv(des.data(), des.size()) & 0xFFFF);
             c.out = nullptr;
         },
         true,
         "msg=0 status=0 size=15370 strip=0 out=null | in=4,24,3,40x50,120 outmode=4 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
        {"JPEG decoded whole",
         [&](Call& c, NiRecord& ni) {
             ni.InImage.ScanMode = QX_SCANMODE_JPEG;
             ni.OutImage.OutMode = QX_COLOR_RGBX;
             // Decoding whole logs a 6000-byte source buffer (40 × 50 × 3) and an 8000-byte RGBX
             // output buffer (40 × 50 × 4).
             crop(c, &ni, 0, const_cast<uint8_t*>(rgbJfif.data()), static_cast<uint32_t>(rgbJfif.size()));
             c.outBytes = 40 * 50 * 4;
         },
         true,
         "msg=0 status=0 size=0 strip=0 out=c9f02b75244d11ca | in=132,24,3,40x50,120 outmode=8 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=2351\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop AllocateMemory. pSrcMem=P, Size=6000.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop AllocateMemory. pDesPtr[0]=P, Size=8000.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
        {"gray JPEG decoded and encoded again",
         [&](Call& c, NiRecord& ni) {
             ni.InImage.ScanMode = QX_SCANMODE_JPEG;
             ni.OutImage.Gray.Compression = 2;
             // Grey decode and re-encode: both buffers are 40 × 50 = 2000 bytes, and the new JPEG
             // is 1170 bytes.
             crop(c, &ni, 0, const_cast<uint8_t*>(grayJfif.data()), static_cast<uint32_t>(grayJfif.size()));
             c.outBytes = c.size;
         },
         true,
         "msg=0 status=0 size=1170 strip=0 out=154d4663ad97cc05 | in=130,8,1,40x50,120 outmode=130 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=1107\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop AllocateMemory. pSrcMem=P, Size=2000.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop AllocateMemory. pDesPtr[0]=P, Size=2000.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=1170\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
        {"RAW encoded whole",
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.Color.Compression = 2;
             // A RAW source encoded whole needs one 6000-byte output buffer; its JPEG is 1815
             // bytes.
             crop(c, &ni, 0, rgbPx, 0);
             c.outBytes = c.size;
         },
         true,
         "msg=0 status=0 size=1815 strip=0 out=b0514cb01b97e510 | in=4,24,3,40x50,120 outmode=132 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop AllocateMemory. pDesPtr[0]=P, Size=6000.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=1815\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
        {"long page to the engine",
         [&](Call& c, NiRecord& ni) {
             ni.InImage.YRes = 1;  // 50 lines at 1 dpi
             ni.OutImage.Color.Compression = 2;
             // The engine path logs no allocation notes and gives a 2092-byte JPEG, against 1815
             // bytes when the same image is encoded whole.
             crop(c, &ni, 0, rgbPx, 0);
             c.outBytes = c.size;
         },
         true,
         "msg=0 status=0 size=2092 strip=0 out=fb538bcd0ecd16f0 | in=4,24,3,40x50,120 outmode=132 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=2092\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
        {"long JPEG page to the engine",
         [&](Call& c, NiRecord& ni) {
             // Written at density 1, this JFIF makes a long page. No allocation notes are logged,
             // though the record's YRes stays 300.
             const std::vector<uint8_t> f = jfif(rgb, 1);
             ni.InImage.ScanMode = QX_SCANMODE_JPEG;
             ni.OutImage.OutMode = QX_COLOR_XRGB;
             crop(c, &ni, 0, const_cast<uint8_t*>(f.data()), static_cast<uint32_t>(f.size()));
             c.outBytes = 40 * 50 * 4;
         },
         true,
         "msg=0 status=0 size=0 strip=0 out=24b3ca1612bbb8a4 | in=132,24,3,40x50,120 outmode=16 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=2351\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
        {"no whole-image buffer",
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.Color.Compression = 2;
             // Only an allocation of exactly 40 × 50 × 3 = 6000 bytes fails: the whole-image
             // buffer. The dispatch logs low memory, carries on through the engine and returns msg
             // 0 with status -1035.
             qxSetAllocFailHook([](size_t size, unsigned long) { return size == static_cast<size_t>(40) * 50 * 3; });
             crop(c, &ni, 0, rgbPx, 0);
             qxSetAllocFailHook(nullptr);
             c.outBytes = c.size;
         },
         true,
         "msg=0 status=-1035 size=2092 strip=0 out=682d359d194fe8ca | in=4,24,3,40x50,120 outmode=132 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Low memory. Size=6000\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=2092\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=-1035"},
        {"no buffer for the decoded source",
         [&](Call& c, NiRecord& ni) {
             ni.InImage.ScanMode = QX_SCANMODE_JPEG;
             ni.OutImage.OutMode = QX_COLOR_RGB;
             // The same 6000-byte failure hits the buffer for the decoded JPEG source, and this
             // route has no fallback: the call fails with -4001.
             qxSetAllocFailHook([](size_t size, unsigned long) { return size == static_cast<size_t>(40) * 50 * 3; });
             crop(c, &ni, 0, const_cast<uint8_t*>(rgbJfif.data()), static_cast<uint32_t>(rgbJfif.size()));
             qxSetAllocFailHook(nullptr);
             c.outBytes = 40 * 50 * 3;
         },
         true,
         "msg=-4001 status=-1012 size=0 strip=0 out=null | in=132,24,3,40x50,120 outmode=4 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=2351\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Low memory. Size=6000\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!! Out=-4001, Status=-1012\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4001, lStatus=-1012"},
        {"engine out of memory",
         [&](Call& c, NiRecord& ni) {
             ni.InImage.YRes = 1;
             ni.OutImage.Color.Compression = 2;
             // Every allocation over 1000 bytes fails, so the engine path cannot run either and
             // nothing is returned.
             qxSetAllocFailHook([](size_t size, unsigned long) { return size > 1000; });
             crop(c, &ni, 0, rgbPx, 0);
             qxSetAllocFailHook(nullptr);
         },
         true,
         "msg=-4001 status=-1012 size=0 strip=0 out=null | in=4,24,3,40x50,120 outmode=4 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!! Out=-4001, Status=-1012\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4001, lStatus=-1012"},
        {"kit engine",
         [&](Call& c, NiRecord& ni) {
             ni.InImage.YRes = 1;
             ni.OutImage.Color.Compression = 2;
             // The kit encodes instead and gives a 1773-byte JPEG, against the own engine's 2092.
             jpgSetUseKit(true);
             crop(c, &ni, 0, rgbPx, 0);
             c.outBytes = c.size;
         },
         true,
         "msg=0 status=0 size=1773 strip=0 out=d1650e0cac497d02 | in=4,24,3,40x50,120 outmode=132 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=1773\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
        {"kit exception, own engine",
         [&](Call& c, NiRecord& ni) {
             ni.InImage.YRes = 1;
             ni.OutImage.Color.Compression = 2;
             jpgSetUseKit(true);
             // Every kit call fails. The dispatch logs the exception under the JPGJpeg unit and
             // turns the kit off, and the own engine's output matches the "long page to the
             // engine" case in size and hash.
             ijlKitSetFaultHook(alwaysException);
             crop(c, &ni, 0, rgbPx, 0);
             ijlKitSetFaultHook(nullptr);
             EXPECT_FALSE(jpgUseKit());
             c.outBytes = c.size;
         },
         true,
         "msg=0 status=0 size=2092 strip=0 out=fb538bcd0ecd16f0 | in=4,24,3,40x50,120 outmode=132 img=40x50 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=0\n"
         "  JPGJpeg jpgQXJpegCrop Jpeg kit throws exception. Turn to use RZJpeg. Msg=-4004, Status=-1015\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=2092\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0"},
    };
    // Each case starts with the kit off and a fresh 40 × 50 RGB RAW request at 300 dpi.
    for (const Case& k : cases) {
        jpgSetUseKit(false);
        NiRecord ni = rawRequest(3, 40, 50, 300, QX_COLOR_RGB, 0);
        Call c;
        k.run(c, ni);
        check(k.name, fingerprint(c, k.record ? &ni : nullptr), k.want);
        // Frees whatever output the call left; null is accepted.
        FreeMemory(c.out);
    }
}

// The strips of a slot: every check, the single image handed over whole (and the fall-through
// when that fails), the engine with the kit and its fallback, node by node as JPEG and as RAW.
TEST_F(CropDispatchLog, SlotStripsEveryPath) {
    // 32 × 50 images, stored by the cases as one or two strips.
    const Image gray = makeImage(32, 50, 1), rgb = makeImage(32, 50, 3);
    // 450 lines at 10 dpi: past 42 inches.
    const Image grayLong = makeImage(32, 450, 1), rgbLong = makeImage(32, 450, 3);
    struct Case {
        const char* name;
        // Channel count of the case's starting request.
        int channels;
        std::function<void(Call&, NiRecord&)> run;
        const char* want;
    };
    // The strips stored by input calls: RAW lines, or a JFIF per strip.
    auto store = [](NiRecord& ni, const Image& img, int strips, bool jpeg, int density) {
        const int lines = img.height / strips, stride = img.width * img.channels;
        for (int k = 0; k < strips; ++k) {
            Image part{img.width, lines, img.channels,
                       std::vector<uint8_t>(img.pixels.begin() + static_cast<ptrdiff_t>(k) * lines * stride,
                                            img.pixels.begin() + static_cast<ptrdiff_t>(k + 1) * lines * stride)};
            uint32_t size = 0;
            int32_t status = 0, height = 0;
            if (jpeg) {
                std::vector<uint8_t> f = jfif(part, density);
                // JPEG strips pass their byte count; RAW strips below pass 0.
                ASSERT_EQ(JpegCrop(f.data(), nullptr, &ni, &size, &status, static_cast<uint32_t>(f.size()), &height),
                          0);
            } else {
                // The record's line count is set to the strip height before each RAW store, so
                // after two strips it reads 25, as the "no strip-height pointer" fingerprint
                // shows.
                ni.InImage.Line = lines;
                ASSERT_EQ(JpegCrop(part.pixels.data(), nullptr, &ni, &size, &status, 0, &height), 0);
            }
        }
    };
    // One output call of the strip dispatch; withSize and withHeight false pass null size and
    // strip-height pointers.
    auto strip = [](Call& c, NiRecord* ni, bool withSize = true, bool withHeight = true) {
        c.msg = jpgQXJpegCropStrip(0, nullptr, 0, 0, &c.out, withSize ? &c.size : nullptr,
                                   withHeight ? &c.strip : nullptr, ni, 0, &c.status);
    };
    // The output call as the library entry makes it (held RAW lines are stored first).
    auto output = [](Call& c, NiRecord* ni) { c.msg = JpegCrop(nullptr, &c.out, ni, &c.size, &c.status, 0, &c.strip); };
    // Bytes of 7, used as a preset output buffer.
    std::vector<uint8_t> scratch(32 * 50 * 4, 7);
    const Case cases[] = {
        {"no record", 1, [&](Call& c, NiRecord&) { strip(c, nullptr); },
         "msg=-4003 status=-1013 size=0 strip=0 out=null | in=2,8,1,32x50,32 outmode=2 img=0x0 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=(nil), pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Error!!Bad value: pNi=(nil)"},
        {"no slot", 1,
         [&](Call& c, NiRecord& ni) {
             // Id 5 names no slot after the reset.
             ni.QXJPGImageId = 5;
             strip(c, &ni);
         },
         "msg=-4000 status=-1015 size=0 strip=0 out=null | in=2,8,1,32x50,32 outmode=2 img=0x0 id=5\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=5\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Error!!Illegal image Id: byId=5\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=-4000, lStatus=-1015"},
        {"no strip-height pointer", 1,
         [&](Call& c, NiRecord& ni) {
             // Two RAW strips are stored, then a null strip-height pointer is refused with -4007.
             store(ni, gray, 2, false, 0);
             strip(c, &ni, true, false);
         },
         "msg=-4007 status=-1018 size=0 strip=0 out=null | in=2,8,1,32x25,32 outmode=2 img=0x0 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Error!!Illegal input buffer: nImageStripNum=1, pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=-4007, lStatus=-1018"},
        {"empty slot", 1,
         [&](Call& c, NiRecord& ni) {
             int32_t status = 0;
             // An id is handed out but nothing is stored, so the slot is empty and the call fails
             // with -4003 and -1007. The record's image fields come back zero except the scan
             // mode.
             ASSERT_EQ(jpgQXAssignedImageId(&ni.QXJPGImageId, &status), 0);
             strip(c, &ni);
         },
         "msg=-4003 status=-1007 size=0 strip=0 out=null | in=2,0,0,0x0,0 outmode=2 img=0x0 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Error!! Out=-4003, Status=-1007\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=-4003, lStatus=-1007"},
        {"single RAW image encoded whole", 1,
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.Gray.Compression = 2;
             // With one RAW strip the strip dispatch passes all 32 × 50 = 1600 bytes to
             // jpgQXJpegCrop, whose lines appear nested, and reports a 50-line strip.
             store(ni, gray, 1, false, 0);
             strip(c, &ni);
             c.outBytes = c.size;
         },
         "msg=0 status=0 size=920 strip=50 out=2dfa8d13fcf4413b | in=2,8,1,32x50,32 outmode=130 img=32x50 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=1600\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop AllocateMemory. pDesPtr[0]=P, Size=1600.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=920\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=920\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=50\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=0, lStatus=0"},
        {"single JPEG image handed on", 1,
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.Gray.Compression = 2;
             ni.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_GRAY;
             // One JPEG strip of 902 bytes also goes to jpgQXJpegCrop, which logs a 1600-byte
             // source buffer and a 1600-byte output buffer.
             store(ni, gray, 1, true, 300);
             strip(c, &ni);
             c.outBytes = c.size;
         },
         "msg=0 status=0 size=966 strip=50 out=e499da3f1f02431c | in=130,8,1,32x50,32 outmode=130 img=32x50 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=902\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop AllocateMemory. pSrcMem=P, Size=1600.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop AllocateMemory. pDesPtr[0]=P, Size=1600.\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=966\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=966\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=50\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=0, lStatus=0"},
        {"single image refused, strip refused too", 1,
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.Gray.Compression = 2;
             store(ni, gray, 1, false, 0);
             // A preset output makes the nested crop fail. The strip dispatch then logs that a
             // single strip cannot take the long-page route and refuses with the same -4007.
             c.out = scratch.data();
             strip(c, &ni);
             c.out = nullptr;
         },
         "msg=-4007 status=-1018 size=0 strip=0 out=null | in=2,8,1,32x50,32 outmode=2 img=0x0 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=1600\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Illegal input buffer: pSrc=P, pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4007, lStatus=-1018\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Don't support long page cropping on single strip.\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Error!!Illegal input buffer: nImageStripNum=1, pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=-4007, lStatus=-1018"},
        {"JPEG output, no size pointer", 1,
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.Gray.Compression = 2;
             // Two RAW strips reach jpgQXJpegCrop as one 1600-byte source, so the null size
             // pointer is refused there first and then by the strip dispatch.
             store(ni, gray, 2, false, 0);
             strip(c, &ni, false);
         },
         "msg=-4003 status=-1013 size=0 strip=0 out=null | in=2,8,1,32x50,32 outmode=2 img=0x0 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=(nil), plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=1600\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Error!!Bad pointer: pulDesJFIFSize=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=-4003, lStatus=-1013\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Don't support long page cropping on single strip.\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Error!!Bad value: pulDesJFIFSize=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=-4003, lStatus=-1013"},
        {"long page stored as JPEG, handed on", 1,
         [&](Call& c, NiRecord& ni) {
             // 450 lines at 10 dpi make a long page. The output goes through the library entry
             // with a null source, which checks the output buffer and returns all 450 lines as one
             // 5403-byte JPEG. The record's id reads 0 afterwards.
             ni.InImage.YRes = 10;
             ni.OutImage.Gray.Compression = 2;
             store(ni, grayLong, 1, false, 0);
             output(c, &ni);
             c.outBytes = c.size;
         },
         "msg=0 status=0 size=5403 strip=450 out=ca8be70414fa01ee | in=2,8,1,32x450,32 outmode=130 img=32x450 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop zeroWhenChecking Check if pDes buffer was valid.\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=5403\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=450\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=0, lStatus=0"},
        {"JPEG strips decoded by the kit engine", 3,
         [&](Call& c, NiRecord& ni) {
             ni.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_RGB;
             ni.OutImage.OutMode = QX_COLOR_RGBX;
             store(ni, rgb, 2, true, 300);
             // The kit decodes the first of two stored JPEG strips into RGBX, and 25 lines of 32 ×
             // 4 bytes are hashed. In these cases msg 0 with status -1036 comes with a 25-line
             // strip, and status 0 with the whole height.
             jpgSetUseKit(true);
             strip(c, &ni);
             c.outBytes = static_cast<uint64_t>(c.strip) * 32 * 4;
         },
         "msg=0 status=-1036 size=0 strip=25 out=545397ccb32a9c98 | in=132,24,3,32x50,96 outmode=8 img=32x50 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=25\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=0, lStatus=-1036"},
        {"JPEG strips decoded by the own engine", 3,
         [&](Call& c, NiRecord& ni) {
             ni.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_RGB;
             store(ni, rgb, 2, true, 300);
             // The own engine decodes the same strips to RGB; the kit-exception case below must
             // match this hash.
             strip(c, &ni);
             c.outBytes = static_cast<uint64_t>(c.strip) * 32 * 3;
         },
         "msg=0 status=-1036 size=0 strip=25 out=b93a4e6df548b51f | in=132,24,3,32x50,96 outmode=4 img=32x50 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=25\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=0, lStatus=-1036"},
        {"engine out of memory", 3,
         [&](Call& c, NiRecord& ni) {
             ni.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_RGB;
             store(ni, rgb, 2, true, 300);
             // Every allocation over 1000 bytes fails, so decoding stops with -4001 and no strip.
             qxSetAllocFailHook([](size_t size, unsigned long) { return size > 1000; });
             strip(c, &ni);
             qxSetAllocFailHook(nullptr);
         },
         "msg=-4001 status=-1012 size=0 strip=0 out=null | in=132,24,3,32x50,96 outmode=4 img=0x0 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Error!! Out=-4001, Status=-1012\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=-4001, lStatus=-1012"},
        {"kit exception, own engine", 3,
         [&](Call& c, NiRecord& ni) {
             ni.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_RGB;
             store(ni, rgb, 2, true, 300);
             jpgSetUseKit(true);
             // Every kit call fails. The dispatch logs it, turns the kit off and returns the own
             // engine's first strip, hash and all.
             ijlKitSetFaultHook(alwaysException);
             strip(c, &ni);
             ijlKitSetFaultHook(nullptr);
             EXPECT_FALSE(jpgUseKit());
             c.outBytes = static_cast<uint64_t>(c.strip) * 32 * 3;
         },
         "msg=0 status=-1036 size=0 strip=25 out=b93a4e6df548b51f | in=132,24,3,32x50,96 outmode=4 img=32x50 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGJpeg jpgQXJpegCropStrip Jpeg kit throws exception. Turn to use RZJpeg. Msg=-4004, Status=-1015\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=25\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=0, lStatus=-1036"},
        {"JPEG nodes handed on, first of two", 1,
         [&](Call& c, NiRecord& ni) {
             // The compact flag is added to OutMode. The first of two grey JPEG strips comes back
             // after the output-buffer check as a 627-byte JPEG of 25 lines.
             ni.OutImage.OutMode |= QX_OUTMODE_COMPACT;
             ni.OutImage.Gray.Compression = 2;
             ni.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_GRAY;
             store(ni, gray, 2, true, 300);
             strip(c, &ni);
             c.outBytes = c.size;
         },
         "msg=0 status=-1036 size=627 strip=25 out=65c2d5d9549990ad | in=130,8,1,32x50,32 outmode=8322 img=32x50 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop zeroWhenChecking Check if pDes buffer was valid.\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=627\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=25\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=0, lStatus=-1036"},
        {"long RAW page reordered node by node, edge clean-up asked", 3,
         [&](Call& c, NiRecord& ni) {
             ni.InImage.YRes = 10;
             ni.OutImage.OutMode = QX_COLOR_XRGB;
             ni.DoEdgeCleanup = 1;
             // A 450-line RGB page at 10 dpi is stored as one RAW strip and returned through the
             // library entry in XRGB. Edge clean-up is logged and all 450 lines come back at once.
             store(ni, rgbLong, 1, false, 0);
             output(c, &ni);
             c.outBytes = static_cast<uint64_t>(c.strip) * 32 * 4;
         },
         "msg=0 status=0 size=0 strip=450 out=79d3bdb29f5aee19 | in=4,24,3,32x450,96 outmode=16 img=32x450 id=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Call EdgeCleanup().\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=450\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=0, lStatus=0"},
        {"RAW single image, then nothing more", 3,
         [&](Call& c, NiRecord& ni) {
             ni.DoEdgeCleanup = 1;
             // Two RAW strips reach jpgQXJpegCrop as one 4800-byte image (32 × 50 × 3) returned in
             // one call. The output is then freed and cleared, so the second call starts with a
             // null output pointer and nothing is freed twice.
             store(ni, rgb, 2, false, 0);
             strip(c, &ni);
             FreeMemory(c.out);
             c.out = nullptr;
             // Nothing is left in the slot, so this call fails with -4003. The fingerprint holds
             // this call's results, while its log lines cover both calls.
             strip(c, &ni);
         },
         "msg=-4003 status=-1007 size=0 strip=50 out=null | in=4,24,3,32x50,96 outmode=4 img=32x50 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: lIsContScan=0, lDoDirectJpegOutput=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrc=P, ulSrcJFIFSize=4800\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: pDes=P, pNi=P, pulDesJFIFSize=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop In: byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Call EdgeCleanup().\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCrop Out: msg=0, lStatus=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=50\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=0, lStatus=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Error!! Out=-4003, Status=-1007\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=50\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=-4003, lStatus=-1007"},
        {"no memory for a node", 1,
         [&](Call& c, NiRecord& ni) {
             ni.OutImage.OutMode |= QX_OUTMODE_COMPACT;
             ni.OutImage.Gray.Compression = 2;
             ni.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_GRAY;
             store(ni, gray, 2, true, 300);
             // Only allocations over 4000000 bytes fail, which is enough to stop the node buffer:
             // the log shows a 4001651-byte request refused.
             qxSetAllocFailHook([](size_t size, unsigned long) { return size > 4000000; });
             strip(c, &ni);
             qxSetAllocFailHook(nullptr);
         },
         "msg=-4001 status=-1012 size=0 strip=0 out=null | in=130,8,1,32x50,32 outmode=8194 img=0x0 id=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: lIsContScan=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pSrcRequest=(nil), ulSrcRequestJFIFSize=0, lSrcRequestLines=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip In: pDes=P, pNi=P, pulDesJFIFSize=P, plDesStripHeight=P\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip byId=1\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Low memory!! Size=4001651\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pDes=(nil)\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *pulDesJFIFSize=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: *plDesStripHeight=0\n"
         "  JPGQXJpegCrop jpgQXJpegCropStrip Out: msg=-4001, lStatus=-1012"},
    };
    for (const Case& k : cases) {
        jpgSetUseKit(false);
        // Slots are reset for each case, so every first store gets id 1.
        jpgQXReset(nullptr, 1);
        // Grey cases start from a grey request and the others from RGB, all 32 × 50 at 300 dpi.
        NiRecord ni = rawRequest(k.channels, 32, 50, 300, k.channels == 1 ? QX_COLOR_GRAY : QX_COLOR_RGB, 0);
        Call c;
        k.run(c, ni);
        check(k.name, fingerprint(c, &ni), k.want);
        // Frees whatever output the case left; null is accepted.
        FreeMemory(c.out);
    }
}
