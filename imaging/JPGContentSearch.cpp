#include "JPGContentSearch.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "JPGChannelOrder.h"
#include "JPGCommon.h"
#include "quorvix.h"

namespace {
// Unit name that QXLOG writes at the start of every log line from this file.
constexpr char kQxUnit[] = "JPGInfoSettings";

// Adds 0.5 and truncates, which rounds halves up for the non-negative products it is given here:
// 0.05 * 150 = 7.5 gives 8, and 0.6 * 100 = 60.0 gives 60.
int32_t roundHalfUp(double v) { return static_cast<int32_t>(v + 0.5); }

// Mean and mean square deviation (both rounded) of background[from, to).
void sampleStats(const int32_t* bg, int32_t from, int32_t to, int32_t* mean, int32_t* variance) {
    // buildBackground calls this only when both sample ranges hold at least m >= 1 columns, so n
    // is never zero.
    const int64_t n = to - from;
    int64_t sum = 0;
    for (int32_t x = from; x < to; ++x) sum += bg[x];
    *mean = static_cast<int32_t>((sum + n / 2) / n);
    int64_t squares = 0;
    for (int32_t x = from; x < to; ++x) squares += static_cast<int64_t>(bg[x] - *mean) * (bg[x] - *mean);
    *variance = static_cast<int32_t>((squares + n / 2) / n);
}

// Averages the strip's first b lines per column, then marks the columns that stray from the page's
// background estimate with -1.
void buildBackground(const std::vector<uint8_t>& v, int32_t width, int32_t b, int32_t m, int32_t c, int32_t* bg) {
    // Column averages over the first b lines, rounded: b = 15 and a column sum of 1900 give (1900
    // + 7) / 15 = 127.
    for (int32_t x = 0; x < width; ++x) {
        int32_t sum = 0;
        for (int32_t j = 0; j < b; ++j) sum += v[static_cast<size_t>(j) * width + x];
        bg[x] = (sum + b / 2) / b;
    }
    // The two samples skip a margin of m columns at each edge and c columns on each side of the
    // centre, so they exist only when 4m + 2c < width. At 100 per unit this means m = 80 and c =
    // 60, so the width must exceed 440; narrower strips keep the plain averages.
    if (4 * static_cast<int64_t>(m) + 2 * static_cast<int64_t>(c) >= width) return;
    int32_t meanL, varL, meanR, varR;
    sampleStats(bg, m, width / 2 - c, &meanL, &varL);
    sampleStats(bg, width / 2 + c, width - m, &meanR, &varR);
    int32_t reference;
    // A side whose mean square deviation reaches 140 is too uneven to serve as the reference. If
    // both sides are uneven, every column keeps its average and none is marked. If one is uneven,
    // the other side's mean is used. If both are even, the left mean is used, or both means
    // averaged when they differ by less than 24.
    if (varL >= 140) {
        if (varR >= 140) return;
        reference = meanR;
    } else {
        reference = meanL;
        if (varR < 140 && std::abs(meanL - meanR) < 24) reference = (meanL + meanR) >> 1;
    }
    // A column more than 23 levels from the reference gets -1, which the counting later treats as
    // having no known background.
    for (int32_t x = 0; x < width; ++x)
        if (std::abs(bg[x] - reference) > 23) bg[x] = -1;
}

}  // namespace

