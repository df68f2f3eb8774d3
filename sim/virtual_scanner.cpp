/*
 * Emulates a scanner on the USB side. A 12-byte command arrives as a vendor control request, and
 * Dispatch turns it into a Reply. Queue then lays the reply out as bulk-in segments: data, then a
 * 3-byte status of control ID and status byte, which BulkIn hands out in order. A command that
 * needs host data opens an OutPhase instead; BulkOut gathers those bytes and FinishOut handles
 * them before the status is queued. Injected faults are matched per command and can stall, hang,
 * shorten, unplug or alter sense at the command, data or status phase. One mutex guards all state,
 * Hang waits on the condition variable, and a bounded capture log records traffic for tests.
 */
#include "sim/virtual_scanner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim/big_endian.h"
#include "sim/colour_setup_source.h"
#include "sim/inquiry_block.h"
#include "sim/sim_ids.h"

namespace sim {
namespace {
// 64 << 20 is 67,108,864 bytes; a READ or SEND asking for more gets an invalid-field check
// condition in Dispatch.
constexpr uint32_t kMaxTransfer = 64u << 20;     // larger data phases are refused
// Hang caps each wait at this many seconds and also uses it as the wait when the host set time-out
// 0.
constexpr uint32_t kMaxHangSeconds = 120;        // a hang without a host time-out still ends
// An inquiry answer draws on at most this many bytes of the inquiry block, however long the block
// is.
constexpr uint32_t kMaxInquiryRead = 512;
// The capture log's budget in entries and in bytes: older entries give way, so a scanner
// used for thousands of jobs in one process does not grow with them.
constexpr size_t kMaxCapture = 1u << 16;
// 1 << 20 is 1,048,576 bytes, counted as CaptureCost sums.
constexpr size_t kMaxCaptureBytes = 1u << 20;

// The cost counts the byte buffer's capacity rather than its size, so storage that is reserved but
// unused also uses up the budget.
size_t CaptureCost(const CaptureEntry& e) { return sizeof e + e.bytes.capacity(); }

// The control ID sits big-endian in command bytes 1-2.
uint16_t ControlIdOf(const std::array<uint8_t, 12>& c) { return Be16(&c[1]); }
uint16_t DataTypeOf(const std::array<uint8_t, 12>& c) {
    // Only READ and SEND carry a data type, in bytes 3-4; every other opcode yields 0, the same
    // value READ uses for image data.
    return (c[0] == kOpRead || c[0] == kOpSend) ? Be16(&c[3]) : 0;
}

// Block sizes by data type (0: any length). READ blocks of these types carry the
// control ID in bytes 0-1, except the head-less ones.
struct BlockRule {
    uint16_t type;
    uint32_t size;
};
// Searched in order by FindRule, so only the first row of a type counts.
const BlockRule kReadBlocks[] = {
    {0x43, 36}, {0x60, 36}, {0x61, 0}, {0x62, 0}, {0x69, 0}, {0x6D, 8}, {0x6F, 8}, {0x8B, 132},
    {0x99, 36}, {0x9A, 0}, {0x9B, 0}, {0x9D, 7}, {0xD5, 32}, {0xE0, 20}, {0xE1, 265}, {0xE2, 0},
    {0xF0, 0}, {0xA0, 5}, {0xA7, 0}, {0xA8, 0}, {0xB2, 7}, {0xD4, 0}, {0x200, 71}, {0x201, 74}, {0x20B, 0},
};
const BlockRule kSendBlocks[] = {
    {0x00, 0}, {0x60, 8}, {0x81, 0}, {0x82, 0}, {0x83, 20}, {0x85, 0}, {0x8B, 132}, {0x8C, 0}, {0x8E, 0},
    {0x9C, 0}, {0x93, 20}, {0x95, 10}, {0x96, 10}, {0x98, 68}, {0x99, 7}, {0x9A, 36}, {0x9D, 4}, {0xD5, 6},
    {0xE0, 20}, {0xE1, 6}, {0xE2, 265}, {0xF0, 0}, {0xA0, 5}, {0xB2, 9}, {0xD4, 0}, {0x20B, 0}, {0x20C, 8},
    {0x20D, 8},
};

// Types 0x100-0x10B pass in both directions at any length. On the send side, 0x202-0x207 and
// 0xE3-0xE9 pass too, all before the table is searched. Example: SEND of type 0x105 with 40 bytes
// gets size 0 and is accepted, while READ of type 0xE5 is not in kReadBlocks and fails.
bool FindRule(const BlockRule* rules, size_t n, uint16_t type, uint32_t* size) {
    if ((type >= 0x100 && type <= 0x10B) || (type >= 0x202 && type <= 0x207 && rules == kSendBlocks) ||
        (type >= 0xE3 && type <= 0xE9 && rules == kSendBlocks)) {
        *size = 0;
        return true;
    }
    for (size_t i = 0; i < n; ++i)
        if (rules[i].type == type) {
            *size = rules[i].size;
            return true;
        }
    return false;
}

}  // namespace

// Without a page source, the scanner generates config.sheets sheets of config.sheetLines lines.
// Either way the source is wrapped in a ColourSetupSource that is given a pointer to
// services_.colour.
VirtualScanner::VirtualScanner(const ScannerConfig& config, uint32_t index, std::unique_ptr<PageSource> source)
    : config_(config),
      index_(index),
      inquiry_(BuildInquiry(config.inquiry)),
      feeder_(std::unique_ptr<ColourSetupSource>(new ColourSetupSource(
                  source ? std::move(source)
                         : std::unique_ptr<PageSource>(new GeneratedPageSource(config.sheets, config.sheetLines)),
                  &services_.colour)),
              &encoder_, config.encodeAhead),
      nvm_(config.nvmVersion, config.serial) {
    // Each configured fault starts with both of its counters at zero.
    for (const Fault& f : config.faults) faults_.push_back(ActiveFault{f, 0, 0});
    // The descriptor IDs start as the configured ones; SetDescriptorIds can change them later
    // without touching Path or enumeration, which read config_.
    descVendorId_ = config.vendorId;
    descProductId_ = config.productId;
    imprinter_.present = config_.imprinterPresent;
    imprinter_.headPresent = config_.imprinterHead;
}

VirtualScanner::~VirtualScanner() = default;

std::string VirtualScanner::Serial() const {
    std::lock_guard<std::mutex> g(mu_);
    return config_.serial;
}

std::string VirtualScanner::InstanceText() const {
    std::lock_guard<std::mutex> g(mu_);
    // Plain USB uses the serial, or "port" plus the one-based index when there is no serial (index
    // 0 gives port1). Otherwise the serial gets the suffix _vs, even when it is empty.
    if (config_.plainUsb) return config_.serial.empty() ? "port" + std::to_string(index_ + 1) : config_.serial;
    return config_.serial + "_vs";
}

std::string VirtualScanner::Path() const {
    char head[64];
    uint16_t vid, pid;
    {
        // The IDs are copied under a scope that ends before InstanceText, which locks mu_ itself;
        // holding a std::mutex across that call would deadlock.
        std::lock_guard<std::mutex> g(mu_);
        vid = config_.vendorId;
        pid = config_.productId;
    }
    std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#", vid, pid);
    return std::string(head) + InstanceText() + "#" + kImagingClassGuid;
}

std::string VirtualScanner::DriverKey() const {
    char key[16];
    // The index becomes four decimal digits after a backslash, so index 3 gives the GUID followed
    // by \0003.
    std::snprintf(key, sizeof key, "\\%04u", index_);
    return std::string(kImagingClassGuid) + key;
}

bool VirtualScanner::Present() const {
    std::lock_guard<std::mutex> g(mu_);
    return present_;
}

// ---- USB side ------------------------------------------------------------------------

Transfer VirtualScanner::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                 uint8_t* data, uint16_t length, size_t* transferred, uint32_t timeoutSec) {
    // The lock is a movable lock object because Command can hand it to Hang, which releases mu_
    // while it waits on cv_.
    Lock lock(mu_);
    *transferred = 0;
    if (!present_) return Transfer::Gone;
    if (length > 0 && !data) return Transfer::Error;
    // A vendor OUT request 4 with value and index 0 and exactly 12 bytes carries a command block.
    // The command path logs its own entries, so it returns before the generic Control capture; any
    // other shape falls through.
    if (requestType == 0x40 && request == 4 && value == 0 && index == 0 && length == 12) {
        const Transfer t = Command(lock, data, timeoutSec);
        if (t == Transfer::Ok) *transferred = 12;
        return t;
    }
    CaptureEntry e;
    e.kind = CaptureEntry::Kind::Control;
    e.requestType = requestType;
    e.request = request;
    e.value = value;
    e.index = index;
    e.length = length;
    // Only host-to-device payloads are logged; IN requests log an empty byte list.
    if (!(requestType & 0x80) && data) e.bytes.assign(data, data + length);
    Log(e);
    if (requestType == 0xC0 && request == 4 && value == 0 && length == 3) {
        // Busy check: the owner's control ID and the unit state (2 busy). A scanner with
        // a check condition pending never answers busy, so the host can fetch the sense.
        Fault f;
        // While sense is pending TakeBusyFault is not called at all, so a busy fault's skip and
        // times counts advance only on checks made without pending sense.
        const bool busy = !senseValid_ && TakeBusyFault(&f);
        // The owner is the fault's id when it has one (id >= 0); otherwise the request's index is
        // echoed back.
        const uint16_t owner = busy && f.id >= 0 ? uint16_t(f.id) : index;
        data[0] = uint8_t(owner >> 8);
        data[1] = uint8_t(owner);
        data[2] = busy ? 2 : 0;
        *transferred = 3;
        return Transfer::Ok;
    }
    if (requestType == 0xC0 && request == 12 && value == 0x8E && length == 1) {
        data[0] = 0;  // device test: alive
        *transferred = 1;
        return Transfer::Ok;
    }
    return Transfer::Stall;  // raw or unknown requests are a protocol error
}

