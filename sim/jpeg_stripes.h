// A tall JPEG page is encoded as stripes on several threads at once and joined into one
// baseline stream, as a scanner's parallel encoder sends it. Each stripe is whole groups of
// eight MCU rows, coded with a restart marker after every MCU row: a stripe starts with
// fresh DC predictions, and its own markers (RST0, RST1, ... from its first row) number on
// across the joins, so the joined stream is one image for any decoder.
#pragma once
#include "sim/sim_export.h"
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/page_bytes.h"

namespace sim {
struct JpegStripePlan {
    uint32_t lines = 0;            // lines of each stripe; the last may have fewer
    uint32_t count = 1;            // 1: the page is coded whole, without restart markers
    uint16_t restartInterval = 0;  // MCUs of one row when count > 1

    // Lines [*first, *first + *n) of stripe i of a page of `pageLines`.
    void Range(uint32_t i, uint32_t pageLines, uint32_t* first, uint32_t* n) const {
        *first = i * lines;
        *n = std::min(lines, pageLines - *first);
    }
};

// How a page of these dimensions is striped: pages under two stripes' worth of lines are
// coded whole.
RZ_SIM_EXPORT JpegStripePlan PlanJpegStripes(uint32_t pixels, uint32_t lines, uint32_t components, uint8_t subFormat);
// The page coded whole.
inline JpegStripePlan WholeJpegPage(uint32_t lines) { return JpegStripePlan{lines, 1, 0}; }

// Joins the stripes' complete streams, in order, into one stream of `lines` lines (the first
// stripe's header with the page's height, each stripe's entropy-coded data behind a restart
// marker, one end marker). A plan of one stripe hands its stream over as it is. False, with
// nothing in *out, when a stripe is not a complete stream.
RZ_SIM_EXPORT bool JoinJpegStripes(std::vector<PageBytes>* stripes, uint32_t lines, PageBytes* out);
}  // namespace sim