// Counts as content each pixel that differs by at least 20 from the pixel lStep lines below it,
// or, in a column with a known background, by at least 40 from that background.
int32_t jpgPositionHistogram(const uint8_t* pImage, int32_t lBitsPerSample, int32_t lBytesPerPixel,
                             int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                             int32_t lXResolution, int32_t lYResolution, int32_t lPosY, int32_t lStripLines,
                             int32_t lStep, int32_t* pnColumnCount, int32_t* pnRowCount, int32_t* pnBackground) {
    (void)lBitsPerSample;
    QXLOG(4, "In\n");
    // A strip starting at or below height - lStep cannot add anything, so it returns success
    // before any argument check. For example, height 1000 and step 3 make posY 997 return 1. The
    // 64-bit arithmetic keeps a huge lStep from overflowing.
    if (static_cast<int64_t>(lPosY) >= static_cast<int64_t>(lHeight) - lStep) {
        QXLOG(4, "MSGOut: %d\n", 1);
        return 1;
    }
    int32_t pos[4] = {0, 0, 0, 0};
    // The line stride must hold lWidth pixels, and the strip must be longer than the step. The
    // channel-position lookup must also succeed, because its R, G and B indices feed the grey
    // conversion below.
    if (!pImage || (lBytesPerPixel != 1 && lBytesPerPixel != 3 && lBytesPerPixel != 4) || lWidth < 1 ||
        lHeight < 1 || lBytesPerLine < static_cast<int64_t>(lWidth) * lBytesPerPixel || lXResolution < 1 ||
        lYResolution < 1 || lPosY < 0 || lStripLines < 1 || lStep < 1 || lStripLines <= lStep || !pnColumnCount ||
        !pnRowCount || jpgChannelPositions(lBytesPerPixel, lChannelSeq, pos) < 1) {
        QXLOG(1, "Error!!Wrong parameters.\n");
        QXLOG(4, "MSGOut: %d\n", -2);
        return -2;
    }
    // Margin, centre gap and background line count scale with the resolution: at 300 these are m =
    // 240, c = 180 and b = 15.
    const int32_t m = roundHalfUp(0.8 * lXResolution), c = roundHalfUp(0.6 * lXResolution);
    int32_t b = roundHalfUp(0.05 * lYResolution);
    // With lYResolution below 10, b rounds to 0, and the background test is off just as with a
    // null pnBackground.
    const bool backgroundTest = pnBackground && b >= 1;
    // The strip is clipped to the image: posY 896 in a 1000-line image gives 104 lines. Because of
    // the early return, lines always exceeds lStep.
    const int32_t lines = lStripLines < lHeight - lPosY ? lStripLines : lHeight - lPosY;

    // Pixel values once per strip: grey as is, colour (R + 2G + B) / 4.
    std::vector<uint8_t> v(static_cast<size_t>(lines) * lWidth);
    for (int32_t j = 0; j < lines; ++j) {
        const uint8_t* src = pImage + static_cast<int64_t>(j) * lBytesPerLine;
        uint8_t* dst = &v[static_cast<size_t>(j) * lWidth];
        if (lBytesPerPixel == 1) {
            memcpy(dst, src, static_cast<size_t>(lWidth));
        } else {
            // A colour pixel with R 200, G 100 and B 0 gives (200 + 200 + 0) >> 2 = 100.
            const int32_t n = lBytesPerPixel, r = pos[0], g = pos[1], bl = pos[2];
            for (int32_t x = 0; x < lWidth; ++x, src += n)
                dst[x] = static_cast<uint8_t>((src[r] + 2 * src[g] + src[bl]) >> 2);
        }
    }
    if (backgroundTest && lPosY == 0) {
        if (b > lines) b = lines;
        buildBackground(v, lWidth, b, m, c, pnBackground);
    }

    // Branch-free counting: a column without a known background gets a distance no pixel reaches.
    constexpr int16_t kNever = 1000;
    std::vector<int16_t> bg(static_cast<size_t>(lWidth)), bgDistance(static_cast<size_t>(lWidth));
    for (int32_t x = 0; x < lWidth; ++x) {
        const bool known = backgroundTest && pnBackground[x] >= 0;
        bg[x] = static_cast<int16_t>(known ? pnBackground[x] : 0);
        // A known column needs a difference of 40. The 1000 for an unknown column cannot be
        // reached by any difference of byte values, so the test there always fails.
        bgDistance[x] = known ? 40 : kNever;
    }
    std::vector<uint16_t> columns(static_cast<size_t>(lWidth), 0);
    for (int32_t j = 0; j < lines; ++j) {
        const uint8_t* cur = &v[static_cast<size_t>(j) * lWidth];
        // Line j has a partner lStep lines further down only in the first lines - lStep lines of
        // the strip. Without the background test, the lines after them can add nothing and are
        // skipped.
        const bool below = j < lines - lStep;
        if (!below && !backgroundTest) continue;
        // Without a line below, a pixel compared with itself never passes the edge test.
        const uint8_t* next = below ? cur + static_cast<size_t>(lStep) * lWidth : cur;
        uint32_t count = 0;
        for (int32_t x = 0; x < lWidth; ++x) {
            const int16_t p = cur[x];
            const int16_t edge = static_cast<int16_t>(next[x] - p);
            const int16_t off = static_cast<int16_t>(bg[x] - p);
            // Every test evaluated (no branches, so the loop vectorises): the bits are OR-ed as numbers.
            const uint16_t content = static_cast<uint16_t>(int(edge >= 20) | int(edge <= -20) |
                                                           int(off >= bgDistance[x]) | int(off <= -bgDistance[x]));
            columns[x] = static_cast<uint16_t>(columns[x] + content);
            count += content;
        }
        // pnRowCount is indexed by image line, so it needs lHeight counters. lPosY + j stays below
        // lHeight because lines was clipped.
        pnRowCount[lPosY + j] += static_cast<int32_t>(count);
        // Each line adds at most 1 to a column, so 65535 lines fill a 16-bit counter exactly; the
        // counters are flushed into the 32-bit profile and cleared before they can wrap.
        if ((j + 1) % 65535 == 0) {  // 16-bit column counters never wrap
            for (int32_t x = 0; x < lWidth; ++x) pnColumnCount[x] += columns[x];
            std::fill(columns.begin(), columns.end(), 0);
        }
    }
    // Adds the counts left over since the last flush.
    for (int32_t x = 0; x < lWidth; ++x) pnColumnCount[x] += columns[x];
    QXLOG(4, "MSGOut: %d\n", 1);
    return 1;
}