Transfer VirtualScanner::Hang(Lock& lock, uint32_t timeoutSec) {
    // The wake generation is taken before waiting, and WakeLocked bumps it, so only wakes that
    // come after this point end the wait. A time-out of 0 waits the full kMaxHangSeconds, and 300
    // is cut to 120.
    const uint64_t gen = wakeGeneration_;
    const uint32_t secs = timeoutSec == 0 ? kMaxHangSeconds : std::min(timeoutSec, kMaxHangSeconds);
    cv_.wait_for(lock, std::chrono::seconds(secs), [&] { return !present_ || wakeGeneration_ != gen; });
    // A time-out or a wake reports Timeout; an unplug during the wait reports Gone.
    return present_ ? Transfer::Timeout : Transfer::Gone;
}

Transfer VirtualScanner::BulkIn(uint8_t* buf, size_t len, size_t* got, uint32_t timeoutSec) {
    Lock lock(mu_);
    *got = 0;
    if (!present_) return Transfer::Gone;
    if (bulkIn_.empty()) return Hang(lock, timeoutSec);  // nothing to send: the host waits
    Segment& s = bulkIn_.front();
    switch (s.type) {
    case Segment::Type::Stall:
        // A stall segment is used once; the next read sees whatever follows it.
        bulkIn_.pop_front();
        return Transfer::Stall;
    case Segment::Type::Hang:
        // A hang segment stays at the front, so each later read hangs again until ClearFaults
        // turns it into a stall.
        return Hang(lock, timeoutSec);
    case Segment::Type::Gone:
        // Gone drops everything queued, marks the scanner absent and wakes other waiters.
        bulkIn_.clear();
        present_ = false;
        cv_.notify_all();
        return Transfer::Gone;
    case Segment::Type::Data:
        break;
    }
    // A data block is handed out over as many reads as the host needs, with s.pos recording
    // progress. Example: a 10,000-byte block read 4096 bytes at a time yields 4096, 4096 and 1808.
    const size_t n = std::min(len, s.bytes.size() - s.pos);
    if (n) std::memcpy(buf, s.bytes.data() + s.pos, n);
    s.pos += n;
    *got = n;
    if (s.pos >= s.bytes.size()) {
        // The largest block sent so far is kept as the storage of the next image READ.
        if (s.bytes.capacity() > spareIn_.capacity()) spareIn_ = std::move(s.bytes);
        bulkIn_.pop_front();
    }
    return Transfer::Ok;
}

Transfer VirtualScanner::BulkOut(const uint8_t* buf, size_t len, size_t* put, uint32_t timeoutSec) {
    Lock lock(mu_);
    *put = 0;
    if (!present_) return Transfer::Gone;
    if (!out_.active) return Transfer::Stall;  // no data phase expected
    // A hanging data phase hangs every write until ClearFaults turns it into a stall.
    if (out_.fault == OutPhase::Fault::Hang) return Hang(lock, timeoutSec);
    // A stalled data phase ends the command. The phase is cleared and a hardware-error check
    // condition is queued as the status, for the host to read from bulk-in after the stall.
    if (out_.fault == OutPhase::Fault::Stall) {
        const auto cmd = out_.cmd;
        out_ = OutPhase{};
        Reply r;
        r.Check(kKeyHardware, kAscHardware);
        Queue(cmd, r, nullptr);
        return Transfer::Stall;
    }
    // For Gone and Short faults only acceptLimit bytes are taken, and room is what remains below
    // the limit, clamped at 0. Example: length 1000, acceptLimit 500 and 300 bytes already held,
    // so a 400-byte write puts 200.
    const bool limited = out_.fault == OutPhase::Fault::Gone || out_.fault == OutPhase::Fault::Short;
    const uint32_t limit = limited ? out_.acceptLimit : out_.length;
    const size_t room = limit - std::min<size_t>(limit, out_.buf.size());
    const size_t n = std::min(len, room);
    out_.buf.insert(out_.buf.end(), buf, buf + n);
    *put = n;
    // The fault fires only when a write runs past the limit. A write that lands exactly on it
    // returns Ok, and the next write triggers the fault.
    if (limited && out_.buf.size() >= out_.acceptLimit && n < len) {
        const bool gone = out_.fault == OutPhase::Fault::Gone;
        // No status is queued, so a following bulk-in read waits as it would on an empty queue.
        out_ = OutPhase{};
        if (gone) {
            present_ = false;
            cv_.notify_all();
            return Transfer::Gone;
        }
        return Transfer::Stall;  // short: the scanner takes no more
    }
    // With part of the data still missing, the phase stays open for further writes.
    if (out_.buf.size() < out_.length) return Transfer::Ok;
    const auto cmd = out_.cmd;
    // These are copied out because out_ is reset before FinishOut and Queue run.
    std::vector<uint8_t> block = std::move(out_.buf);
    const bool haveStatusFault = out_.haveStatusFault;
    const Fault statusFault = out_.statusFault;
    const bool refuse = out_.refuse;
    const SenseData refusal = out_.refusal;
    out_ = OutPhase{};
    LogForCommand(CaptureEntry::Kind::DataOut, cmd, block);
    Reply r;
    // A SEND refused in Dispatch, for an unknown type or a wrong size, still takes its data and
    // then answers with the sense Dispatch prepared.
    if (refuse) {
        r.status = 2;
        r.sense = refusal;
    } else {
        r = FinishOut(cmd, block);
    }
    // A fault kept from the command for the status phase is applied only now, after the data.
    Queue(cmd, r, haveStatusFault ? &statusFault : nullptr);
    return Transfer::Ok;
}

