// Parameter records of every stage kind. They never leave the process (the planner
// writes them, the chain copies ParamSize bytes), so they keep natural alignment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct PixelParam {
    uint32_t Pixel;
};

struct ColorToGrayParam {
    uint32_t Pixel;
    double CofficientR;
    double CofficientG;
    double CofficientB;
    uint8_t ColorFilter;  // 0 weighted sum; 1, 2, 3 red, green or blue alone
};

struct LineartParam {
    uint32_t Pixel;
    uint8_t bThreshold;
};

struct HalftoneParam {
    uint32_t Pixel;
    uint8_t blCustomHalftoneTable;
    uint8_t bTableIndex;
    uint8_t bCustomHalftoneTable[64];  // 8 rows of 8 thresholds
};

struct YccToColorParam {
    uint32_t Pixel;
    double fYCCRPart;
    double fYCCGPart;
    double fYCCBPart;
    uint8_t blApplyGamma;
    uint8_t bYccGammaTable[4][256];  // 1..3 map red, green, blue; 0 unused
};

struct ColorToYccParam {
    uint32_t Pixel;
    double fYCCRPart;
    double fYCCGPart;
    double fYCCBPart;
};

struct ScaleParam {
    uint32_t dwSrcWidth;
    uint32_t dwSrcLength;
    uint32_t dwDestWidth;
    uint32_t dwDestLength;
    uint32_t dwYRateFraction[2];  // numerator, denominator
    uint32_t dwBitsPerPixel;
    uint8_t blUseYRateFraction;
};

struct CutImageParam {
    uint8_t blColor;
    uint8_t blDelayCutTop;
    uint32_t Pixel;
    uint32_t dwCutLeft;
    uint32_t dwCutRight;
    uint32_t dwCutTop;
    // 0: the pixel size follows blColor (3 or 1 bytes; 1-bit lines given in bytes).
    // 1: 1-bit pixels, with Pixel and the cuts in pixels. 8 to 64 in steps of 8: whole bytes.
    uint8_t bBitsPerPixel;
};

struct LineDifferenceParam {
    uint32_t Pixel;
    uint32_t dwSkipLines[3];
};

struct SoftwareGammaParam {
    uint32_t dwChannels;
    uint32_t dwPixelsPerLine;
    uint8_t bGammaTable[3][256];
};

struct TrueGrayParam {
    uint32_t Pixel;
    uint8_t blApplyGamma;
    uint8_t bGrayGammaTable[256];
};

struct CisPackParam {
    uint32_t dwResolution;
    uint32_t dwPixelSize;
    uint32_t dwLeft;
    uint32_t dwPixels;
    uint8_t blReverse;
};

struct RgbCisPackParam {
    uint32_t dwPixelsPerSection;
    uint32_t dwBytesPerPixel;
    uint32_t dwLeft;
    uint32_t dwPixels;
    uint8_t blReverse;
    uint8_t blNotReorderSection;
    uint8_t blNotCutUnUsedPixels;
    uint8_t bCutSection0Left;
    uint8_t bCutSection0Right;
    uint8_t bCutSection1Left;
    uint8_t bCutSection1Right;
    uint8_t bCutSection2Left;
    uint8_t bCutSection2Right;
    uint8_t bCutSection3Left;
    uint8_t bCutSection3Right;
    uint8_t bSectionOrder[4];
};

struct MirrorParam {
    uint32_t dwPixelPerLine;
    uint32_t dwBytePerPixel;
};

struct PaddingParam {
    uint32_t dwSourceBytesPerLine;
    uint32_t dwLeftPaddingBytes;
    uint32_t dwRightPaddingBytes;
    uint8_t bPaddingValue;
};

struct ModifyWidthParam {
    uint32_t dwSrcBytesPerLine;
    uint32_t dwDstBytesPerLine;
    uint8_t bPaddingValue;
};

// The chain copies records as bytes.
#define RZ_STAGE_RECORD(T, size)                                   \
    static_assert(std::is_trivially_copyable_v<T>, #T " is copied as bytes"); \
    static_assert(sizeof(T) == (size), #T " size")
RZ_STAGE_RECORD(PixelParam, 4);
RZ_STAGE_RECORD(ColorToGrayParam, 40);
RZ_STAGE_RECORD(LineartParam, 8);
RZ_STAGE_RECORD(HalftoneParam, 72);
RZ_STAGE_RECORD(YccToColorParam, 1064);
RZ_STAGE_RECORD(ColorToYccParam, 32);
RZ_STAGE_RECORD(ScaleParam, 32);
RZ_STAGE_RECORD(CutImageParam, 24);  // the pixel size added at the end
RZ_STAGE_RECORD(LineDifferenceParam, 16);
RZ_STAGE_RECORD(SoftwareGammaParam, 776);
RZ_STAGE_RECORD(TrueGrayParam, 264);
RZ_STAGE_RECORD(CisPackParam, 20);
RZ_STAGE_RECORD(RgbCisPackParam, 32);
RZ_STAGE_RECORD(MirrorParam, 8);
RZ_STAGE_RECORD(PaddingParam, 16);
RZ_STAGE_RECORD(ModifyWidthParam, 12);
#undef RZ_STAGE_RECORD
static_assert(offsetof(ColorToGrayParam, ColorFilter) == 32);
static_assert(offsetof(HalftoneParam, bCustomHalftoneTable) == 6);
static_assert(offsetof(YccToColorParam, bYccGammaTable) == 33);
static_assert(offsetof(ScaleParam, blUseYRateFraction) == 28);
static_assert(offsetof(CutImageParam, Pixel) == 4);
static_assert(offsetof(RgbCisPackParam, bSectionOrder) == 27);
static_assert(offsetof(TrueGrayParam, bGrayGammaTable) == 5);
