// Hand-built packet streams through real pipes, for the cores that reshape a job's stream.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "job/packet_io.h"
#include "job/pipe.h"
#include "support/packet_reader.h"

namespace splittest {
constexpr int64_t kBlock = 4096;

inline std::unique_ptr<Pipe> MakePipe(int64_t maximum) {
    return std::unique_ptr<Pipe>(new Pipe(2, uint64_t(1) << 32, kBlock, maximum, kBlock));
}

using testpackets::Packet;

inline PacketHeader Header(uint32_t type, uint32_t size = 0) {
    PacketHeader h{};
    h.type = type;
    h.dwSize = size;
    return h;
}

inline PacketHeader ImageHeader(uint32_t size, uint32_t effective, bool last) {
    PacketHeader h = Header(ImagePacket, size);
    h.dwEffectiveSize = effective;
    h.blLastImagePacket = last ? 1 : 0;
    h.bADFStatus = 1;
    return h;
}

inline PacketHeader ReleaseUnit(bool finished, uint8_t adf = 1) {
    PacketHeader h = Header(ReleaseUnitPacket);
    h.bADFStatus = adf;
    h.blJobFinished = finished ? 1 : 0;
    return h;
}

// Reads packets up to and including the release-unit packet that ends the job.
inline std::vector<Packet> ReadUntilJobEnd(Pipe& pipe) { return testpackets::ReadSheet(pipe, true); }

// Aborts the given pipes when a test runs longer than it may: a hang becomes a failure.
class Watchdog {
public:
    Watchdog(std::vector<Pipe*> pipes, std::chrono::seconds limit) : pipes_(std::move(pipes)) {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lk(m_);
            if (!cv_.wait_for(lk, limit, [this] { return done_; })) {
                fired_ = true;
                for (Pipe* p : pipes_) p->Abort();
            }
        });
    }
    ~Watchdog() { Stop(); }
    bool Stop() {
        {
            std::lock_guard<std::mutex> lk(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

private:
    std::vector<Pipe*> pipes_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};
}  // namespace splittest