Transfer VirtualScanner::InterruptIn(uint8_t* buf, size_t cap, size_t* got) {
    std::lock_guard<std::mutex> g(mu_);
    *got = 0;
    if (!present_) return Transfer::Gone;
    // With no button press queued the read stays pending, and the platform layer polls again.
    if (buttons_.empty()) return Transfer::Pending;
    // Each button state is 8 bytes; a smaller buffer gets the first cap bytes, and the state is
    // popped either way.
    const size_t n = std::min<size_t>(cap, 8);
    if (n) std::memcpy(buf, buttons_.front().data(), n);
    buttons_.pop_front();
    *got = n;
    return Transfer::Ok;
}

void VirtualScanner::NoteTimeouts(uint32_t readSec, uint32_t writeSec, uint32_t eventSec) {
    std::lock_guard<std::mutex> g(mu_);
    CaptureEntry e;
    e.kind = CaptureEntry::Kind::Timeouts;
    e.timeouts[0] = readSec;
    e.timeouts[1] = writeSec;
    e.timeouts[2] = eventSec;
    Log(e);
}

void VirtualScanner::DeviceDescriptor(uint8_t d[18]) const {
    std::lock_guard<std::mutex> g(mu_);
    // A standard 18-byte USB device descriptor: USB 2.00, class 0, max packet 64, and IDs and
    // bcdDevice in little-endian. Strings 1 and 2 are vendor and product, string 3 is the serial
    // only when one is set, and there is one configuration.
    const uint8_t desc[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64,
                              uint8_t(descVendorId_), uint8_t(descVendorId_ >> 8),
                              uint8_t(descProductId_), uint8_t(descProductId_ >> 8),
                              uint8_t(config_.bcdDevice), uint8_t(config_.bcdDevice >> 8),
                              1, 2, uint8_t(config_.serial.empty() ? 0 : 3), 1};
    std::memcpy(d, desc, 18);
}

// Index 0 gives the language list; indexes 1-3 give text with each char widened to a 16-bit unit
// whose high byte is zero. Index 3 fails when the serial is empty, matching the descriptor's
// serial index of 0.
bool VirtualScanner::StringDescriptor(uint8_t index, std::vector<uint8_t>* out) const {
    std::lock_guard<std::mutex> g(mu_);
    std::string text;
    switch (index) {
    case 0:
        *out = {4, 3, 0x09, 0x04};  // languages: English (US)
        return true;
    case 1: text = kVendorText; break;
    case 2: text = kProductText; break;
    case 3:
        if (config_.serial.empty()) return false;
        text = config_.serial;
        break;
    default: return false;
    }
    out->assign(2, 0);
    for (char c : text) {
        out->push_back(uint8_t(c));
        out->push_back(0);
    }
    (*out)[0] = uint8_t(out->size());
    (*out)[1] = 3;
    return true;
}

// ---- Commands --------------------------------------------------------------------------

Transfer VirtualScanner::Command(Lock& lock, const uint8_t* bytes, uint32_t timeoutSec) {
    // The 12 bytes are copied first, because every later step reads cmd rather than the caller's
    // buffer.
    std::array<uint8_t, 12> cmd;
    std::memcpy(cmd.data(), bytes, 12);
    // A new command drops whatever the host left unread of the last one.
    bulkIn_.clear();
    // Any half-finished data phase of the previous command is dropped as well.
    out_ = OutPhase{};
    lastControlId_ = ControlIdOf(cmd);
    LogForCommand(CaptureEntry::Kind::Command, cmd, {cmd.begin(), cmd.end()});

    Fault f;
    // Only READ and SEND are matched by data type; other opcodes pass -1, which matches only
    // faults that name no data type.
    const bool haveFault = TakeFault(cmd[0], cmd[0] == kOpRead || cmd[0] == kOpSend ? DataTypeOf(cmd) : -1, &f);
    // Command-phase faults act before the command runs: Gone unplugs, Stall stalls the control
    // transfer and Timeout hangs it. Other kinds at this phase go on to be applied like
    // default-phase ones.
    if (haveFault && f.phase == FaultPhase::Command) {
        switch (f.kind) {
        case FaultKind::Gone:
            present_ = false;
            cv_.notify_all();
            return Transfer::Gone;
        case FaultKind::Stall:
            return Transfer::Stall;
        case FaultKind::Timeout:
            return Hang(lock, timeoutSec);
        default:
            break;
        }
    }
    // A Gone fault with no phase also drops the device before dispatch, so the command has no
    // effect.
    if (haveFault && f.kind == FaultKind::Gone && f.phase == FaultPhase::Default) {
        present_ = false;
        cv_.notify_all();
        return Transfer::Gone;
    }
    // A READ this fault fails picks no next sheet (see SheetFeeder::Read).
    readFails_ = haveFault && cmd[0] == kOpRead && FailsTransfer(f.kind);
    Reply r = Dispatch(cmd);
    // readFails_ is set only around Dispatch, so no later call sees a stale value.
    readFails_ = false;
    // A reply that asks for host data opens the data phase, and its status is queued only once
    // BulkOut has the whole block.
    if (r.outLength > 0) {
        out_.active = true;
        out_.cmd = cmd;
        out_.length = r.outLength;
        out_.refuse = r.refuseOut;
        out_.refusal = r.sense;
        if (haveFault) {
            // Status-phase faults, and kinds with no meaning for an OUT data phase, are kept in
            // out_ and applied by Queue after the data.
            const bool dataPhase = f.phase != FaultPhase::Status;
            if (dataPhase && (f.kind == FaultKind::Stall || f.kind == FaultKind::Timeout)) {
                out_.fault = f.kind == FaultKind::Stall ? OutPhase::Fault::Stall : OutPhase::Fault::Hang;
            } else if (dataPhase && (f.kind == FaultKind::Gone || f.kind == FaultKind::ShortData)) {
                out_.fault = f.kind == FaultKind::Gone ? OutPhase::Fault::Gone : OutPhase::Fault::Short;
                // Without a byte count, the limit is half the data: a 96-byte SET WINDOW with a
                // ShortData fault accepts 48 bytes. A count larger than the data is cut to the
                // data length.
                out_.acceptLimit = f.bytes < 0 ? r.outLength / 2 : std::min<uint32_t>(uint32_t(f.bytes), r.outLength);
            } else {
                out_.haveStatusFault = true;
                out_.statusFault = f;
            }
        }
        return Transfer::Ok;
    }
    // A command with no host data queues its reply, and any fault it drew, at once.
    Queue(cmd, std::move(r), haveFault ? &f : nullptr);
    return Transfer::Ok;
}

