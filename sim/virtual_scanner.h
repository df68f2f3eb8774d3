// One virtual scanner: the peer of the command protocol, reached through USB-level
// transfers exactly as a real scanner is (12-byte command as vendor control request 4,
// data phase on bulk, 3-byte status on bulk-in, sense data on REQUEST SENSE, button
// state on the interrupt pipe). Thread-safe: a test thread may inject faults, push
// buttons or load paper while another thread transfers.
#pragma once
#include "sim/sim_export.h"
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/capture_log.h"
#include "sim/fault.h"
#include "sim/imprinter_unit.h"
#include "sim/nvm_memory.h"
#include "sim/page_encoder.h"
#include "sim/page_source.h"
#include "sim/scan_window.h"
#include "sim/scanner_config.h"
#include "sim/sense_data.h"
#include "sim/sent_image.h"
#include "sim/service_blocks.h"
#include "sim/sheet_feeder.h"

namespace sim {
enum class Transfer { Ok, Gone, Timeout, Stall, Pending, Error };

// Operation codes of the nine commands.
enum Opcode : uint8_t {
    kOpRequestSense = 0xE3,
    kOpMediaCheck = 0xE8,
    kOpInquiry = 0xE2,
    kOpReserveUnit = 0xE6,
    kOpReleaseUnit = 0xE7,
    kOpSetWindow = 0xE4,
    kOpRead = 0xA8,
    kOpSend = 0xAA,
    kOpReset = 0xFF,
};

class RZ_SIM_EXPORT VirtualScanner {
public:
    // `index` numbers the scanner in its set (its driver key); `source` null: generated pages.
    VirtualScanner(const ScannerConfig& config, uint32_t index, std::unique_ptr<PageSource> source);
    ~VirtualScanner();
    VirtualScanner(const VirtualScanner&) = delete;
    VirtualScanner& operator=(const VirtualScanner&) = delete;

    // Identity as the system lists it.
    std::string Serial() const;
    std::string InstanceText() const;  // "<serial>_vs", or the serial for a plain USB device
    std::string Path() const;          // "\\?\usb#vid_%04x&pid_%04x#<instance>#{class}"
    std::string DriverKey() const;     // below "SYSTEM\CurrentControlSet\Control\Class\"
    bool PlainUsb() const { return config_.plainUsb; }
    bool Present() const;

    // USB side (the platform backend). Time-outs in seconds, 0 none.
    Transfer Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                     uint16_t length, size_t* transferred, uint32_t timeoutSec);
    Transfer BulkIn(uint8_t* buf, size_t len, size_t* got, uint32_t timeoutSec);
    Transfer BulkOut(const uint8_t* buf, size_t len, size_t* put, uint32_t timeoutSec);
    // Pending while no button packet is queued.
    Transfer InterruptIn(uint8_t* buf, size_t cap, size_t* got);
    void NoteTimeouts(uint32_t readSec, uint32_t writeSec, uint32_t eventSec);
    void DeviceDescriptor(uint8_t out[18]) const;
    // String descriptor as sent (head included); false for an index the device lacks.
    bool StringDescriptor(uint8_t index, std::vector<uint8_t>* out) const;
    uint32_t LinkSpeedMbps() const { return config_.linkSpeed; }

