// Splits line-interleaved duplex data (front unit, [filler,] rear unit, ...) into a front
// packet stream and a rear byte stream of equal length. Independent of how its thread is
// started: it works on the pipes it is given.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "device/duplex_modes.h"
#include "job/packet_header.h"

class Pipe;

struct DemuxSettings {
    uint32_t unit = 0;             // interleave unit in bytes
    uint32_t transferKind = kDuplexModeDemux;   // the duplex transfer mode: one of the three demux modes
    bool unknownLength = false;    // page length unknown: the rear pipe must never block
    uint32_t workAreaSize = 0;     // largest payload taken in
    uint64_t rearGrowthCap = 0;    // storage the rear pipe may grow to (0: no growth)
};

// Bytes per side that one image payload of `size` bytes yields for `half` bytes per side:
// front and rear pieces are copied to `front` and `rear` (each room for `half` bytes).
// Pieces are the smaller of the unit and what is left; on the page's last packet of
// kinds 2 and 3 a short last piece ends the split, kind 3 skipping the filler that pads
// it to the unit. A layout that would run past `size` stops before it.
uint32_t SplitInterleaved(const uint8_t* data, uint32_t size, uint32_t half, uint32_t unit, uint32_t transferKind,
                          bool lastImagePacket, uint8_t* front, uint8_t* rear);

class DuplexDemultiplexer {
public:
    // readCancel: the job's cancel flag, read at every release-unit packet.
    DuplexDemultiplexer(const DemuxSettings& settings, std::function<bool()> readCancel);

    // Runs until the release-unit packet that ends the job has been passed on (true) or a
    // pipe fails or is aborted (false).
    bool Run(Pipe& in, Pipe& frontOut, Pipe& rearOut);

    bool RearWritable() const { return rearWritable_; }

private:
    bool HandleImage(Pipe& in, PacketHeader h, Pipe& frontOut, Pipe& rearOut);
    bool MakeRoom(Pipe& rearOut, uint32_t bytes);

    DemuxSettings s_;
    std::function<bool()> readCancel_;
    bool cancelled_ = false;
    bool rearWritable_ = true;
    std::vector<uint8_t> work_, front_, rear_;
    std::vector<uint8_t> pending_;   // start of a unit pair the next packet finishes
};