VirtualScanner::Reply VirtualScanner::Dispatch(const std::array<uint8_t, 12>& cmd) {
    const uint16_t cid = ControlIdOf(cmd);
    Reply r;
    switch (cmd[0]) {
    case kOpRequestSense: {
        r.hasIn = true;
        // The reply is exactly the allocation length from byte 10, zero-filled, and encoded sense
        // longer than that is cut. The request clears pending sense, so a second REQUEST SENSE
        // gets default sense.
        r.in.assign(cmd[10], 0);
        const SenseData s = senseValid_ ? sense_ : SenseData{};
        const auto bytes = s.Encode(cid);
        std::copy_n(bytes.begin(), std::min<size_t>(r.in.size(), bytes.size()), r.in.begin());
        senseValid_ = false;
        break;
    }
    case kOpMediaCheck:
        if (cmd[9] == 2) {  // to the scanner: taken as it is
            r.outLength = cmd[10];
            break;
        }
        r.hasIn = true;
        r.in.assign(cmd[10], 0);
        {
            // The head is control ID, 1 and the allocation length, followed by 0x01 when there is
            // paper to scan.
            const uint8_t head[5] = {uint8_t(cid >> 8), uint8_t(cid), 1, cmd[10],
                                     uint8_t(PaperForMediaCheckLocked() ? 0x01 : 0x00)};
            std::copy_n(head, std::min<size_t>(r.in.size(), 5), r.in.begin());
        }
        break;
    case kOpInquiry: {
        r.hasIn = true;
        const uint32_t want = cmd[10];
        const uint32_t have = std::min<uint32_t>(uint32_t(inquiry_.size()), kMaxInquiryRead);
        // The length byte holds only the low 8 bits of what the host reads: answer the
        // largest length with those low bits that the block can fill.
        uint32_t n = want;
        if (want != 5)
            for (uint32_t k = want; k <= have; k += 256) n = k;
        r.in.assign(n, 0);
        std::copy_n(inquiry_.begin(), std::min<size_t>(n, inquiry_.size()), r.in.begin());
        // A non-zero byte 4 still returns the data, but with an invalid-field check condition.
        if (cmd[4] != 0) r.Check(kKeyIllegalRequest, kAscInvalidField);
        break;
    }
    case kOpReserveUnit:
        if (cmd[11] == 3) {
            // Send/read mode: the processed image the host sent is the page to read back;
            // data short of the announced size is refused, and without data there is
            // nothing to read back (paper is never fed for it).
            if (!sentImage_.HasData()) {
                r.Check(kKeyIllegalRequest, kAscSequence);
                break;
            }
            if (!sentImage_.Complete()) {
                r.Check(kKeyIllegalRequest, kAscInvalidField);
                break;
            }
            PageFacts facts;
            std::vector<uint8_t> page = sentImage_.TakeProcessed(&facts);
            lastFacts_ = facts;
            feeder_.FeedSent(std::move(page), facts);
        } else if (cmd[11] == 0) {
            // Mode 0 feeds a sheet only when none is loaded or the loaded one is fully read, so
            // reserving again mid-sheet keeps that sheet.
            if (!feeder_.SheetLoaded() || feeder_.SheetDone()) {
                std::string why;
                const DuplexLayout layout{config_.duplexMode, config_.demuxUnit};
                JpegForm form;
                form.headerless = config_.jpegHeaderless;
                form.cutPercent = config_.jpegCutPercent;
                switch (feeder_.Feed(window_, hasWindow_, layout, JpegTablesLocked(), form, &why)) {
                case SheetFeeder::FeedResult::Ok: break;
                case SheetFeeder::FeedResult::Empty: r.Check(kKeyNotReady, kAscNoPaper); break;
                case SheetFeeder::FeedResult::Unreadable: r.Check(kKeyHardware, kAscHardware); break;
                }
            }
        }
        // A failed feed leaves the unit unreserved, because reserved_ is set only with a good
        // status.
        if (r.status == 0) reserved_ = true;
        break;
    case kOpReleaseUnit:
        feeder_.Release(cmd[11]);
        reserved_ = false;
        break;
    case kOpSetWindow:
        // Any length is taken; a descriptor that is not 96 bytes is refused after it.
        r.outLength = uint32_t(cmd[8]) << 16 | uint32_t(cmd[9]) << 8 | cmd[10];
        // A zero length is refused at once with no data phase, because an outLength of 0 makes
        // Command queue the reply directly.
        if (r.outLength == 0) r.Check(kKeyIllegalRequest, kAscInvalidField);
        break;
    case kOpRead: {
        const uint16_t type = Be16(&cmd[3]);
        const uint32_t length = Be32(&cmd[7]);
        if (length > kMaxTransfer) {
            r.Check(kKeyIllegalRequest, kAscInvalidField);
            break;
        }
        // Data type 0 is image data; any other type is a block.
        r = type == 0 ? ReadImage(length) : ReadBlock(cid, type, length);
        break;
    }
    case kOpSend: {
        const uint32_t length = Be32(&cmd[7]);
        uint32_t size = 0;
        // A zero or oversized SEND is refused before any data phase opens.
        if (length == 0 || length > kMaxTransfer) {
            r.Check(kKeyIllegalRequest, kAscInvalidField);
            break;
        }
        r.outLength = length;
        // An unknown type or a wrong size: the data phase runs, then the block is refused.
        if (!FindRule(kSendBlocks, sizeof kSendBlocks / sizeof kSendBlocks[0], Be16(&cmd[3]), &size) ||
            (size != 0 && size != length)) {
            r.refuseOut = true;
            r.sense = MakeSense(kKeyIllegalRequest, kAscInvalidField);
        }
        break;
    }
    case kOpReset:
        ResetUnit();
        break;
    default:
        r.Check(kKeyIllegalRequest, kAscInvalidOpcode);
        break;
    }
    return r;
}

