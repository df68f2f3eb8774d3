// Registry replacement: a registry-export text file, parsed afresh on every read so
// that values read "afresh" see edits. Malformed lines are skipped and reported
// through RegLastDiagnostics(); nothing here is fatal.
#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// ReadText refuses any file above 4 MiB; Parse then yields an empty store, and RegFileWarning
// names the size.
constexpr size_t kMaxFileBytes = 4u << 20;   // a configuration file, not a database

enum class Type { String, Dword, Binary };
// text is set for String and Binary values; bytes is set only for values given as hex data, which
// lets RegReadDword read any four-byte value.
struct Value {
    Type type = Type::String;
    std::string text;
    uint32_t dword = 0;
    std::string bytes;   // the stored bytes of a value given as hex data
};
struct Key {
    std::map<std::string, Value> values;   // lower-case name -> value
};
using Store = std::map<std::string, Key>;  // lower-case full key path -> key

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Root names as written, and the short forms people use.
std::string NormaliseKey(const std::string& key) {
    // Lower-cases the key, drops trailing backslashes and expands a short root only when it is the
    // whole first component, e.g. "HKLM\Software\" becomes "hkey_local_machine\software" while
    // "hklmx" stays as it is.
    std::string k = Lower(key);
    while (!k.empty() && k.back() == '\\') k.pop_back();
    static const std::pair<const char*, const char*> roots[] = {
        {"hklm", "hkey_local_machine"}, {"hkcu", "hkey_current_user"},
        {"hkcr", "hkey_classes_root"},  {"hku", "hkey_users"}};
    for (auto& r : roots) {
        size_t n = std::char_traits<char>::length(r.first);
        if (k.compare(0, n, r.first) == 0 && (k.size() == n || k[n] == '\\'))
            return r.second + k.substr(n);
    }
    return k;
}

// Encodes one code point as 1 to 4 UTF-8 bytes by range; Utf16ToUtf8 passes at most 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string Utf16ToUtf8(const unsigned char* p, size_t n, bool bigEndian) {
    std::string out;
    out.reserve(n / 2);
    // Steps two bytes at a time; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t u = bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i] | p[i + 1] << 8);
        // A high surrogate followed by a low one forms one code point, e.g. D800 DC00 gives
        // 0x10000; any surrogate left unpaired becomes U+FFFD.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            uint32_t lo = bigEndian ? (p[i + 2] << 8 | p[i + 3]) : (p[i + 2] | p[i + 3] << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        AppendUtf8(out, u);
    }
    return out;
}

// The file as UTF-8 text; UTF-16 with a byte-order mark is converted.
bool ReadText(const std::string& path, std::string* text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string raw;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        raw.append(buf, n);
        // Stops reading once past the limit, so a huge file is never held whole; the size check
        // below then fails the read.
        if (raw.size() > kMaxFileBytes) break;
    }
    std::fclose(f);
    if (raw.size() > kMaxFileBytes) return false;
    const auto* u = reinterpret_cast<const unsigned char*>(raw.data());
    // A byte-order mark picks the decoding: FF FE means little-endian UTF-16, FE FF big-endian,
    // and EF BB BF UTF-8 with the mark stripped; with no mark the bytes are taken as UTF-8.
    if (raw.size() >= 2 && u[0] == 0xFF && u[1] == 0xFE)
        *text = Utf16ToUtf8(u + 2, raw.size() - 2, false);
    else if (raw.size() >= 2 && u[0] == 0xFE && u[1] == 0xFF)
        *text = Utf16ToUtf8(u + 2, raw.size() - 2, true);
    else if (raw.size() >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        *text = raw.substr(3);
    else
        *text = std::move(raw);
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A quoted text starting at s[*pos] == '"'; \\ and \" are the escapes the format uses,
// any other backslash stays as written.
bool ParseQuoted(const std::string& s, size_t* pos, std::string* out) {
    // Starts after the opening quote; on success *pos points just past the closing quote, and a
    // text with no closing quote fails.
    size_t i = *pos + 1;
    out->clear();
    while (i < s.size()) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            *out += s[i + 1];
            i += 2;
        } else if (c == '"') {
            *pos = i + 1;
            return true;
        } else {
            *out += c;
            ++i;
        }
    }
    return false;
}

// Accepts comma-separated tokens of exactly two hex digits with optional blanks, e.g. "01, ff,00".
// A single digit, three digits or a missing comma fail, while an empty text and a trailing comma
// are accepted.
bool ParseHexBytes(const std::string& s, std::vector<unsigned char>* out) {
    out->clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        size_t j = i;
        while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j - i != 2) return false;
        out->push_back(static_cast<unsigned char>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
        i = j;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i < s.size()) {
            if (s[i] != ',') return false;
            ++i;
        }
    }
    return true;
}

