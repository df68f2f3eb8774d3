// A minimal host for the tests: runs command transactions against a virtual scanner
// through the platform USB layer exactly as a transport does (12-byte command as vendor
// control request 4, data phase on bulk, 3-byte status on bulk-in, REQUEST SENSE after
// a check condition), and reports what happened at each step.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb.h"

namespace simtest {
using platform::usb::Result;

constexpr uint16_t kCid = 0x1234;

struct Transaction {
    Result command = Result::Ok;
    Result data = Result::Ok;
    Result status = Result::Ok;
    std::vector<uint8_t> in;         // bytes received in the data phase
    size_t written = 0;              // bytes accepted in an out data phase
    std::array<uint8_t, 3> statusBytes{};
    size_t statusGot = 0;
    bool sensed = false;
    std::array<uint8_t, 44> sense{};
    uint16_t Ascq() const { return uint16_t(sense[7] << 8 | sense[8]); }
    uint32_t Be32At(size_t at) const {
        return uint32_t(sense[at]) << 24 | uint32_t(sense[at + 1]) << 16 | uint32_t(sense[at + 2]) << 8 | sense[at + 3];
    }
    uint32_t Info() const { return Be32At(9); }
    bool Good() const {
        return command == Result::Ok && data == Result::Ok && status == Result::Ok && statusGot == 3 &&
               statusBytes[2] == 0;
    }
    bool CheckCondition() const { return status == Result::Ok && statusGot == 3 && statusBytes[2] == 2; }
};

inline std::array<uint8_t, 12> Cmd(uint8_t op, uint16_t cid = kCid) {
    std::array<uint8_t, 12> c{};
    c[0] = op;
    c[1] = uint8_t(cid >> 8);
    c[2] = uint8_t(cid);
    return c;
}
inline std::array<uint8_t, 12> ReadCmd(uint16_t type, uint32_t len, uint8_t op = 0xA8, uint16_t cid = kCid) {
    auto c = Cmd(op, cid);
    c[3] = uint8_t(type >> 8);
    c[4] = uint8_t(type);
    c[7] = uint8_t(len >> 24);
    c[8] = uint8_t(len >> 16);
    c[9] = uint8_t(len >> 8);
    c[10] = uint8_t(len);
    return c;
}

class Host {
public:
    explicit Host(const std::string& path, uint32_t timeoutSec = 5) : dev_(platform::usb::OpenDevice(path)) {
        if (dev_) dev_->SetTimeouts(timeoutSec, timeoutSec, timeoutSec);
    }
    bool Open() const { return dev_ != nullptr; }
    platform::usb::Device& Dev() { return *dev_; }

    // One transaction; `inLen` bytes in, or `out` sent. Requests sense after a check condition
    // unless the command is REQUEST SENSE itself or `autoSense` is false.
    Transaction Run(const std::array<uint8_t, 12>& cmd, uint32_t inLen, const std::vector<uint8_t>& out = {},
                    bool autoSense = true) {
        Transaction t;
        uint8_t c[12];
        std::memcpy(c, cmd.data(), 12);
        size_t n = 0;
        t.command = dev_->Control({0x40, 4, 0, 0, 12}, c, &n);
        if (t.command != Result::Ok) return t;
        if (inLen) {
            t.in.resize(inLen);
            size_t total = 0;
            while (total < inLen) {
                size_t got = 0;
                t.data = dev_->BulkRead(t.in.data() + total, inLen - total, &got);
                total += got;
                // A transfer ends on a short packet, as on the wire.
                if (t.data != Result::Ok || got < inLen - (total - got)) break;
            }
            t.in.resize(total);
            if (t.data != Result::Ok) return t;
        }
        if (!out.empty()) {
            t.data = dev_->BulkWrite(out.data(), out.size(), &t.written);
            if (t.data != Result::Ok) return t;
        }
        t.status = dev_->BulkRead(t.statusBytes.data(), 3, &t.statusGot);
        if (t.CheckCondition() && autoSense && cmd[0] != 0xE3) {
            auto s = Cmd(0xE3, uint16_t(cmd[1] << 8 | cmd[2]));
            s[10] = 44;
            Transaction st = Run(s, 44);
            if (st.in.size() == 44) {
                std::memcpy(t.sense.data(), st.in.data(), 44);
                t.sensed = true;
            }
        }
        return t;
    }

private:
    std::unique_ptr<platform::usb::Device> dev_;
};
}  // namespace simtest