VirtualScanner::Reply VirtualScanner::ReadBlock(uint16_t cid, uint16_t type, uint32_t length) {
    Reply r;
    r.hasIn = true;
    // The reply starts at the requested length, zero-filled, even when the type is refused below.
    r.in.assign(length, 0);
    uint32_t size = 0;
    if (!FindRule(kReadBlocks, sizeof kReadBlocks / sizeof kReadBlocks[0], type, &size) ||
        (size != 0 && size != length)) {
        r.Check(kKeyIllegalRequest, kAscInvalidField);
        return r;
    }
    // A field that would run past the block is skipped, so a short block simply leaves it out.
    auto put32 = [&](size_t at, uint32_t v) {
        if (at + 4 <= r.in.size()) PutBe32(&r.in[at], v);
    };
    ServiceReply service;
    if (type == 0x9A || type == 0x9B) {  // head-less: raw data and background lines
        std::fill(r.in.begin(), r.in.end(), type == 0x9B ? 0xDC : 0x00);
        // services_ may overwrite the fill; a check it reports becomes the reply's sense.
        if (services_.Read(type, r.in, &service) && service.check)
            r.Check(service.sense.key, service.sense.ascq, service.sense.info);
        return r;
    }
    // Blocks with a head: control ID, 1, length (low byte).
    if (length >= 2) {
        r.in[0] = uint8_t(cid >> 8);
        r.in[1] = uint8_t(cid);
    }
    if (length >= 4) {
        r.in[2] = 1;
        r.in[3] = uint8_t(length);
    }
    // Service blocks take precedence over the built-in types below; when they answer, the switch
    // is skipped.
    if (services_.Read(type, r.in, &service)) {
        if (service.check) r.Check(service.sense.key, service.sense.ascq, service.sense.info);
        return r;
    }
    switch (type) {
    case 0xB2:  // duplex transfer kind and demultiplex unit
        r.in[4] = config_.duplexMode;
        r.in[5] = uint8_t(config_.demuxUnit >> 8);
        r.in[6] = uint8_t(config_.demuxUnit);
        break;
    case 0x43:  // image information of the last page
        put32(4, lastFacts_.width);
        put32(8, lastFacts_.height);
        put32(12, lastFacts_.size);
        // Bytes 16-17 hold the JPEG restart interval, big-endian.
        r.in[16] = uint8_t(lastFacts_.jpegDri >> 8);
        r.in[17] = uint8_t(lastFacts_.jpegDri);
        put32(18, lastFacts_.bytesPerLine);
        put32(22, lastFacts_.scanMode);
        break;
    case 0x8B: {  // JPEG tables: those received, else flat tables
        auto it = lastSent_.find(0x8B);
        // Only a received 132-byte block counts. Its first 4 bytes are not copied, so this READ's
        // own head stays.
        if (it != lastSent_.end() && it->second.size() == 132)
            std::copy(it->second.begin() + 4, it->second.end(), r.in.begin() + 4);
        else
            std::fill(r.in.begin() + 4, r.in.end(), 1);
        break;
    }
    case 0x69:  // whole NVM: the host reads the 5-byte head, then the size it gives
        nvm_.Read(r.in.data(), length);
        break;
    case 0x200:
    case 0x201:
    case 0x20B:
        if (!ImprinterRead(type, &r)) r.Check(kKeyIllegalRequest, kAscInvalidField);
        break;
    default:
        // Tags 0x100-0x10B become NVM tag numbers 1-12 (type - 0xFF, so 0x100 gives 1). Other
        // types the table accepts return just the head and zeros.
        if (type >= 0x100 && type <= 0x10B) nvm_.ReadTag(type - 0xFFu, r.in.data(), length);
        break;
    }
    return r;
}

VirtualScanner::Reply VirtualScanner::ReadImage(uint32_t length) {
    Reply r;
    r.hasIn = true;
    // Without a window, an image READ fails with a sequence error but still carries length zero
    // bytes.
    if (!hasWindow_) {
        r.in.assign(length, 0);
        r.Check(kKeyIllegalRequest, kAscSequence);
        return r;
    }
    if (!feeder_.SheetLoaded()) {
        r.in.assign(length, 0);
        r.Check(kKeyNotReady, kAscNoPaper);
        return r;
    }
    // The sheet number is taken before Read, which may pick the next sheet, so a page-end fault
    // matches the sheet whose page ended.
    const uint32_t sheet = feeder_.SheetNumber();
    // spareIn_ is handed over as storage. The last argument lets Read pick the next sheet unless
    // this READ's fault fails the transfer.
    SheetFeeder::ReadResult res = feeder_.Read(window_, length, std::move(spareIn_), !readFails_);
    r.in = std::move(res.data);
    // A page end is reported as a NO SENSE check with the ascq and valid count from Read, and a
    // page-end fault can replace that ascq.
    if (res.pageEnded) {
        uint16_t ascq = res.endAscq;
        Fault f;
        if (TakePageEndFault(sheet, &f)) {
            switch (f.kind) {
            case FaultKind::EndOfFile:
                ascq = kAscEndOfFile;
                feeder_.EndOfFileOnly(res.side);
                break;
            case FaultKind::EndOfScan: ascq = kAscEndOfScan; break;
            case FaultKind::BlankPage: ascq = kAscBlankPage; break;
            // ZeroHeight keeps the page-end ascq and only zeroes the reported height.
            case FaultKind::ZeroHeight: res.facts.height = 0; break;
            // Any other page-end fault kind reports a page end with multi-feed.
            default: ascq = kAscEndOfPageMultiFeed; break;
            }
        }
        r.Check(kKeyNoSense, ascq, res.valid);
        r.sense.width = res.facts.width;
        r.sense.height = res.facts.height;
        r.sense.size = res.facts.size;
        r.sense.jpegDri = res.facts.jpegDri;
        r.sense.bytesPerLine = res.facts.bytesPerLine;
        r.sense.scanMode = res.facts.scanMode;
        // lastFacts_ is what a later READ of type 0x43 reports.
        lastFacts_ = res.facts;
    }
    return r;
}

