// Test helper: every packet a pipe holds, read without waiting.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "job/packet_io.h"
#include "job/pipe.h"

namespace packettest {
struct Packet {
    PacketHeader h{};
    std::vector<uint8_t> payload;
};

inline std::vector<Packet> ReadAll(Pipe& out) {
    std::vector<Packet> packets;
    // The read does not block, so the loop ends at the first point where no complete header is
    // left.
    out.SetNonBlockingRead(true);
    PacketHeader h;
    while (ReadPacketHeader(out, &h)) {
        // The payload buffer is sized from the header, so each packet is taken whole and the next
        // header read starts in the right place.
        Packet p{h, std::vector<uint8_t>(h.dwSize)};
        if (h.dwSize) {
            EXPECT_TRUE(out.Read(h.dwSize, p.payload.data()));
        }
        packets.push_back(std::move(p));
    }
    return packets;
}
}  // namespace packettest