int32_t jpgGetPosition(const int32_t* pnCount, int32_t lLength, int32_t lStep, int32_t lThreshold,
                       int32_t lMinLength, int32_t* pnPos1, int32_t* pnPos2) {
    QXLOG(4, "In\n");
    // Even on bad arguments, the outputs that exist are set to the full range [0, lLength).
    if (!pnCount || lLength < 1 || lStep < 0 || lThreshold < 0 || lMinLength < 1 || !pnPos1 || !pnPos2) {
        if (pnPos1) *pnPos1 = 0;
        if (pnPos2) *pnPos2 = lLength;
        QXLOG(1, "Error!!Wrong parameters.\n");
        QXLOG(4, "MSGOut: %d\n", -2);
        return -2;
    }
    // A sliding window over the profile alone: counters beyond either end count as zero and are
    // never read, whatever the window.
    int64_t sum = 0;
    const int64_t w = lStep;
    // The window at index i sums counters [i - w, i + w], clipped to the profile; its first form
    // is [0, w].
    for (int64_t k = 0; k <= w && k < lLength; ++k) sum += pnCount[k];
    int32_t first = -1, last = -1;
    // Worked case with w = 1, counts {0, 5, 0, 0} and threshold 5: the windows at i = 0, 1 and 2
    // each sum to 5 and pass, while i = 3 sums to 0. That gives first 0 and last 2, so the range
    // is [0, 3).
    for (int64_t i = 0; i < lLength; ++i) {
        if (sum >= lThreshold) {
            if (first < 0) first = static_cast<int32_t>(i);
            last = static_cast<int32_t>(i);
        }
        // Slides the window: it adds the counter entering at i + w + 1 and drops the one leaving
        // at i - w.
        if (i + w + 1 < lLength) sum += pnCount[i + w + 1];
        if (i - w >= 0) sum -= pnCount[i - w];
    }
    int32_t pos1 = 0, pos2 = lLength;
    // The found range is used only if it exists and spans at least lMinLength counters; otherwise
    // the whole profile [0, lLength) is reported.
    if (first >= 0 && last + 1 - first >= lMinLength) {
        pos1 = first;
        pos2 = last + 1;
    }
    *pnPos1 = pos1;
    *pnPos2 = pos2;
    QXLOG(4, "nPos1=%d, nPos2=%d\n", pos1, pos2);
    QXLOG(4, "MSGOut: %d\n", 1);
    return 1;
}