VirtualScanner::Reply VirtualScanner::FinishOut(const std::array<uint8_t, 12>& cmd, const std::vector<uint8_t>& block) {
    const uint16_t cid = ControlIdOf(cmd);
    Reply r;
    switch (cmd[0]) {
    case kOpSetWindow: {
        WindowLimits lim;
        lim.controlId = cid;
        // The limits come from inquiry bytes: minimum resolution at 94-95, maximum X and Y
        // resolution at 58-61, full width as 24 bits at 24-26, and method bits at 55.
        lim.minRes = Be16(&inquiry_[94]);
        lim.maxXRes = Be16(&inquiry_[58]);
        lim.maxYRes = Be16(&inquiry_[60]);
        lim.fullWidth = uint32_t(inquiry_[24]) << 16 | uint32_t(inquiry_[25]) << 8 | inquiry_[26];
        lim.methodBits = inquiry_[55];
        ScanWindow w;
        const uint16_t asc = ParseScanWindow(block.data(), uint32_t(block.size()), lim, &w);
        // A rejected window leaves the previous window, if any, in force.
        if (asc != 0) {
            r.Check(kKeyIllegalRequest, asc);
        } else {
            window_ = w;
            hasWindow_ = true;
        }
        break;
    }
    case kOpSend: {
        const uint16_t type = DataTypeOf(cmd);
        // Every typed SEND block must begin with the command's control ID; type 0, image data, is
        // exempt.
        if (type != 0 && (block.size() < 2 || Be16(block.data()) != cid)) {
            r.Check(kKeyIllegalRequest, kAscInvalidField);
            break;
        }
        // The block is stored before the checks below, so LastSent and the JPEG tables see it even
        // if a service or the NVM refuses it afterwards.
        lastSent_[type] = block;
        if (type == 0 || type == 0x9A) {  // the send-image path's data and information block
            if (!(type == 0 ? sentImage_.TakeData(block) : sentImage_.TakeInfo(block)))
                r.Check(kKeyIllegalRequest, kAscInvalidField);
            break;
        }
        if (type == 0x99) feeder_.Eject();  // release paper
        ServiceReply service;
        // The table size follows the high nibble of inquiry byte 120: 1 gives 512 bytes, any other
        // value gives 256. It is set before Take so the service sees it.
        services_.colour.tableBytes = (inquiry_[120] >> 4) == 1 ? 512 : 256;
        if (services_.Take(type, block, &service) && service.check) {
            r.status = 2;
            r.sense = service.sense;
            break;
        }
        bool taken = true;
        if (type == 0x85) taken = nvm_.Write(block);
        if (type >= 0x100 && type <= 0x10B) taken = nvm_.WriteTag(type - 0xFFu, block);
        // Imprinter blocks are taken only when inquiry byte 97 bit 2 announces an imprinter.
        if (ImprinterUnit::TakesSend(type)) taken = (inquiry_[97] & 0x04) && imprinter_.Take(type, block);
        if (!taken) r.Check(kKeyIllegalRequest, kAscInvalidField);
        break;
    }
    default:  // media check out: taken as it is
        break;
    }
    return r;
}

void VirtualScanner::Queue(const std::array<uint8_t, 12>& cmd, Reply r, const Fault* f) {
    const uint16_t cid = ControlIdOf(cmd);
    // The status is control ID then status byte; the byte is filled from the reply after the
    // faults have changed it.
    std::array<uint8_t, 3> status = {uint8_t(cid >> 8), uint8_t(cid), 0};
    Segment::Type dataMark = Segment::Type::Data, statusMark = Segment::Type::Data;
    bool goneInData = false;
    if (f) {
        // A fault with no phase hits the data phase when the reply has data, and the status
        // otherwise.
        const bool dataPhase = f->phase == FaultPhase::Data || (f->phase == FaultPhase::Default && r.hasIn);
        // Without a fault id the wrong ID is the control ID with all bits flipped, so 0x0012
        // becomes 0xFFED.
        const uint16_t wrongId = f->id >= 0 ? uint16_t(f->id) : uint16_t(cid ^ 0xFFFF);
        switch (f->kind) {
        case FaultKind::Stall:
            (dataPhase && r.hasIn ? dataMark : statusMark) = Segment::Type::Stall;
            break;
        case FaultKind::Timeout:
            (dataPhase && r.hasIn ? dataMark : statusMark) = Segment::Type::Hang;
            break;
        case FaultKind::ShortData:
            // Without a byte count half the data is sent, so 1000 bytes become 500.
            if (r.hasIn) r.in.resize(f->bytes < 0 ? r.in.size() / 2 : std::min<size_t>(size_t(f->bytes), r.in.size()));
            break;
        case FaultKind::WrongIdBlock:
            if (r.in.size() >= 2) {
                r.in[0] = uint8_t(wrongId >> 8);
                r.in[1] = uint8_t(wrongId);
            }
            break;
        case FaultKind::WrongIdStatus:
            status[0] = uint8_t(wrongId >> 8);
            status[1] = uint8_t(wrongId);
            break;
        case FaultKind::CheckCondition:
            r.Check(f->key, f->ascq, f->info);
            break;
        case FaultKind::Gone:
            if (dataPhase && r.hasIn) {
                r.in.resize(f->bytes < 0 ? r.in.size() / 2 : std::min<size_t>(size_t(f->bytes), r.in.size()));
                goneInData = true;
            } else {
                statusMark = Segment::Type::Gone;
            }
            break;
        case FaultKind::Busy:
            r.Check(kKeyNotReady, kAscBusy);
            break;
        case FaultKind::MultiFeed:
            // If this READ already ended a page, the page-end sense becomes multi-feed instead of
            // being replaced.
            if (r.status == 2 && r.sense.ascq == kAscEndOfPage) {
                r.sense.ascq = kAscEndOfPageMultiFeed;  // the page ended on this READ too
            } else {
                // The information field is the byte count of this reply.
                r.Check(kKeyMedium, kAscMultiFeed, uint32_t(r.in.size()));
            }
            break;
        case FaultKind::FileEnd:
            // The READ's bytes end a file of the page; the page goes on with the next READ.
            if (cmd[0] == kOpRead && DataTypeOf(cmd) == 0 && r.status == 0 && hasWindow_) {
                const uint32_t n = uint32_t(r.in.size()), bpl = window_.bytesPerLine;
                r.Check(kKeyNoSense, kAscEndOfFile, n);
                r.sense.width = window_.pixelNum;
                // The height is the whole lines in the bytes: 2400 bytes at 600 per line give 4,
                // and no line length gives 0.
                r.sense.height = bpl ? n / bpl : 0;
                r.sense.size = n;
                r.sense.bytesPerLine = bpl;
                r.sense.scanMode = window_.imageType;
            }
            break;
        case FaultKind::PaperJam:
            r.Check(kKeyMedium, kAscJam);
            // On an image READ, a jam blanks the data and ejects the sheet.
            if (cmd[0] == kOpRead && DataTypeOf(cmd) == 0) {
                std::fill(r.in.begin(), r.in.end(), 0);
                feeder_.Eject();
            }
            break;
        default:
            break;
        }
    }
    status[2] = r.status;
    // Each reply's sense replaces pending sense, and a good status clears it; for REQUEST SENSE,
    // Dispatch handles the sense instead.
    if (cmd[0] != kOpRequestSense) {
        senseValid_ = r.status == 2;
        if (senseValid_) sense_ = r.sense;
    }
    if (r.hasIn) {
        if (dataMark != Segment::Type::Data) {
            bulkIn_.push_back(Segment{dataMark, {}, 0});
            if (dataMark == Segment::Type::Hang) return;  // the scanner never answers
            // After a stalled data phase the scanner still reports, with a failure; a
            // stalled sense request keeps the sense it could not deliver.
            status[2] = 2;
            if (cmd[0] != kOpRequestSense) {
                senseValid_ = true;
                sense_ = MakeSense(kKeyHardware, kAscHardware);
            }
        } else {
            // A data phase of no bytes is none: the host reads the status next.
            if (!r.in.empty()) bulkIn_.push_back(Segment{Segment::Type::Data, std::move(r.in), 0});
            if (goneInData) {
                // Gone after partial data: the host gets the cut data, then the device vanishes
                // with no status.
                bulkIn_.push_back(Segment{Segment::Type::Gone, {}, 0});
                return;
            }
        }
    }
    // A status-phase stall, hang or gone takes the status's place.
    if (statusMark != Segment::Type::Data) {
        bulkIn_.push_back(Segment{statusMark, {}, 0});
        return;
    }
    bulkIn_.push_back(Segment{Segment::Type::Data, {status.begin(), status.end()}, 0});
    // Only statuses that are actually queued are logged.
    LogForCommand(CaptureEntry::Kind::Status, cmd, {status.begin(), status.end()});
}

