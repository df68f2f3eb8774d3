/*
 * Reads the virtual-scanner declaration, which is either a bare count or a description file of key
 * = value lines. ParseEnvironmentValue decides which. For a file, it reads the whole text and
 * hands it to ParseDescription, which fills one ScannerConfig shared by every scanner of the set.
 * Parsing stops at the first bad line with an origin:line: message, and *out is written only on
 * success.
 */
#include "sim/scanner_config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {
namespace {
std::string Trim(const std::string& s) {
    // Trims spaces, tabs and carriage returns, so files with CRLF line ends parse; an all-blank
    // string becomes empty.
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool Number(const std::string& s, unsigned long long hi, unsigned long long* out) {
    // A leading minus is refused because strtoull would accept it and wrap it to a huge value.
    if (s.empty() || s[0] == '-') return false;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" reads as 8.
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // Any trailing character rejects the value, as does a value above hi. An overflowing value
    // comes back as ULLONG_MAX, so it fails every hi used here.
    if (*end != '\0' || v > hi) return false;
    *out = v;
    return true;
}

// Serials become part of device paths: keep to a safe set.
bool ValidSerial(const std::string& s) {
    // An empty serial passes this check; ParseDescription refuses it only for a virtual interface.
    if (s.size() > 64) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}
}  // namespace

std::string SerialOfIndex(const std::string& base, uint32_t index) {
    // Example: base VS0001 gives VS0001, VS0001-2 and VS0001-3 for indices 0, 1 and 2, so suffixes
    // count from 2.
    if (index == 0) return base;
    return base + "-" + std::to_string(index + 1);
}

bool ParseDescription(const std::string& text, const std::string& origin, ScannerSetConfig* out, std::string* error) {
    ScannerSetConfig cfg;
    // Without a count key, a description declares one scanner.
    cfg.count = 1;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    std::vector<int> faultLines;
    // Reports the current lineNo, so the checks after the loop set lineNo before calling it.
    auto fail = [&](const std::string& what) {
        *error = origin + ":" + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // A '#' anywhere cuts the line, so no value can contain one.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("expected 'key = value', got '" + line + "'");
        // Only the first '=' splits the line; any later ones stay in the value.
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        unsigned long long v = 0;
        ScannerConfig& s = cfg.scanner;
        // A repeated key overwrites the earlier value, except fault, which accumulates.
        if (key == "count") {
            if (!Number(value, kMaxVirtualScanners, &v)) return fail("bad count '" + value + "'");
            cfg.count = uint32_t(v);
        } else if (key == "serial") {
            if (!ValidSerial(value)) return fail("bad serial '" + value + "' (letters, digits, '-' and '.')");
            s.serial = value;
        } else if (key == "pages") {
            if (value.empty()) return fail("empty pages directory");
            s.pagesDir = value;
        } else if (key == "pages-dpi") {
            // 0 is refused because the paper resolution is a divisor when pages are sampled.
            if (!Number(value, kMaxPaperDpi, &v) || v == 0) return fail("bad pages-dpi '" + value + "' (1 to 4800)");
            s.pagesDpi = uint32_t(v);
        } else if (key == "sheets") {
            if (!Number(value, 0xFFFFFFFFull, &v)) return fail("bad sheets '" + value + "'");
            s.sheets = uint32_t(v);
        } else if (key == "sheet-lines") {
            if (!Number(value, 0xFFFFFFFFull, &v)) return fail("bad sheet-lines '" + value + "'");
            s.sheetLines = uint32_t(v);
        } else if (key == "inquiry") {
            std::string why;
            if (!ParseInquiryVariants(value, &s.inquiry, &why)) return fail(why);
        } else if (key == "fault") {
            Fault f;
            std::string why;
            if (!ParseFault(value, &f, &why)) return fail(why);
            s.faults.push_back(f);
            faultLines.push_back(lineNo);
        } else if (key == "interface") {
            if (value == "virtual") s.plainUsb = false;
            else if (value == "usb") s.plainUsb = true;
            else return fail("bad interface '" + value + "' (virtual or usb)");
        } else if (key == "bcd") {
            if (!Number(value, 0xFFFF, &v)) return fail("bad bcd '" + value + "'");
            s.bcdDevice = uint16_t(v);
        } else if (key == "link-speed") {
            // Number caps the value at 480 first; then only the three listed speeds pass.
            if (!Number(value, 480, &v) || (v != 1 && v != 12 && v != 480)) return fail("bad link-speed '" + value + "' (1, 12 or 480)");
            s.linkSpeed = uint32_t(v);
        } else if (key == "duplex-mode") {
            if (!Number(value, 7, &v)) return fail("bad duplex-mode '" + value + "' (0 to 7)");
            s.duplexMode = uint8_t(v);
        } else if (key == "demux-unit") {
            if (!Number(value, 0xFFFF, &v)) return fail("bad demux-unit '" + value + "'");
            s.demuxUnit = uint16_t(v);
        } else if (key == "nvm-version") {
            if (value != "1" && value != "2") return fail("bad nvm-version '" + value + "' (1 or 2)");
            // The value is one of the two checked digits, so subtracting '0' yields 1 or 2.
            s.nvmVersion = uint8_t(value[0] - '0');
        } else if (key == "imprinter" || key == "imprinter-head") {
            const bool on = value == "present" || value == "yes";
            if (!on && value != "absent" && value != "no") return fail("bad " + key + " '" + value + "'");
            (key == "imprinter" ? s.imprinterPresent : s.imprinterHead) = on;
        } else if (key == "jpeg-cut") {
            if (!Number(value, 99, &v)) return fail("bad jpeg-cut '" + value + "' (0 to 99)");
            s.jpegCutPercent = uint32_t(v);
        } else if (key == "jpeg-header") {
            if (value == "yes") s.jpegHeaderless = false;
            else if (value == "no") s.jpegHeaderless = true;
            else return fail("bad jpeg-header '" + value + "' (yes or no)");
        } else {
            return fail("unknown key '" + key + "'");
        }
    }
    // The duplex kind may come after the faults.
    for (size_t i = 0; i < cfg.scanner.faults.size(); ++i)
        if (const char* why = FaultDuplexConflict(cfg.scanner.faults[i], cfg.scanner.duplexMode)) {
            // The check runs after all lines because duplex-mode may follow the faults. The
            // message points at the fault's own line, since faultLines is kept in step with
            // faults.
            lineNo = faultLines[i];
            return fail(why);
        }
    if (cfg.scanner.serial.empty() && !cfg.scanner.plainUsb) {
        lineNo = 0;
        return fail("a virtual interface needs a serial");
    }
    *out = cfg;
    return true;
}

bool ParseEnvironmentValue(const std::string& value, ScannerSetConfig* out, std::string* error) {
    const std::string v = Trim(value);
    unsigned long long n = 0;
    // Only an all-digit value is a count; anything else, digits included, is taken as a file path.
    const bool digits = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (digits) {
        if (!Number(v, kMaxVirtualScanners, &n)) {
            *error = "RZDRV_VIRTUAL_SCANNERS: bad count '" + v + "'";
            return false;
        }
        *out = ScannerSetConfig{};
        out->count = uint32_t(n);
        return true;
    }
    std::ifstream in(v);
    if (!in) {
        *error = "RZDRV_VIRTUAL_SCANNERS: cannot read description file '" + v + "'";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ParseDescription(ss.str(), v, out, error);
}
}  // namespace sim
