// Reading packets back from a job pipe in tests.
#pragma once
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "job/packet_io.h"
#include "job/pipe.h"

namespace testpackets {
// One packet as read from a pipe.
struct Packet {
    PacketHeader h{};
    std::vector<uint8_t> payload;
};

// Reads packets up to and including the first release-unit packet (or, with jobEnd, the
// one that ends the job), or up to the pipe's failure.
inline std::vector<Packet> ReadSheet(Pipe& pipe, bool jobEnd = false) {
    std::vector<Packet> out;
    for (;;) {
        Packet p;
        if (!ReadPacketHeader(pipe, &p.h)) break;
        p.payload.resize(p.h.dwSize);
        if (p.h.dwSize && !pipe.Read(p.h.dwSize, p.payload.data())) break;
        const bool end = p.h.type == ReleaseUnitPacket && (!jobEnd || p.h.blJobFinished);
        out.push_back(std::move(p));
        if (end) break;
    }
    return out;
}

// Every packet the pipe holds, read without waiting; a payload shorter than its header says
// fails the test.
inline std::vector<Packet> ReadAll(Pipe& pipe) {
    std::vector<Packet> out;
    pipe.SetNonBlockingRead(true);
    Packet p;
    while (ReadPacketHeader(pipe, &p.h)) {
        p.payload.assign(p.h.dwSize, 0);
        if (p.h.dwSize) {
            EXPECT_TRUE(pipe.Read(p.h.dwSize, p.payload.data()));
        }
        out.push_back(std::move(p));
        p = Packet{};
    }
    return out;
}
}  // namespace testpackets