// Lists the kinds that spoil the READ itself; MultiFeed, FileEnd and the other kinds leave its
// data whole, so the feeder may still move on.
bool VirtualScanner::FailsTransfer(FaultKind kind) {
    switch (kind) {
    case FaultKind::Stall:
    case FaultKind::Timeout:
    case FaultKind::ShortData:
    case FaultKind::WrongIdBlock:
    case FaultKind::WrongIdStatus:
    case FaultKind::CheckCondition:
    case FaultKind::Gone:
    case FaultKind::Busy:
    case FaultKind::PaperJam:
        return true;
    default:
        return false;
    }
}

// Every matching fault counts the command in seen, even after another has fired, but only the
// first one past its skip count fires. A times of 0 never expires; any other fault is removed once
// it has fired that many times.
bool VirtualScanner::TakeFault(uint8_t op, int dataType, Fault* out) {
    bool fired = false;
    // -2 when no sheet is loaded, so a fault bound to a real sheet number does not match.
    const int sheet = feeder_.SheetLoaded() ? int(feeder_.SheetNumber()) : -2;
    for (ActiveFault& a : faults_) {
        const Fault& f = a.fault;
        // Page-end faults are left to TakePageEndFault.
        if (f.IsPageEnd()) continue;
        if (f.op != -1 && f.op != op) continue;
        if (f.dataType != -1 && f.dataType != dataType) continue;
        if (f.sheet != -1 && f.sheet != sheet) continue;
        if (++a.seen <= f.skip || fired) continue;
        ++a.fired;
        *out = f;
        fired = true;
    }
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                                 [](const ActiveFault& a) { return a.fault.times != 0 && a.fired >= a.fault.times; }),
                  faults_.end());
    return fired;
}

// Matching faults still inside their skip count count this page end and are passed over; the first
// one past its skip fires and ends the search.
bool VirtualScanner::TakePageEndFault(uint32_t sheet, Fault* out) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        ActiveFault& a = *it;
        if (!a.fault.IsPageEnd() || (a.fault.sheet != -1 && uint32_t(a.fault.sheet) != sheet)) continue;
        if (++a.seen <= a.fault.skip) continue;
        ++a.fired;
        *out = a.fault;
        if (a.fault.times != 0 && a.fired >= a.fault.times) faults_.erase(it);
        return true;
    }
    return false;
}

// Matches any busy fault regardless of op, data type or sheet, counting skips the same way as
// page-end faults.
bool VirtualScanner::TakeBusyFault(Fault* out) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        ActiveFault& a = *it;
        if (a.fault.kind != FaultKind::Busy) continue;
        if (++a.seen <= a.fault.skip) continue;
        ++a.fired;
        *out = a.fault;
        if (a.fault.times != 0 && a.fired >= a.fault.times) faults_.erase(it);
        return true;
    }
    return false;
}

// When either budget is exceeded, the oldest entries go until both are at half. With 65,537
// entries, 32,769 are dropped and 32,768 stay, provided the bytes have also fallen to 524,288 or
// less by then.
void VirtualScanner::Log(CaptureEntry e) {
    captureBytes_ += CaptureCost(e);
    capture_.push_back(std::move(e));
    if (capture_.size() <= kMaxCapture && captureBytes_ <= kMaxCaptureBytes) return;
    // Down to half of each budget; the newest entry always stays.
    size_t drop = 0;
    while (drop + 1 < capture_.size() &&
           (capture_.size() - drop > kMaxCapture / 2 || captureBytes_ > kMaxCaptureBytes / 2)) {
        captureBytes_ -= CaptureCost(capture_[drop]);
        ++drop;
    }
    capture_.erase(capture_.begin(), capture_.begin() + std::ptrdiff_t(drop));
}

void VirtualScanner::LogForCommand(CaptureEntry::Kind kind, const std::array<uint8_t, 12>& cmd,
                                   std::vector<uint8_t> bytes) {
    CaptureEntry e;
    e.kind = kind;
    e.opcode = cmd[0];
    e.dataType = DataTypeOf(cmd);
    e.bytes = std::move(bytes);
    Log(std::move(e));
}

// Clears the window, sense, reservation and sent image and ejects the paper; faults, capture, NVM
// and sent blocks stay.
void VirtualScanner::ResetUnit() {
    feeder_.Eject();
    sentImage_.Reset();
    hasWindow_ = false;
    window_ = ScanWindow{};
    reserved_ = false;
    senseValid_ = false;
}

// Only a 132-byte block counts: bytes 4-67 are the luma table and bytes 68-131 the chroma table.
JpegTables VirtualScanner::JpegTablesLocked() const {
    JpegTables t;
    auto it = lastSent_.find(0x8B);
    if (it != lastSent_.end() && it->second.size() == 132) {
        t.present = true;
        std::copy(it->second.begin() + 4, it->second.begin() + 68, t.luma.begin());
        std::copy(it->second.begin() + 68, it->second.end(), t.chroma.begin());
    }
    return t;
}

uint32_t VirtualScanner::PaperLeftLocked() const {
    return feeder_.PaperLeft(hasWindow_ && window_.TwoSided());
}

bool VirtualScanner::PaperForMediaCheckLocked() const {
    // A continuous stream that stopped before a sheet it could not carry has nothing to
    // go on with: what the READ that ended its last page held after the end is filler.
    if (hasWindow_ && window_.Continuous() && feeder_.StreamStopped()) return false;
    // A sheet already pulled into the paper path is still paper to scan: continuous
    // scanning picks the next sheet inside the READ that ends a page, and a kind-2 READ
    // that ends a sheet carries the next sheet's start.
    const bool inTransit =
        hasWindow_ && (window_.Continuous() ? feeder_.SheetInTransit() : feeder_.NextSheetPulled());
    return inTransit || PaperLeftLocked() > 0;
}

// ---- Test API ----------------------------------------------------------------------------

bool VirtualScanner::InjectFault(const Fault& fault, std::string* error) {
    std::lock_guard<std::mutex> g(mu_);
    // A fault that conflicts with the current duplex mode is refused, with the reason put in
    // error.
    if (const char* why = FaultDuplexConflict(fault, config_.duplexMode)) {
        if (error) *error = why;
        return false;
    }
    faults_.push_back(ActiveFault{fault, 0, 0});
    return true;
}

bool VirtualScanner::InjectFault(const std::string& text, std::string* error) {
    Fault f;
    if (!ParseFault(text, &f, error)) return false;
    return InjectFault(f, error);
}

// Pending hangs become stalls and waiters are woken. A host stuck in Hang returns Timeout, and its
// next read sees a stall.
void VirtualScanner::ClearFaults() {
    std::lock_guard<std::mutex> g(mu_);
    faults_.clear();
    for (Segment& s : bulkIn_)
        if (s.type == Segment::Type::Hang) s.type = Segment::Type::Stall;
    if (out_.fault == OutPhase::Fault::Hang) out_.fault = OutPhase::Fault::Stall;
    WakeLocked();
}

