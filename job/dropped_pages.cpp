/*
 * See counts each page end read away with its weight and keeps the last two. DroppedPages adds
 * both pipes' counts to the rear pages and removes ends written for no sheet.
 */
#include "job/dropped_pages.h"

#include <algorithm>

void PipeDropTally::See(const PacketHeader& h, uint32_t weight) {
    if (IsImagePacket(h)) afterScanEnd = false;
    if (h.type == ReleaseUnitPacket && h.blJobFinished) reachedEnd = true;
    if (h.type != EopPacket && h.type != EosPacket) return;
    // An end of scan followed by an end of page with no image between closes one page, so the pair
    // counts once.
    if (h.type == EopPacket && afterScanEnd) {
        afterScanEnd = false;
        return;
    }
    afterScanEnd = h.type == EosPacket;
    pages += weight;
    ++ends;
    last[1] = last[0];
    last[0] = weight;
}

uint32_t DroppedPages(const DropTally& tally, const uint8_t emptyEnds[2]) {
    uint32_t total = tally.rearPages;
    for (int k = 0; k < 2; ++k) {
        const PipeDropTally& t = tally.pipe[k];
        uint32_t pages = t.pages;
        // Ends written for no sheet are the pipe's last ones: those among the counted ones
        // are the latest counted.
        if (t.reachedEnd) {
            const uint32_t n = std::min<uint32_t>({emptyEnds[k], t.ends, 2});
            // Example: pages 5, last {2, 1} and one empty end give 5 - 2 = 3; the min keeps pages
            // from wrapping below zero.
            for (uint32_t i = 0; i < n; ++i) pages -= std::min(pages, t.last[i]);
        }
        total += pages;
    }
    return total;
}
