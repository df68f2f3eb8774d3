#include "sim/jpeg_stripes.h"

#include <algorithm>
#include <cstring>

#include "sim/jpeg_page_stream.h"

namespace sim {
namespace {
// Stripes of a page: no more than the scanner has encoder threads, none under this many lines.
constexpr uint32_t kMaxStripes = 4;
constexpr uint32_t kMinStripeLines = 512;
constexpr uint8_t kRst7 = 0xD7;

bool EndsWithEoi(const PageBytes& b) { return b.size() >= 4 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9; }
}  // namespace

JpegStripePlan PlanJpegStripes(uint32_t pixels, uint32_t lines, uint32_t components, uint8_t subFormat) {
    const bool colour = components == 3;
    const uint32_t mcuW = colour && (subFormat == 1 || subFormat == 2) ? 16 : 8;
    const uint32_t mcuH = colour && subFormat == 1 ? 16 : 8;
    const uint32_t want = std::min(kMaxStripes, lines / kMinStripeLines);
    if (want < 2) return WholeJpegPage(lines);
    // Whole groups of eight MCU rows keep the restart markers' numbering (mod 8) across joins.
    const uint32_t unit = 8 * mcuH;
    const uint32_t stripe = ((lines + want - 1) / want + unit - 1) / unit * unit;
    const uint32_t count = (lines + stripe - 1) / stripe;
    if (count < 2) return WholeJpegPage(lines);
    return JpegStripePlan{stripe, count, uint16_t((pixels + mcuW - 1) / mcuW)};
}

bool JoinJpegStripes(std::vector<PageBytes>* stripes, uint32_t lines, PageBytes* out) {
    std::vector<PageBytes>& s = *stripes;
    if (s.empty()) return false;
    if (s.size() == 1) {
        out->swap(s[0]);
        return true;
    }
    std::vector<size_t> data(s.size());
    size_t total = 2;
    for (size_t i = 0; i < s.size(); ++i) {
        data[i] = EntropyDataOffset(s[i].data(), s[i].size());
        if (data[i] == 0 || !EndsWithEoi(s[i]) || data[i] > s[i].size() - 2) return false;
        total += (i == 0 ? data[i] : 2) + s[i].size() - 2 - data[i];
    }
    const size_t sof = HeaderSegmentOffset(s[0].data(), data[0], 0xC0);
    if (sof == 0 || sof + 9 > data[0]) return false;
    PageBytes joined(total);
    uint8_t* p = joined.data();
    std::memcpy(p, s[0].data(), s[0].size() - 2);
    p[sof + 5] = uint8_t(lines >> 8);
    p[sof + 6] = uint8_t(lines);
    p += s[0].size() - 2;
    for (size_t i = 1; i < s.size(); ++i) {
        // Every stripe before this one ends a group of eight restart intervals.
        *p++ = 0xFF;
        *p++ = kRst7;
        const size_t n = s[i].size() - 2 - data[i];
        std::memcpy(p, s[i].data() + data[i], n);
        p += n;
    }
    *p++ = 0xFF;
    *p++ = 0xD9;
    out->swap(joined);
    return true;
}
}  // namespace sim