void VirtualScanner::WakeWaits() {
    std::lock_guard<std::mutex> g(mu_);
    WakeLocked();
}

void VirtualScanner::WakeLocked() {
    // Bumping the generation is what lets a Hang that started earlier see the wake.
    ++wakeGeneration_;
    cv_.notify_all();
}

size_t VirtualScanner::PendingFaults() const {
    std::lock_guard<std::mutex> g(mu_);
    return faults_.size();
}

std::vector<CaptureEntry> VirtualScanner::Capture() const {
    std::lock_guard<std::mutex> g(mu_);
    return capture_;
}

// Built from the capture log, so commands the capture budget has dropped are not returned.
std::vector<std::array<uint8_t, 12>> VirtualScanner::Commands() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::array<uint8_t, 12>> out;
    for (const CaptureEntry& e : capture_)
        if (e.kind == CaptureEntry::Kind::Command) {
            std::array<uint8_t, 12> c;
            std::copy(e.bytes.begin(), e.bytes.end(), c.begin());
            out.push_back(c);
        }
    return out;
}

void VirtualScanner::ClearCapture() {
    std::lock_guard<std::mutex> g(mu_);
    capture_.clear();
    captureBytes_ = 0;
}

void VirtualScanner::PushButton(const std::array<uint8_t, 8>& state) {
    std::lock_guard<std::mutex> g(mu_);
    buttons_.push_back(state);
}

void VirtualScanner::LoadPaper(uint32_t sheets) {
    std::lock_guard<std::mutex> g(mu_);
    feeder_.Load(sheets);
}

uint32_t VirtualScanner::PaperLeft() const {
    std::lock_guard<std::mutex> g(mu_);
    return PaperLeftLocked();
}

uint32_t VirtualScanner::SheetsFed() const {
    std::lock_guard<std::mutex> g(mu_);
    return feeder_.SheetsFed();
}

bool VirtualScanner::SheetLoaded() const {
    std::lock_guard<std::mutex> g(mu_);
    return feeder_.SheetLoaded();
}

void VirtualScanner::Unplug() {
    std::lock_guard<std::mutex> g(mu_);
    present_ = false;
    bulkIn_.clear();
    out_ = OutPhase{};
    cv_.notify_all();
}

// An empty newSerial keeps the old serial. The loaded sheet is ejected and the window, reservation
// and sense are forgotten, while faults, capture and NVM stay.
void VirtualScanner::Replug(const std::string& newSerial) {
    std::lock_guard<std::mutex> g(mu_);
    if (!newSerial.empty()) config_.serial = newSerial;
    present_ = true;
    bulkIn_.clear();
    out_ = OutPhase{};
    feeder_.Eject();
    hasWindow_ = false;
    reserved_ = false;
    senseValid_ = false;
}

// Changes only the device descriptor; Path and enumeration keep the configured IDs.
void VirtualScanner::SetDescriptorIds(uint16_t vendorId, uint16_t productId) {
    std::lock_guard<std::mutex> g(mu_);
    descVendorId_ = vendorId;
    descProductId_ = productId;
}

bool VirtualScanner::HasWindow() const {
    std::lock_guard<std::mutex> g(mu_);
    return hasWindow_;
}

ScanWindow VirtualScanner::Window() const {
    std::lock_guard<std::mutex> g(mu_);
    return window_;
}

std::vector<uint8_t> VirtualScanner::LastSent(uint16_t dataType) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = lastSent_.find(dataType);
    return it == lastSent_.end() ? std::vector<uint8_t>{} : it->second;
}

JpegTables VirtualScanner::SentJpegTables() const {
    std::lock_guard<std::mutex> g(mu_);
    return JpegTablesLocked();
}

void VirtualScanner::SetInquiry(uint32_t variants) {
    std::lock_guard<std::mutex> g(mu_);
    config_.inquiry = variants;
    // Rebuilding the block discards any earlier PatchInquiry edits.
    inquiry_ = BuildInquiry(variants);
}

std::vector<uint8_t> VirtualScanner::Nvm() const {
    std::lock_guard<std::mutex> g(mu_);
    return nvm_.record;
}

NvmMemory VirtualScanner::NvmState() const {
    std::lock_guard<std::mutex> g(mu_);
    return nvm_;
}

void VirtualScanner::EditNvm(const std::function<void(NvmMemory&)>& edit) {
    std::lock_guard<std::mutex> g(mu_);
    edit(nvm_);
}

ImprinterUnit VirtualScanner::Imprinter() const {
    std::lock_guard<std::mutex> g(mu_);
    return imprinter_;
}

void VirtualScanner::EditImprinter(const std::function<void(ImprinterUnit&)>& edit) {
    std::lock_guard<std::mutex> g(mu_);
    edit(imprinter_);
}

bool VirtualScanner::ImprinterRead(uint16_t type, Reply* r) const {
    // Imprinter blocks need inquiry byte 97 bit 2; without it the read is refused.
    if (!(inquiry_[97] & 0x04)) return false;
    const uint32_t length = uint32_t(r->in.size());
    std::vector<uint8_t> body;
    if (type == 0x200) {
        body = imprinter_.Status(length);
    } else if (type == 0x201) {
        body = imprinter_.Information(length);
    } else if (!imprinter_.Counters(length, &body)) {
        return false;
    }
    // The head (control ID, 1, length) stays as the read wrote it.
    std::copy(body.begin() + std::min<size_t>(4, body.size()), body.end(), r->in.begin() + std::min<size_t>(4, body.size()));
    return true;
}

std::vector<uint8_t> VirtualScanner::Inquiry() const {
    std::lock_guard<std::mutex> g(mu_);
    return inquiry_;
}

bool VirtualScanner::SetDuplexMode(uint8_t kind, uint16_t demuxUnit, std::string* error) {
    std::lock_guard<std::mutex> g(mu_);
    for (const ActiveFault& a : faults_)
        if (const char* why = FaultDuplexConflict(a.fault, kind)) {
            if (error) *error = why;
            return false;
        }
    config_.duplexMode = kind;
    config_.demuxUnit = demuxUnit;
    // The background service is told the new duplex mode too.
    services_.background.duplexMode = kind;
    return true;
}

void VirtualScanner::WithServices(const std::function<void(ServiceBlocks&)>& f) {
    std::lock_guard<std::mutex> g(mu_);
    f(services_);
}

void VirtualScanner::PatchInquiry(size_t at, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(mu_);
    // The block grows zero-filled as needed: 4 bytes at 200 on a 128-byte block make it 204 bytes.
    if (at + bytes.size() > inquiry_.size()) inquiry_.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), inquiry_.begin() + at);
}

SenseData VirtualScanner::PendingSense() const {
    std::lock_guard<std::mutex> g(mu_);
    // With no sense pending, default sense is returned.
    return senseValid_ ? sense_ : SenseData{};
}
}  // namespace sim