int32_t jpgContentSearchBegin(JPGContentSearch* s, int32_t width, int32_t height, int32_t xResolution,
                              int32_t yResolution, int32_t* pStatus) {
    // Zeroing first leaves profiles null when the size checks fail, so later AddStrip and End
    // calls fail instead of using a stale pointer.
    memset(s, 0, sizeof(*s));
    s->width = width;
    s->height = height;
    s->xResolution = xResolution;
    s->yResolution = yResolution;
    // The step is 1 line up to 150, 3 up to 400, and 5 above that.
    s->step = yResolution <= 150 ? 1 : yResolution <= 400 ? 3 : 5;
    // The thresholds scale with resolution and step: 300 with step 3 gives 0.8 * 900 = 720.
    s->columnThreshold = roundHalfUp(xResolution * s->step * 0.8);
    s->rowThreshold = roundHalfUp(yResolution * s->step * 0.8);
    // Column profile 16 counters in, line profile 32 after it, background 32 after that, with room
    // behind: (height + 2 x width + 112) counters.
    const int64_t counters = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(width) + 112;
    if (width < 1 || height < 1 || counters * 4 > (int64_t(1) << 31) ||
        !(s->profiles = static_cast<int32_t*>(jpgAllocateRetry(static_cast<size_t>(counters) * 4)))) {
        QXLOG(1, "Error!!Memory allocated failed, size=%u\n", static_cast<unsigned>(counters * 4));
        if (pStatus) *pStatus = QX_STATUS_ALLOC_FAILED;
        return QX_MSG_NO_MEMORY;
    }
    // The histogram only adds to these counters, so they must start at zero.
    memset(s->profiles, 0, static_cast<size_t>(counters) * 4);
    if (pStatus) *pStatus = QX_STATUS_OK;
    return QX_MSG_OK;
}

int32_t jpgContentSearchStripLines(int32_t posY, int32_t height) {
    const int32_t rest = height - posY;
    // Height 1000 and posY 896 leave 104 lines, which round up to 112; a posY at or past the
    // height gives 0.
    if (rest >= kContentSearchStrip) return kContentSearchStrip;
    return rest <= 0 ? 0 : (rest + 15) / 16 * 16;
}

namespace {
// A profile function's result as the search's Msg/Status: failures are -4005/-1015.
int32_t searchResult(int32_t msg, int32_t* pStatus) {
    // Maps the profile routines' 1 or -2 to the search's own Msg and Status; any result below 1 is
    // a failure.
    if (msg < 1) QXLOG(1, "Error!!Failed: nMsg=%d\n", msg);
    if (pStatus) *pStatus = msg < 1 ? QX_STATUS_ILLEGAL_ID : QX_STATUS_OK;
    return msg < 1 ? QX_MSG_SEQUENCE : QX_MSG_OK;
}
int32_t* columnProfile(JPGContentSearch* s) { return s->profiles + 16; }
int32_t* rowProfile(JPGContentSearch* s) { return s->profiles + 16 + s->width + 32; }
int32_t* backgroundProfile(JPGContentSearch* s) { return rowProfile(s) + s->height + 32; }
}  // namespace

int32_t jpgContentSearchAddStrip(JPGContentSearch* s, const uint8_t* lines, int32_t bytesPerPixel,
                                 int32_t channelSeq, int32_t bytesPerLine, int32_t posY, int32_t stripLines,
                                 int32_t* pStatus) {
    // A null profile block (a failed Begin, or a search already ended or freed) is reported as the
    // -2 failure. The 8 passed as bits per sample is not read.
    const int32_t msg = s->profiles ? jpgPositionHistogram(lines, 8, bytesPerPixel, channelSeq, s->width, s->height,
                                                           bytesPerLine, s->xResolution, s->yResolution, posY,
                                                           stripLines, s->step, columnProfile(s), rowProfile(s),
                                                           backgroundProfile(s))
                                    : -2;
    return searchResult(msg, pStatus);
}

int32_t jpgContentSearchEnd(JPGContentSearch* s, int32_t* top, int32_t* left, int32_t* right, int32_t* bottom,
                            int32_t* pStatus) {
    // Columns use the x resolution as the minimum content width, and lines use the y resolution as
    // the minimum height. The line range is searched only if the column search succeeded.
    int32_t msg = s->profiles ? jpgGetPosition(columnProfile(s), s->width, s->step, s->columnThreshold,
                                               s->xResolution, left, right)
                              : -2;
    if (msg >= 1)
        msg = jpgGetPosition(rowProfile(s), s->height, s->step, s->rowThreshold, s->yResolution, top, bottom);
    // The block is freed on success and on failure, so a search cannot be ended twice or fed more
    // strips without a new Begin.
    jpgContentSearchFree(s);
    return searchResult(msg, pStatus);
}

void jpgContentSearchFree(JPGContentSearch* s) {
    // Nulling the pointer makes any later AddStrip or End on this search fail.
    if (!s) return;
    GlobalFreeMemory(s->profiles);
    s->profiles = nullptr;
}
