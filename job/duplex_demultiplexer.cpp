#include "job/duplex_demultiplexer.h"

#include <algorithm>
#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/duplex_modes.h"
#include "job/packet_io.h"
#include "job/pipe.h"

uint32_t SplitInterleaved(const uint8_t* data, uint32_t size, uint32_t half, uint32_t unit, uint32_t transferKind,
                          bool lastImagePacket, uint8_t* front, uint8_t* rear) {
    if (unit == 0) return 0;
    const bool shortenLast =
        lastImagePacket && (transferKind == kDuplexModeDemuxEopMark || transferKind == kDuplexModeDemuxTwoLines);
    uint64_t pos = 0;
    uint32_t done = 0, h = half;
    while (h > 0) {
        const uint32_t piece = std::min(unit, h);
        const uint32_t skip = shortenLast && transferKind == kDuplexModeDemuxTwoLines && piece < unit ? unit - piece : 0;
        if (pos + 2ull * piece + skip > size) break;   // a malformed packet: stop inside its data
        std::memcpy(front + done, data + pos, piece);
        pos += piece + skip;
        std::memcpy(rear + done, data + pos, piece);
        pos += piece;
        done += piece;
        h -= piece;
    }
    return done;
}

DuplexDemultiplexer::DuplexDemultiplexer(const DemuxSettings& settings, std::function<bool()> readCancel)
    : s_(settings), readCancel_(std::move(readCancel)) {
    // Room for every non-image packet, and for a payload behind an unfinished unit pair.
    work_.resize(std::max<uint64_t>(s_.workAreaSize, 4096) + 2ull * s_.unit);
    front_.resize(work_.size() / 2);
    rear_.resize(work_.size() / 2);
}

bool DuplexDemultiplexer::MakeRoom(Pipe& rearOut, uint32_t bytes) {
    // The rear reader starts only after the front page: grow for the packet's whole rear
    // bytes rather than wait, within the cap (in a file past the job's memory limit).
    const int64_t cap = int64_t(std::min<uint64_t>(s_.rearGrowthCap, INT64_MAX));
    while (rearOut.IsBufferFull(bytes)) {
        const bool file = rearOut.GetSizes().fileMode;
        if (!rearOut.Enlarge(cap)) return false;
        if (!file && rearOut.GetSizes().fileMode)
            DebugPrint(1, "DeMuxThread: rear pipe past its memory limit, now a temporary file of %lld bytes",
                       static_cast<long long>(rearOut.GetSizes().total));
    }
    return true;
}

bool DuplexDemultiplexer::HandleImage(Pipe& in, PacketHeader h, Pipe& frontOut, Pipe& rearOut) {
    DebugPrint(1, "DeMuxThread: Get Image Packet size=%d", int(h.dwSize));
    DebugPrint(1, "DeMuxThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
    DebugPrint(1, "DeMuxThread: Effective size=%d", int(h.dwEffectiveSize));
    if (cancelled_) return SkipPacketPayload(in, h);
    // Bytes of an unfinished unit pair from the previous packet go first.
    const uint32_t pend = uint32_t(pending_.size());
    uint8_t* data = work_.data();
    if (!ReadPayloadWithin(in, &h, data + pend, uint32_t(work_.size() - pend))) return false;
    if (h.dwSize == 0) {   // above the work area
        pending_.clear();
        return WritePacket(frontOut, h, nullptr);
    }
    if (pend) std::memcpy(data, pending_.data(), pend);
    pending_.clear();
    const uint32_t valid = pend + std::min(h.dwEffectiveSize, h.dwSize);
    const bool last = h.blLastImagePacket != 0;
    uint32_t half = valid / 2;
    // Before the page's last packet only whole unit pairs are split; the rest waits for
    // the next packet (a block that starts mid-pair, such as a carried page start).
    if (!last && s_.unit) half -= half % s_.unit;
    const uint32_t n = SplitInterleaved(data, pend + h.dwSize, half, s_.unit, s_.transferKind, last, front_.data(),
                                        rear_.data());
    if (n != half) DebugPrint(1, "DeMuxThread: interleave does not fit the packet, %u of %u bytes", n, half);
    if (!last && n == half) pending_.assign(data + 2 * n, data + valid);
    h.dwSize = h.dwEffectiveSize = n;
    // A packet that completes no unit pair carries nothing worth a packet.
    if (n == 0 && !last && h.lStatusLong == 0 && h.lMessageStatusLong == 0) return true;
    if (s_.unknownLength && rearWritable_ && !MakeRoom(rearOut, n)) {
        DebugPrint(1, "DeMuxThread: rear pipe cannot grow");
        h.lStatusLong = RZ_ERR_NO_MEMORY;
        rearWritable_ = false;
    }
    if (!WritePacket(frontOut, h, front_.data())) return false;
    return !rearWritable_ || n == 0 || rearOut.Write(n, rear_.data());
}

bool DuplexDemultiplexer::Run(Pipe& in, Pipe& frontOut, Pipe& rearOut) {
    for (;;) {
        PacketHeader h;
        if (!ReadPacketHeader(in, &h)) return false;
        if (IsImagePacket(h)) {
            if (!HandleImage(in, h, frontOut, rearOut)) return false;
            continue;
        }
        DebugPrint(1, "DeMuxThread: Forward Packet (Type=%d)", int(h.type));
        if (h.type == EopPacket) pending_.clear();
        if (!ReadPayloadWithin(in, &h, work_.data(), uint32_t(work_.size()))) return false;
        if (!WritePacket(frontOut, h, work_.data())) return false;
        if (h.type == ReleaseUnitPacket) {
            cancelled_ = readCancel_ && readCancel_();
            if (h.blJobFinished) return true;
        }
    }
}