// Parses "data" of a value line; false when malformed. Deletion ("-") sets *remove.
bool ParseData(const std::string& d, Value* v, bool* remove) {
    *remove = false;
    if (d == "-") {
        *remove = true;
        return true;
    }
    if (!d.empty() && d[0] == '"') {
        size_t pos = 0;
        std::string text;
        // Anything but blanks after the closing quote makes the data malformed.
        if (!ParseQuoted(d, &pos, &text) || !Trim(d.substr(pos)).empty()) return false;
        v->type = Type::String;
        v->text = text;
        return true;
    }
    std::string ld = Lower(d);
    if (ld.compare(0, 6, "dword:") == 0) {
        std::string hex = Trim(d.substr(6));
        // One to eight hex digits, so the number always fits 32 bits, e.g. "dword:0000001f" gives
        // 31.
        if (hex.empty() || hex.size() > 8) return false;
        for (char c : hex)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v->type = Type::Dword;
        v->dword = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
        return true;
    }
    // hex(2) and hex(1) data is UTF-16LE text: it is decoded, trailing NULs are dropped, and the
    // raw bytes are kept as well.
    if (ld.compare(0, 7, "hex(2):") == 0 || ld.compare(0, 7, "hex(1):") == 0) {
        std::vector<unsigned char> b;
        if (!ParseHexBytes(d.substr(7), &b)) return false;
        std::string t = Utf16ToUtf8(b.data(), b.size(), false);
        while (!t.empty() && t.back() == '\0') t.pop_back();
        v->type = Type::String;
        v->text = t;
        v->bytes.assign(b.begin(), b.end());
        return true;
    }
    // Plain hex: and every other hex(n) become Binary; the type number is ignored and the data
    // starts after the first colon.
    if (ld.compare(0, 4, "hex:") == 0 || ld.compare(0, 4, "hex(") == 0) {
        size_t colon = d.find(':');
        std::vector<unsigned char> b;
        if (!ParseHexBytes(d.substr(colon + 1), &b)) return false;
        v->type = Type::Binary;
        v->text.assign(b.begin(), b.end());
        v->bytes = v->text;
        return true;
    }
    return false;
}

// These are shared between threads, while each read parses the file into its own Store.
std::mutex g_lock;   // guards the overlay and the diagnostics
Store g_overlay;
std::vector<std::string> g_diagnostics;

bool IsHeaderLine(const std::string& line) {
    return line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4";
}

// The first line that is not blank.
std::string FirstLine(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = Trim(text.substr(start, nl - start));
        if (!line.empty()) return line;
        start = nl + 1;
    }
    return "";
}

Store Parse(const std::string& path, std::vector<std::string>* diag) {
    Store store;
    std::string text;
    if (!ReadText(path, &text)) return store;

    std::vector<std::string> lines;
    size_t start = 0;
    // Using <= keeps a last line that has no newline; text ending in a newline adds one empty
    // line, which is skipped later.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = nl + 1;
    }

    size_t i = 0;
    while (i < lines.size() && Trim(lines[i]).empty()) ++i;
    std::string head = i < lines.size() ? Trim(lines[i]) : std::string();
    // Without the header the whole file is ignored, not read line by line.
    if (!IsHeaderLine(head)) {
        diag->push_back(path + ": not a registry export (first line \"" + head.substr(0, 64) + "\"), ignored");
        return store;
    }

    Key* current = nullptr;
    for (++i; i < lines.size(); ++i) {
        unsigned lineNo = static_cast<unsigned>(i + 1);
        std::string line = Trim(lines[i]);
        // Hex data may continue on following lines after a trailing backslash.
        while (!line.empty() && line.back() == '\\' && i + 1 < lines.size() &&
               line.find("hex") != std::string::npos) {
            line.pop_back();
            line += Trim(lines[++i]);
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // "[]" and lines without a closing bracket are rejected, which also keeps name
            // non-empty before name[0] is read.
            if (line.back() != ']' || line.size() < 3) {
                diag->push_back("line " + std::to_string(lineNo) + ": bad key line skipped");
                current = nullptr;
                continue;
            }
            std::string name = line.substr(1, line.size() - 2);
            // "[-key]" deletes the key and all its subkeys parsed so far; comparing with the key
            // plus a backslash spares a sibling such as "key2". Later lines may create them again.
            if (name[0] == '-') {
                std::string k = NormaliseKey(name.substr(1));
                for (auto it = store.begin(); it != store.end();) {
                    if (it->first == k || it->first.compare(0, k.size() + 1, k + "\\") == 0)
                        it = store.erase(it);
                    else
                        ++it;
                }
                // Values after a deleted or bad key line have no key, so they are reported and
                // skipped.
                current = nullptr;
                continue;
            }
            // A key named twice merges its values into one entry.
            current = &store[NormaliseKey(name)];
            continue;
        }
        if (!current) {
            diag->push_back("line " + std::to_string(lineNo) + ": value outside a key skipped");
            continue;
        }
        std::string name;
        size_t pos = 0;
        // "@" is the default value, stored under the empty name.
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] != '"' || !ParseQuoted(line, &pos, &name)) {
            diag->push_back("line " + std::to_string(lineNo) + ": bad value line skipped");
            continue;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size() || line[pos] != '=') {
            diag->push_back("line " + std::to_string(lineNo) + ": bad value line skipped");
            continue;
        }
        Value v;
        bool remove = false;
        if (!ParseData(Trim(line.substr(pos + 1)), &v, &remove)) {
            diag->push_back("line " + std::to_string(lineNo) + ": bad value data skipped");
            continue;
        }
        // A "-" value removes an earlier value of that name; for a repeated name the last one
        // wins.
        if (remove)
            current->values.erase(Lower(name));
        else
            current->values[Lower(name)] = v;
    }
    return store;
}