    // Test API.
    // False (nothing injected) with the reason when the scanner's duplex kind cannot send it.
    bool InjectFault(const Fault& fault, std::string* error = nullptr);
    bool InjectFault(const std::string& text, std::string* error);
    void ClearFaults();
    // Transfers waiting for the host's time-out end now as time-outs; the faults stay.
    void WakeWaits();
    size_t PendingFaults() const;
    std::vector<CaptureEntry> Capture() const;
    // Only the 12-byte commands, in order.
    std::vector<std::array<uint8_t, 12>> Commands() const;
    void ClearCapture();
    void PushButton(const std::array<uint8_t, 8>& state);
    void LoadPaper(uint32_t sheets);
    uint32_t PaperLeft() const;
    uint32_t SheetsFed() const;
    bool SheetLoaded() const;
    void Unplug();
    // Back again; a new serial moves it to another path.
    void Replug(const std::string& newSerial = "");
    // Another device answers at this path: its descriptor gives these IDs from now on.
    void SetDescriptorIds(uint16_t vendorId, uint16_t productId);
    bool HasWindow() const;
    ScanWindow Window() const;
    // The last block received with SEND of this data type (empty when none).
    std::vector<uint8_t> LastSent(uint16_t dataType) const;
    // The quantisation tables the host sent (SEND 0x8B) that the scanner codes its JPEG
    // pages with; not present when none came.
    JpegTables SentJpegTables() const;
    void SetInquiry(uint32_t variants);
    std::vector<uint8_t> Inquiry() const;
    // The whole-NVM block (version 1: 132 bytes, version 2: 153; bytes 0-1 are filled per
    // READ with the control ID).
    std::vector<uint8_t> Nvm() const;
    // The whole NVM and tag stores; edits run under the scanner's lock.
    NvmMemory NvmState() const;
    void EditNvm(const std::function<void(NvmMemory&)>& edit);
    // The imprinter (presence knobs, motor and head, every block received).
    ImprinterUnit Imprinter() const;
    void EditImprinter(const std::function<void(ImprinterUnit&)>& edit);
    // False (nothing changed) with the reason when a waiting fault cannot be sent in that kind.
    bool SetDuplexMode(uint8_t kind, uint16_t demuxUnit, std::string* error = nullptr);
    // Runs f on the service blocks (general tags, network, calibration, control-raw, raw
    // data) under the scanner's lock: read or change them between transfers.
    void WithServices(const std::function<void(ServiceBlocks&)>& f);
    // Overwrites inquiry bytes from `at` on (the host reads them at its next inquiry).
    void PatchInquiry(size_t at, const std::vector<uint8_t>& bytes);
    // Sense the scanner would answer now (pending check condition or "no sense").
    SenseData PendingSense() const;

private:
    struct Segment {
        enum class Type { Data, Stall, Hang, Gone } type = Type::Data;
        std::vector<uint8_t> bytes;
        size_t pos = 0;
    };
    struct ActiveFault {
        Fault fault;
        uint32_t seen = 0, fired = 0;
    };
    // What a command answers before faults touch it.
    struct Reply {
        bool hasIn = false;
        std::vector<uint8_t> in;
        uint32_t outLength = 0;
        bool refuseOut = false;  // take the out data, then answer `sense`
        uint8_t status = 0;
        SenseData sense;
        // CHECK CONDITION with this sense.
        void Check(uint8_t key, uint16_t ascq, uint32_t info = 0) {
            status = 2;
            sense = MakeSense(key, ascq, info);
        }
    };
    // An out data phase in progress.
    struct OutPhase {
        bool active = false;
        std::array<uint8_t, 12> cmd{};
        uint32_t length = 0;
        std::vector<uint8_t> buf;
        enum class Fault { None, Stall, Hang, Gone, Short } fault = Fault::None;
        uint32_t acceptLimit = 0;  // Gone/Short: bytes taken before it acts
        bool refuse = false;       // the block is taken and refused with `refusal`
        SenseData refusal;
        sim::Fault statusFault;  // applied when the block is complete
        bool haveStatusFault = false;
    };

    using Lock = std::unique_lock<std::mutex>;
    Transfer Command(Lock& lock, const uint8_t* cmd, uint32_t timeoutSec);
    Reply Dispatch(const std::array<uint8_t, 12>& cmd);
    Reply ReadBlock(uint16_t cid, uint16_t type, uint32_t length);
    Reply ReadImage(uint32_t length);
    // A fault of this kind makes the command it hits fail.
    static bool FailsTransfer(FaultKind kind);
    // READ 0x200, 0x201, 0x20B; false when the scanner has no imprinter or the length is wrong.
    bool ImprinterRead(uint16_t type, Reply* r) const;
    Reply FinishOut(const std::array<uint8_t, 12>& cmd, const std::vector<uint8_t>& block);
    void Queue(const std::array<uint8_t, 12>& cmd, Reply r, const Fault* f);
    bool TakeFault(uint8_t op, int dataType, Fault* out);
    bool TakePageEndFault(uint32_t sheet, Fault* out);
    bool TakeBusyFault(Fault* out);
    Transfer Hang(Lock& lock, uint32_t timeoutSec);
    void Log(CaptureEntry e);
    // An entry of the command `cmd` (command bytes, out data or status).
    void LogForCommand(CaptureEntry::Kind kind, const std::array<uint8_t, 12>& cmd, std::vector<uint8_t> bytes);
    void ResetUnit();
    uint32_t PaperLeftLocked() const;
    bool PaperForMediaCheckLocked() const;
    JpegTables JpegTablesLocked() const;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    uint64_t wakeGeneration_ = 0;
    // Under mu_: every wait for the host's time-out ends now.
    void WakeLocked();

    ScannerConfig config_;
    uint32_t index_;
    bool present_ = true;
    std::vector<uint8_t> inquiry_;
    std::deque<Segment> bulkIn_;
    std::vector<uint8_t> spareIn_;  // storage of a sent block, reused by the next image READ
    bool readFails_ = false;         // the READ being answered fails by a fault
    OutPhase out_;
    bool senseValid_ = false;
    SenseData sense_;
    std::vector<ActiveFault> faults_;
    bool hasWindow_ = false;
    ScanWindow window_;
    bool reserved_ = false;
    // Before the feeder, which keeps a pointer to its colour set-up.
    ServiceBlocks services_;
    // Before the feeder, which uses it: the feeder's pages go first and stop their
    // encodes, then the encoder joins its threads.
    PageEncoder encoder_;
    SheetFeeder feeder_;
    PageFacts lastFacts_;
    std::vector<CaptureEntry> capture_;
    size_t captureBytes_ = 0;   // what capture_ holds, entries and their bytes
    std::deque<std::array<uint8_t, 8>> buttons_;
    std::map<uint16_t, std::vector<uint8_t>> lastSent_;
    NvmMemory nvm_;
    ImprinterUnit imprinter_;
    SentImage sentImage_;  // send-image path: block and data until a reserve in send/read mode
    uint16_t lastControlId_ = 0;
    uint16_t descVendorId_, descProductId_;
};
}  // namespace sim
