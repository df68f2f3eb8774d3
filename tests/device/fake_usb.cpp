/*
 * A scripted USB device for driver transport tests. Backend::Enumerate lists scanners by path, and
 * Backend::Open returns a Handle that forwards every platform call to the shared Scanner, so the
 * test's own pointer sees everything the driver did. Scanner guards its queues and its log with
 * one mutex. It answers bulk-in, control-in, write and interrupt calls from queues the test fills,
 * and falls back to a default when a queue is empty. While gone is set, opens fail and transfers,
 * descriptor and string reads answer Gone. Clearing gone brings the device back.
 */
#include "fake_usb.h"

#include <algorithm>
#include <cstring>

namespace fake {
namespace {
// Holds the Scanner by shared_ptr, so the Scanner lives as long as any open handle.
class Handle : public platform::usb::Device {
public:
    explicit Handle(std::shared_ptr<Scanner> s) : s_(std::move(s)) {}
    Result GetDeviceDescriptor(uint8_t out[18]) override { return s_->Descriptor(out); }
    // The language id is ignored: every index answers with the same text.
    Result GetStringDescriptor(uint8_t index, uint16_t, uint8_t* buf, size_t cap, size_t* got) override {
        return s_->StringDesc(index, buf, cap, got);
    }
    void SetTimeouts(uint32_t r, uint32_t w, uint32_t e) override { s_->SetTimeouts(r, w, e); }
    Result Control(const ControlSetup& setup, uint8_t* data, size_t* transferred) override {
        return s_->Control(setup, data, transferred);
    }
    Result BulkRead(void* buf, size_t len, size_t* got) override { return s_->BulkRead(buf, len, got); }
    Result BulkWrite(const void* buf, size_t len, size_t* put) override { return s_->BulkWrite(buf, len, put); }
    Result StartInterruptRead(size_t len) override { return s_->StartInterrupt(len); }
    Result PollInterruptRead(uint8_t* out, size_t cap, size_t* got) override {
        return s_->PollInterrupt(out, cap, got);
    }
    void CancelInterruptRead() override { s_->CancelInterrupt(); }
    uint32_t LinkSpeedMbps() override { return s_->linkSpeed; }

private:
    std::shared_ptr<Scanner> s_;
};

// Stores v big-endian; for example, 0x01020304 becomes 01 02 03 04.
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
}  // namespace

// Vendor and product in the path are fixed to Backend::Add's defaults, so only the instance part
// tells paths apart.
std::string UsbPath(const std::string& instance) {
    return "\\\\?\\usb#vid_1d6b&pid_0640#" + instance + "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

// Strings 1 to 3 match the default indices iManufacturer 1, iProduct 2 and iSerial 3.
Scanner::Scanner(std::string p, uint16_t v, uint16_t pr, uint16_t b) : path(std::move(p)), vid(v), pid(pr), bcd(b) {
    strings[1] = "Halvorn";
    strings[2] = "Model 640";
    strings[3] = "SN0001";
}

void Scanner::QueueIn(const Bytes& b) {
    std::lock_guard<std::mutex> g(m_);
    bulkIn_.push_back({Result::Ok, b});
}
// BulkRead returns this result once, with no bytes.
void Scanner::QueueResult(Result r) {
    std::lock_guard<std::mutex> g(m_);
    bulkIn_.push_back({r, {}});
}
// Three bytes: the control ID big-endian, then the code. For example, cid 0x1234 with code 0 gives
// 12 34 00.
void Scanner::QueueStatus(uint16_t cid, uint8_t code) { QueueIn({uint8_t(cid >> 8), uint8_t(cid), code}); }
// Control ID at bytes 0–1, response at 4, key at 5, ascAscq big-endian at 7–8, info at 9–12, width
// at 19–22 and height at 23–26. The status is a separate reply, and BulkRead never reads across
// replies, so a 64-byte read gets only the 44 sense bytes.
void Scanner::QueueSense(uint16_t cid, uint8_t response, uint8_t key, uint16_t asc, uint32_t info, uint32_t width,
                         uint32_t height) {
    Bytes s(44, 0);
    s[0] = uint8_t(cid >> 8);
    s[1] = uint8_t(cid);
    s[4] = response;
    s[5] = key;
    s[7] = uint8_t(asc >> 8);
    s[8] = uint8_t(asc);
    PutBe32(&s[9], info);
    PutBe32(&s[19], width);
    PutBe32(&s[23], height);
    QueueIn(s);
    QueueStatus(cid, 0);
}
void Scanner::QueueBlock(uint16_t cid, size_t len, uint8_t fill) {
    Bytes b(len, fill);
    // A block shorter than 2 bytes gets no control ID.
    if (len >= 2) { b[0] = uint8_t(cid >> 8); b[1] = uint8_t(cid); }
    QueueIn(b);
    QueueStatus(cid, 0);
}
void Scanner::QueueControlIn(const Reply& r) {
    std::lock_guard<std::mutex> g(m_);
    controlIn_.push_back(r);
}
void Scanner::QueueWriteResult(Result r, size_t shortBy) {
    std::lock_guard<std::mutex> g(m_);
    writes_.push_back({r, shortBy});
}
void Scanner::QueueInterrupt(const Reply& r) {
    std::lock_guard<std::mutex> g(m_);
    interrupt_.push_back(r);
}

std::vector<Op> Scanner::Log() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
}
void Scanner::ClearLog() {
    std::lock_guard<std::mutex> g(m_);
    log_.clear();
}
// Takes a copy through Log(), so the mutex is not held while filtering. Only control-out with
// request 4 and exactly 12 bytes counts as a command.
std::vector<Bytes> Scanner::Commands() {
    std::vector<Bytes> out;
    for (const Op& op : Log())
        if (op.kind == Op::ControlOut && op.setup.request == 4 && op.bytes.size() == 12) out.push_back(op.bytes);
    return out;
}
size_t Scanner::PendingIn() {
    std::lock_guard<std::mutex> g(m_);
    return bulkIn_.size();
}
bool Scanner::InterruptPending() {
    std::lock_guard<std::mutex> g(m_);
    return intPending_;
}

Result Scanner::Control(const ControlSetup& s, uint8_t* data, size_t* transferred) {
    std::lock_guard<std::mutex> g(m_);
    *transferred = 0;
    Op op;
    op.setup = s;
    // Bit 7 of requestType marks a device-to-host request. It is logged before the gone check, so
    // failed requests still show in the log.
    if (s.requestType & 0x80) {
        op.kind = Op::ControlIn;
        log_.push_back(op);
        if (gone) return Result::Gone;
        if (!controlIn_.empty()) {
            Reply r = controlIn_.front();
            controlIn_.pop_front();
            if (r.result != Result::Ok) return r.result;
            // A queued reply is cut to the length in the setup.
            size_t n = std::min<size_t>(r.bytes.size(), s.length);
            if (n) std::memcpy(data, r.bytes.data(), n);
            *transferred = n;
            return Result::Ok;
        }
        // With no reply queued, only request 12 succeeds; any other request answers Error.
        if (s.request == 12) {   // device test: alive
            data[0] = 1;
            *transferred = 1;
            return Result::Ok;
        }
        return Result::Error;
    }
    op.kind = Op::ControlOut;
    // Copies setup.length bytes of payload, and the whole length is always reported as sent.
    op.bytes.assign(data, data + s.length);
    log_.push_back(op);
    if (gone) return Result::Gone;
    *transferred = s.length;
    return Result::Ok;
}

// A queued reply may be drained over several reads. For example, a 44-byte reply read 16 bytes at
// a time gives 16, 16 and 12, and is popped only once empty. The log keeps at most the first 64
// bytes delivered. An empty queue answers emptyRead, which is Timeout unless the test changes it.
Result Scanner::BulkRead(void* buf, size_t len, size_t* got) {
    std::lock_guard<std::mutex> g(m_);
    *got = 0;
    Op op;
    op.kind = Op::BulkRead;
    op.asked = len;
    if (gone) {
        log_.push_back(op);
        return Result::Gone;
    }
    if (bulkIn_.empty()) {
        log_.push_back(op);
        return emptyRead;
    }
    Reply& r = bulkIn_.front();
    // A failing reply is used up by one read and delivers nothing.
    if (r.result != Result::Ok) {
        Result res = r.result;
        bulkIn_.pop_front();
        log_.push_back(op);
        return res;
    }
    size_t n = std::min(len, r.bytes.size());
    if (n) std::memcpy(buf, r.bytes.data(), n);
    op.bytes.assign(r.bytes.begin(), r.bytes.begin() + std::min<size_t>(n, 64));
    r.bytes.erase(r.bytes.begin(), r.bytes.begin() + n);
    if (r.bytes.empty()) bulkIn_.pop_front();
    *got = n;
    log_.push_back(op);
    return Result::Ok;
}

Result Scanner::BulkWrite(const void* buf, size_t len, size_t* put) {
    std::lock_guard<std::mutex> g(m_);
    Op op;
    op.kind = Op::BulkWrite;
    // The payload is logged before the gone check.
    op.bytes.assign(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
    log_.push_back(op);
    *put = 0;
    if (gone) return Result::Gone;
    if (!writes_.empty()) {
        auto w = writes_.front();
        writes_.pop_front();
        if (w.first != Result::Ok) return w.first;
        *put = len - std::min(len, w.second);
        return Result::Ok;
    }
    *put = len;
    return Result::Ok;
}

void Scanner::SetTimeouts(uint32_t r, uint32_t w, uint32_t e) {
    std::lock_guard<std::mutex> g(m_);
    Op op;
    op.kind = Op::Timeouts;
    op.t[0] = r; op.t[1] = w; op.t[2] = e;
    log_.push_back(op);
}

// Unless gone, this returns Pending and arms the pipe. PollInterrupt answers Error until it is
// armed and Pending until a reply is queued, then disarms. So each report needs a new start, and
// CancelInterrupt also disarms.
Result Scanner::StartInterrupt(size_t len) {
    std::lock_guard<std::mutex> g(m_);
    Op op;
    op.kind = Op::IntStart;
    op.asked = len;
    log_.push_back(op);
    if (gone) return Result::Gone;
    intPending_ = true;
    return Result::Pending;
}

Result Scanner::PollInterrupt(uint8_t* out, size_t cap, size_t* got) {
    std::lock_guard<std::mutex> g(m_);
    *got = 0;
    Op op;
    op.kind = Op::IntPoll;
    log_.push_back(op);
    if (gone) return Result::Gone;
    if (!intPending_) return Result::Error;
    if (interrupt_.empty()) return Result::Pending;
    Reply r = interrupt_.front();
    interrupt_.pop_front();
    intPending_ = false;
    if (r.result != Result::Ok) return r.result;
    size_t n = std::min(cap, r.bytes.size());
    if (n) std::memcpy(out, r.bytes.data(), n);
    *got = n;
    return Result::Ok;
}

void Scanner::CancelInterrupt() {
    std::lock_guard<std::mutex> g(m_);
    Op op;
    op.kind = Op::IntCancel;
    log_.push_back(op);
    intPending_ = false;
}

// An 18-byte device descriptor with length 18 and type 1. Ids are little-endian at 8–13, so vid
// 0x1D6B gives d[8] = 0x6B and d[9] = 0x1D. String indices are at 14–16.
Result Scanner::Descriptor(uint8_t d[18]) {
    std::lock_guard<std::mutex> g(m_);
    if (gone) return Result::Gone;
    std::memset(d, 0, 18);
    d[0] = 18;
    d[1] = 1;
    d[8] = uint8_t(vid); d[9] = uint8_t(vid >> 8);
    d[10] = uint8_t(pid); d[11] = uint8_t(pid >> 8);
    d[12] = uint8_t(bcd); d[13] = uint8_t(bcd >> 8);
    d[14] = iManufacturer; d[15] = iProduct; d[16] = iSerial;
    return Result::Ok;
}

// Each ASCII character becomes the low byte of a UTF-16LE unit with a high byte of 0. A missing
// index or stringsFail answers Stall. Only cap bytes are copied, while bLength still states the
// full length.
Result Scanner::StringDesc(uint8_t index, uint8_t* buf, size_t cap, size_t* got) {
    std::lock_guard<std::mutex> g(m_);
    *got = 0;
    if (gone) return Result::Gone;
    if (stringsFail) return Result::Stall;
    auto it = strings.find(index);
    if (it == strings.end()) return Result::Stall;
    size_t len = std::min<size_t>(2 + 2 * it->second.size(), 255);
    // Rounds down to even, so 255 becomes 254: at most 126 characters, and longer text is cut.
    len &= ~size_t(1);
    Bytes d(len, 0);
    d[0] = uint8_t(len);
    d[1] = 3;
    // The loop condition keeps both bytes of each unit inside len.
    for (size_t i = 0; 2 + 2 * i + 1 < len; ++i) d[2 + 2 * i] = uint8_t(it->second[i]);
    size_t n = std::min(cap, len);
    std::memcpy(buf, d.data(), n);
    *got = n;
    return Result::Ok;
}

std::shared_ptr<Scanner> Backend::Add(const std::string& path, uint16_t vid, uint16_t pid, uint16_t bcd) {
    auto s = std::make_shared<Scanner>(path, vid, pid, bcd);
    scanners.push_back(s);
    return s;
}

// Every call is counted, even one that lists nothing. Scanners appear in the order they were
// added, skipping unlisted and gone ones.
void Backend::Enumerate(std::vector<platform::usb::InterfaceInfo>* out) {
    ++enumerations;
    for (auto& s : scanners) {
        if (!s->listed || s->gone) continue;
        platform::usb::InterfaceInfo info;
        info.path = s->path;
        info.driverKey = s->driverKey;
        out->push_back(info);
    }
}

// The first scanner with this path that is not gone wins. nullptr if none matches.
std::unique_ptr<platform::usb::Device> Backend::Open(const std::string& path) {
    for (auto& s : scanners)
        if (s->path == path && !s->gone) return std::make_unique<Handle>(s);
    return nullptr;
}
}  // namespace fake