// File store with the overlay laid over it.
Store Load() {
    std::vector<std::string> diag;
    // The file is parsed outside the lock; only the diagnostics swap happens under it.
    Store store = Parse(RegistryFilePath(), &diag);
    std::lock_guard<std::mutex> g(g_lock);
    g_diagnostics = std::move(diag);
    for (auto& [k, key] : g_overlay)
        for (auto& [n, v] : key.values) store[k].values[n] = v;
    return store;
}

// Tells a missing key (NoKey) from a missing value (NoValue) through *r.
const Value* Find(const Store& s, const std::string& key, const std::string& name, RegResult* r) {
    auto k = s.find(NormaliseKey(key));
    if (k == s.end()) {
        *r = RegResult::NoKey;
        return nullptr;
    }
    auto v = k->second.values.find(Lower(name));
    if (v == k->second.values.end()) {
        *r = RegResult::NoValue;
        return nullptr;
    }
    *r = RegResult::Ok;
    return &v->second;
}

}  // namespace

std::string RegistryFilePath() {
    const char* env = std::getenv("RZDRV_REGISTRY");
    // An empty RZDRV_REGISTRY counts as unset.
    if (env && *env) return env;
    return kDefaultRegistryFile;
}

RegResult RegReadString(const std::string& key, const std::string& name, std::string* out) {
    // Each read parses the whole file again and replaces the diagnostics.
    Store s = Load();
    RegResult r;
    const Value* v = Find(s, key, name, &r);
    if (!v) return r;
    if (v->type != Type::String) return RegResult::WrongType;
    if (out) *out = v->text;
    return RegResult::Ok;
}

RegResult RegReadDword(const std::string& key, const std::string& name, uint32_t* out) {
    Store s = Load();
    RegResult r;
    const Value* v = Find(s, key, name, &r);
    if (!v) return r;
    uint32_t value = v->dword;
    if (v->type != Type::Dword) {
        // The type is not checked: any value stored as exactly four bytes reads as a
        // little-endian number, as a 4-byte query of it would.
        if (v->bytes.size() != 4) return RegResult::WrongType;
        value = 0;
        // Builds the number from the last byte down, so the first byte is the lowest:
        // hex:01,00,00,00 gives 1.
        for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(v->bytes[size_t(k)]);
    }
    if (out) *out = value;
    return RegResult::Ok;
}

bool RegKeyExists(const std::string& key) {
    Store s = Load();
    std::string k = NormaliseKey(key);
    if (s.count(k)) return true;
    // A key exists when one of its subkeys does.
    auto it = s.lower_bound(k + "\\");
    return it != s.end() && it->first.compare(0, k.size() + 1, k + "\\") == 0;
}

std::string RegFileWarning() {
    const char* env = std::getenv("RZDRV_REGISTRY");
    const bool named = env && *env;
    const std::string path = RegistryFilePath();
    const std::string head = "registry file " + path;
    const std::string tail = "; using the default settings";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Without RZDRV_REGISTRY an absent system-wide file is the normal case.
        if (!named && errno == ENOENT) return "";
        // Any other stat failure, and a missing file named by RZDRV_REGISTRY, are reported.
        return head + ": " + std::strerror(errno) + tail;
    }
    if (!S_ISREG(st.st_mode)) return head + " is not a regular file" + tail;
    if (::access(path.c_str(), R_OK) != 0) return head + " cannot be read: " + std::strerror(errno) + tail;
    std::string text;
    // ReadText fails here for a file above kMaxFileBytes or one that cannot be opened.
    if (!ReadText(path, &text)) return head + " cannot be read (larger than " + std::to_string(kMaxFileBytes) + " bytes?)" + tail;
    // Only the header is checked here; bad lines further down appear in RegLastDiagnostics after a
    // read.
    if (!IsHeaderLine(FirstLine(text)))
        return head + " has no header line (\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\")" + tail;
    return "";
}

std::vector<std::string> RegLastDiagnostics() {
    std::lock_guard<std::mutex> g(g_lock);
    // Returns a copy, so the caller's list is unaffected when a later read replaces it.
    return g_diagnostics;
}

void RegSetOverlayString(const std::string& key, const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> g(g_lock);
    Value v;
    v.type = Type::String;
    v.text = value;
    // Stored as a String under the normalised key and lower-case name, so a read finds it whatever
    // spelling it uses.
    g_overlay[NormaliseKey(key)].values[Lower(name)] = v;
}

void RegClearOverlay() {
    std::lock_guard<std::mutex> g(g_lock);
    g_overlay.clear();
}

}  // namespace platform
