// Content search for automatic cropping: count profiles of the pixels that stand out from the page
// background, and the range of a profile whose windowed count passes a threshold.
#pragma once
#include <cstdint>

// Adds one strip of lines (its first line is image line lPosY) to the column and line profiles
// (lWidth and lHeight counters); pnBackground (lWidth counters) may be null. 1, or -2.
int32_t jpgPositionHistogram(const uint8_t* pImage, int32_t lBitsPerSample, int32_t lBytesPerPixel,
                             int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                             int32_t lXResolution, int32_t lYResolution, int32_t lPosY, int32_t lStripLines,
                             int32_t lStep, int32_t* pnColumnCount, int32_t* pnRowCount, int32_t* pnBackground);
// The range [*pnPos1, *pnPos2) of a profile of lLength counters. 1, or -2.
int32_t jpgGetPosition(const int32_t* pnCount, int32_t lLength, int32_t lStep, int32_t lThreshold,
                       int32_t lMinLength, int32_t* pnPos1, int32_t* pnPos2);

// The search procedure the crop engines run: begin, one call per strip from the top, end.
struct JPGContentSearch {
    int32_t* profiles;  // one zeroed allocation: column, line and background profiles
    int32_t width, height, xResolution, yResolution;
    int32_t step, columnThreshold, rowThreshold;
};
constexpr int32_t kContentSearchStrip = 128;

// Step and thresholds from the resolutions, and the profiles. Msg 0, or -4001/-1012.
int32_t jpgContentSearchBegin(JPGContentSearch* search, int32_t width, int32_t height, int32_t xResolution,
                              int32_t yResolution, int32_t* pStatus);
// Lines a strip starting at posY covers: 128, the last one the rest rounded up to a multiple of 16
// (what a strip decoder is asked for; the profiles take only the lines inside the image).
int32_t jpgContentSearchStripLines(int32_t posY, int32_t height);
// Adds a strip. Msg 0, or -4005/-1015.
int32_t jpgContentSearchAddStrip(JPGContentSearch* search, const uint8_t* lines, int32_t bytesPerPixel,
                                 int32_t channelSeq, int32_t bytesPerLine, int32_t posY, int32_t stripLines,
                                 int32_t* pStatus);
// The content box: columns [left, right), lines [top, bottom). Msg 0, or -4005/-1015.
int32_t jpgContentSearchEnd(JPGContentSearch* search, int32_t* top, int32_t* left, int32_t* right, int32_t* bottom,
                            int32_t* pStatus);
void jpgContentSearchFree(JPGContentSearch* search);
