/*
 * Answers the host's READ of background lines (type 0x9B) with bytes in each side's colour,
 * counting every read and failing the next failReads reads with a hardware check condition. Side
 * builds one side's bytes by cycling through the three planes of a line. Read picks the layout
 * from duplexMode: alternating units for kind 1, a front half then a rear half for kinds 2, 3 and
 * 5, and whole reads alternating front and rear otherwise, with rearNext_ carrying that turn from
 * one call to the next.
 */
#include "sim/background_lines.h"

#include <algorithm>

namespace sim {

std::vector<uint8_t> BackgroundLines::Side(bool isRear, size_t size) const {
    const uint8_t* colour = isRear ? rear : front;
    std::vector<uint8_t> out(size, colour[0]);
    // A line that cannot split into three equal planes keeps the side's first colour throughout.
    if (lineBytes == 0 || lineBytes % 3) return out;
    const uint32_t plane = lineBytes / 3;
    // Example: lineBytes 6 gives plane 2, so bytes 0-1 take colour[0], 2-3 colour[1], 4-5
    // colour[2], and byte 6 starts over.
    for (size_t k = 0; k < size; ++k) out[k] = colour[(k % lineBytes) / plane];
    return out;
}

bool BackgroundLines::Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply* reply) {
    if (type != 0x9B) return false;
    ++reads;
    if (failReads) {
        --failReads;
        reply->check = true;
        reply->sense = MakeSense(kKeyHardware, kAscInvalidField);
        return true;
    }
    if (!duplex) {
        in = Side(false, in.size());
        return true;
    }
    switch (duplexMode) {
    case 1: {
        // Units alternate front, rear, cut from the whole read: the last may be short.
        const size_t unit = demuxUnit ? demuxUnit : in.size();
        const std::vector<uint8_t> f = Side(false, in.size()), r = Side(true, in.size());
        // Each side keeps its own offset, so a side's next unit continues where its last one
        // stopped. Example: size 10, unit 4 gives front 0-3, rear 0-3, then front 4-5.
        size_t at = 0, fi = 0, ri = 0;
        for (size_t c = 0; at < in.size(); ++c) {
            const size_t n = std::min(unit, in.size() - at);
            const std::vector<uint8_t>& src = c % 2 ? r : f;
            size_t& from = c % 2 ? ri : fi;
            std::copy(src.begin() + from, src.begin() + from + n, in.begin() + at);
            from += n;
            at += n;
        }
        return true;
    }
    case 2:
    case 3:
    case 5: {
        // With an odd size the rear half gets the extra byte.
        const size_t half = in.size() / 2;
        const std::vector<uint8_t> f = Side(false, half), r = Side(true, in.size() - half);
        std::copy(f.begin(), f.end(), in.begin());
        std::copy(r.begin(), r.end(), in.begin() + half);
        return true;
    }
    default:  // one read per side, front first
        in = Side(rearNext_, in.size());
        // The turn persists across calls, so the next read gives the other side.
        rearNext_ = !rearNext_;
        return true;
    }
}
}  // namespace sim
