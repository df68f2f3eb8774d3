// Declaration of virtual scanners: RZDRV_VIRTUAL_SCANNERS holds a count (that many
// scanners with generated pages) or the path of a description file of "key = value"
// lines ('#' starts a comment). Keys: count, serial, pages, pages-dpi, sheets, sheet-lines, inquiry, fault
// (repeatable), interface (virtual|usb), bcd, link-speed, duplex-mode, demux-unit,
// jpeg-header (yes|no), jpeg-cut (percent 0-99), nvm-version (1|2), imprinter (present|absent), imprinter-head (yes|no).
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <string>
#include <vector>

#include "sim/fault.h"
#include "sim/inquiry_block.h"
#include "sim/sim_ids.h"

namespace sim {
struct ScannerConfig {
    std::string serial = "VS0001";
    bool plainUsb = false;         // listed as a plain USB device: instance text without "_vs"
    std::string pagesDir;          // empty: generated pages
    uint32_t pagesDpi = 300;       // resolution of the PNM paper
    uint32_t sheets = 10;          // generated pages: sheets in the feeder
    uint32_t sheetLines = 0;       // generated pages: lines of paper (0: as long as the window)
    uint32_t inquiry = kInquiryFull;
    std::vector<Fault> faults;
    uint16_t bcdDevice = kDefaultBcdDevice;
    uint16_t vendorId = kVendorId;     // tests: a device of another model
    uint16_t productId = kProductId;
    uint32_t linkSpeed = 480;      // Mbit/s
    uint8_t duplexMode = 7;        // answered by READ 0xB2
    uint16_t demuxUnit = 1;
    bool jpegHeaderless = false;   // JPEG pages as entropy-coded data without a header
    uint32_t jpegCutPercent = 0;   // a faulty scanner: JPEG pages lose their last percent
    bool encodeAhead = true;       // JPEG sheets in the feeder are encoded before their pick
    uint8_t nvmVersion = 1;        // whole-NVM block the scanner keeps: 1 (132 bytes) or 2 (153)
    bool imprinterPresent = true;  // with inquiry "imprinter": the imprinter answers as fitted
    bool imprinterHead = true;     // and with its print head
};

struct ScannerSetConfig {
    uint32_t count = 0;
    ScannerConfig scanner;         // the first scanner; further ones differ by serial
};

constexpr uint32_t kMaxVirtualScanners = 64;
constexpr uint32_t kMaxPaperDpi = 4800;

// Serial of scanner `index` (0-based) of a set: the first keeps the base serial.
RZ_SIM_EXPORT std::string SerialOfIndex(const std::string& base, uint32_t index);

// Parses description text; `origin` names the file in messages ("file:line: ...").
RZ_SIM_EXPORT bool ParseDescription(const std::string& text, const std::string& origin, ScannerSetConfig* out, std::string* error);
// The environment value: a count or a description-file path.
RZ_SIM_EXPORT bool ParseEnvironmentValue(const std::string& value, ScannerSetConfig* out, std::string* error);
}  // namespace sim
