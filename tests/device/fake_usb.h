// Scripted USB device for transport tests: every transfer the driver makes is logged, and
// the answers on bulk-in, control-in and the interrupt pipe come from queues the test fills.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb.h"

namespace fake {
using platform::usb::ControlSetup;
using platform::usb::Result;
using Bytes = std::vector<uint8_t>;

struct Reply {
    Result result = Result::Ok;
    Bytes bytes;
};

struct Op {
    enum Kind { ControlOut, ControlIn, BulkRead, BulkWrite, Timeouts, IntStart, IntPoll, IntCancel } kind;
    ControlSetup setup{};
    Bytes bytes;          // control-out / bulk-write payload, or bytes delivered by a read
    size_t asked = 0;     // length asked by a read
    uint32_t t[3] = {0, 0, 0};
};

class Scanner {
public:
    Scanner(std::string path, uint16_t vid, uint16_t pid, uint16_t bcd);

    // Identity.
    std::string path, driverKey;
    uint16_t vid, pid, bcd;
    std::map<uint8_t, std::string> strings;   // index -> text (ASCII)
    uint8_t iManufacturer = 1, iProduct = 2, iSerial = 3;
    bool stringsFail = false;
    uint32_t linkSpeed = 480;
    bool listed = true;   // shows in the enumeration
    bool gone = false;    // opens fail and every transfer answers Gone

    // Scripting.
    void QueueIn(const Bytes& b);
    void QueueResult(Result r);
    void QueueStatus(uint16_t cid, uint8_t code);
    // 44 sense bytes then a good status.
    void QueueSense(uint16_t cid, uint8_t response, uint8_t key, uint16_t ascAscq, uint32_t info = 0,
                    uint32_t width = 0, uint32_t height = 0);
    // A typed block whose first two bytes are the control ID, then good status.
    void QueueBlock(uint16_t cid, size_t len, uint8_t fill = 0x5A);
    void QueueControlIn(const Reply& r);
    void QueueWriteResult(Result r, size_t shortBy = 0);
    void QueueInterrupt(const Reply& r);
    Result emptyRead = Result::Timeout;

    // Inspection.
    std::vector<Op> Log();
    void ClearLog();
    std::vector<Bytes> Commands();   // 12-byte command payloads in order
    size_t PendingIn();
    bool InterruptPending();

    // Device side of the handle.
    Result Control(const ControlSetup& s, uint8_t* data, size_t* transferred);
    Result BulkRead(void* buf, size_t len, size_t* got);
    Result BulkWrite(const void* buf, size_t len, size_t* put);
    void SetTimeouts(uint32_t r, uint32_t w, uint32_t e);
    Result StartInterrupt(size_t len);
    Result PollInterrupt(uint8_t* out, size_t cap, size_t* got);
    void CancelInterrupt();
    Result Descriptor(uint8_t out[18]);
    Result StringDesc(uint8_t index, uint8_t* buf, size_t cap, size_t* got);

private:
    std::mutex m_;
    std::deque<Reply> bulkIn_, controlIn_, interrupt_;
    std::deque<std::pair<Result, size_t>> writes_;
    std::vector<Op> log_;
    bool intPending_ = false;
};

class Backend : public platform::usb::Backend {
public:
    std::shared_ptr<Scanner> Add(const std::string& path, uint16_t vid = 0x1D6B, uint16_t pid = 0x0640,
                                 uint16_t bcd = 0x0100);
    void Enumerate(std::vector<platform::usb::InterfaceInfo>* out) override;
    std::unique_ptr<platform::usb::Device> Open(const std::string& path) override;
    int enumerations = 0;
    std::vector<std::shared_ptr<Scanner>> scanners;
};

std::string UsbPath(const std::string& instance);
}  // namespace fake
