/*
 * Parses a fault description: a kind name, then NAME=VALUE options that set when the fault fires
 * (op, type, sheet, skip, times, phase) and what it answers (bytes, key, asc, ascq, info, id).
 * ParseNumber checks every number against its range; KindByName and OpByName map names to kinds
 * and opcodes, with OpByName also taking a plain number. FaultDuplexConflict rejects a fault kind
 * that cannot be told apart under a given duplex mode.
 */
#include "sim/fault.h"

#include <cstdlib>
#include <sstream>

namespace sim {
namespace {
bool ParseNumber(const std::string& s, long long lo, long long hi, long long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x9B" gives 155; text left after
    // the number fails.
    const long long v = std::strtoll(s.c_str(), &end, 0);
    // Every upper bound used here is at most 0xFFFFFFFF, so a value strtoll clamps on overflow
    // falls outside the range and fails.
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool KindByName(const std::string& n, FaultKind* k) {
    static const struct { const char* name; FaultKind kind; } kKinds[] = {
        {"stall", FaultKind::Stall}, {"timeout", FaultKind::Timeout}, {"time-out", FaultKind::Timeout},
        {"short", FaultKind::ShortData}, {"wrong-id-block", FaultKind::WrongIdBlock},
        {"wrong-id-status", FaultKind::WrongIdStatus}, {"check", FaultKind::CheckCondition},
        {"gone", FaultKind::Gone}, {"busy", FaultKind::Busy}, {"multifeed", FaultKind::MultiFeed},
        {"jam", FaultKind::PaperJam}, {"eof", FaultKind::EndOfFile}, {"eos", FaultKind::EndOfScan},
        {"blank", FaultKind::BlankPage}, {"eop-multifeed", FaultKind::EndOfPageMultiFeed},
        {"zero-height", FaultKind::ZeroHeight}, {"file-end", FaultKind::FileEnd},
    };
    for (const auto& e : kKinds)
        if (n == e.name) {
            *k = e.kind;
            return true;
        }
    return false;
}

bool OpByName(const std::string& n, int* op) {
    static const struct { const char* name; int op; } kOps[] = {
        {"sense", 0xE3}, {"media", 0xE8}, {"inquiry", 0xE2}, {"reserve", 0xE6}, {"release", 0xE7},
        {"window", 0xE4}, {"read", 0xA8}, {"send", 0xAA}, {"reset", 0xFF}, {"any", -1},
    };
    for (const auto& e : kOps)
        if (n == e.name) {
            *op = e.op;
            return true;
        }
    long long v;
    // Any other name must be a number from 0 to 255, taken as the raw opcode.
    if (!ParseNumber(n, 0, 255, &v)) return false;
    *op = int(v);
    return true;
}
}  // namespace

bool ParseFault(const std::string& text, Fault* out, std::string* error) {
    std::istringstream in(text);
    std::string word;
    // The kind is written to out at once; the rest of out changes only when every option parses.
    if (!(in >> word) || !KindByName(word, &out->kind)) {
        *error = "unknown fault kind '" + word + "'";
        return false;
    }
    // Options start from Fault's defaults, not from what out held before.
    Fault f;
    f.kind = out->kind;
    // Sensible triggers: image faults hit READ of image data, page ends hit any page.
    if (f.kind == FaultKind::MultiFeed || f.kind == FaultKind::PaperJam) {
        f.op = 0xA8;
        f.dataType = 0;
    }
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) {
            *error = "fault option '" + word + "' is not NAME=VALUE";
            return false;
        }
        const std::string name = word.substr(0, eq), value = word.substr(eq + 1);
        long long v = 0;
        bool ok = true;
        if (name == "op") ok = OpByName(value, &f.op);
        else if (name == "type") { ok = ParseNumber(value, -1, 0xFFFF, &v); f.dataType = int(v); }
        else if (name == "sheet") { ok = ParseNumber(value, -1, 0x7FFFFFFF, &v); f.sheet = int(v); }
        else if (name == "skip") { ok = ParseNumber(value, 0, 0xFFFFFFFF, &v); f.skip = uint32_t(v); }
        else if (name == "times") {
            // "forever" is stored as times 0; numbers start at 1, so 0 always means forever.
            if (value == "forever") f.times = 0;
            else { ok = ParseNumber(value, 1, 0xFFFFFFFF, &v); f.times = uint32_t(v); }
        } else if (name == "phase") {
            if (value == "command") f.phase = FaultPhase::Command;
            else if (value == "data") f.phase = FaultPhase::Data;
            else if (value == "status") f.phase = FaultPhase::Status;
            else ok = false;
        } else if (name == "bytes") { ok = ParseNumber(value, 0, 0x7FFFFFFF, &v); f.bytes = int32_t(v); }
        else if (name == "key") { ok = ParseNumber(value, 0, 15, &v); f.key = uint8_t(v); }
        else if (name == "asc") { ok = ParseNumber(value, 0, 255, &v); f.ascq = uint16_t((f.ascq & 0xFF) | v << 8); }
        else if (name == "ascq") { ok = ParseNumber(value, 0, 255, &v); f.ascq = uint16_t((f.ascq & 0xFF00) | v); }
        else if (name == "info") { ok = ParseNumber(value, 0, 0xFFFFFFFF, &v); f.info = uint32_t(v); }
        else if (name == "id") { ok = ParseNumber(value, 0, 0xFFFF, &v); f.id = int32_t(v); }
        else {
            *error = "unknown fault option '" + name + "'";
            return false;
        }
        if (!ok) {
            *error = "bad value in fault option '" + word + "'";
            return false;
        }
    }
    *out = f;
    return true;
}
const char* FaultDuplexConflict(const Fault& fault, uint8_t duplexMode) {
    // Only this kind and mode pair is refused; every other pair returns nullptr.
    if (fault.kind == FaultKind::FileEnd && duplexMode == 6)
        return "fault file-end cannot be sent with duplex-mode 6: that kind turns the sides at every end of "
               "file, so an end of file inside a page cannot be told from the turn to the rear side";
    return nullptr;
}
}  // namespace sim
