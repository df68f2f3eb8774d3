/*
 * Reads the driver's configuration file for rzscan. The path is RZDRV_REGISTRY when that is set
 * and non-empty, and the system-wide file otherwise. The text is read up to kMaxBytes, with UTF-16
 * narrowed to bytes and a UTF-8 mark dropped, and it counts only when its first non-empty line is
 * one of two header lines. ConfigFileWarning turns a missing, non-regular, unreadable or
 * headerless file into one warning line. ReadTraceSettings takes the dword levels and the quoted
 * SAVEPATH from lines shaped "NAME"=value, with a per-user state folder as the fallback, and each
 * of the two reads the file afresh.
 */
#include "rzscan_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace {

const char* const kSystemFile = "/etc/rzdrv/registry.reg";
// At most 1 MiB is read; a longer file counts as unreadable, so the warning reports it and the
// trace settings keep their defaults.
constexpr std::streamsize kMaxBytes = 1 << 20;

std::string ConfigPath() {
    const char* env = std::getenv("RZDRV_REGISTRY");
    return env && *env ? env : kSystemFile;
}

// The file as text; UTF-16 files (with a byte-order mark) lose their zero bytes, which
// leaves the ASCII this reader looks for.
bool ReadConfigText(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Read as it comes, not into a buffer of the largest size: the file is a few lines.
    std::string raw;
    char chunk[8192];
    // At end of file the read fails, but gcount still holds the last, short chunk, so that chunk
    // is appended before the loop ends.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        raw.append(chunk, static_cast<size_t>(in.gcount()));
        if (raw.size() > static_cast<size_t>(kMaxBytes)) return false;
    }
    // FF FE opens a little-endian UTF-16 file; dropping every zero byte after it leaves one byte
    // per ASCII character.
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
        std::string narrow;
        for (size_t i = 2; i < raw.size(); ++i)
            if (raw[i] != '\0') narrow += raw[i];
        raw.swap(narrow);
    } else if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        raw.erase(0, 3);
    }
    *text = raw;
    return true;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

bool HasHeaderLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty()) continue;
        // Only the first non-empty line is judged: a header further down does not count.
        return line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4";
    }
    return false;
}

// The driver's rule for the default trace folder (platform/paths.cpp, DefaultSaveFolder),
// kept here as a twin: rzscan includes only the public header, and the API has no call that
// names the folder. tests/tools/rzscan_config_test.cpp holds the two together.
std::string DefaultSaveFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/rzdrv/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/rzdrv/";
    return "/tmp/rzdrv-state-" + std::to_string(::getuid()) + "/";
}

}  // namespace

std::string ConfigFileWarning() {
    const char* env = std::getenv("RZDRV_REGISTRY");
    const bool named = env && *env;
    const std::string path = ConfigPath();
    const std::string head = "registry file " + path, tail = "; using the default settings";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // A missing system-wide file is normal and stays silent; a missing file that
        // RZDRV_REGISTRY names is reported.
        if (!named && errno == ENOENT) return "";
        return head + ": " + std::strerror(errno) + tail;
    }
    if (!S_ISREG(st.st_mode)) return head + " is not a regular file" + tail;
    std::string text;
    if (!ReadConfigText(path, &text)) return head + " cannot be read" + tail;
    if (!HasHeaderLine(text))
        return head + " has no header line (\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\")" + tail;
    return "";
}

TraceSettings ReadTraceSettings() {
    TraceSettings t;
    t.file = ConfigPath();
    std::string text, save;
    uint32_t debug = 0, driver = 0;
    if (ReadConfigText(t.file, &text) && HasHeaderLine(text)) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            line = Trim(line);
            const size_t eq = line.find("\"=");
            // Example: "DebugLevel"=dword:0000000a gives the name DebugLevel and the value
            // dword:0000000a, read in hex as 10; section headers, comment lines and any line not
            // opening with a quote are skipped.
            if (line.empty() || line[0] != '"' || eq == std::string::npos) continue;
            const std::string name = line.substr(1, eq - 1), value = line.substr(eq + 2);
            if (value.compare(0, 6, "dword:") == 0) {
                const uint32_t v = static_cast<uint32_t>(std::strtoul(value.c_str() + 6, nullptr, 16));
                if (strcasecmp(name.c_str(), "DEBUGLEVEL") == 0) debug = v;
                if (strcasecmp(name.c_str(), "DRIVERLEVEL") == 0) driver = v;
            } else if (strcasecmp(name.c_str(), "SAVEPATH") == 0 && value.size() >= 2 && value[0] == '"' &&
                       value.back() == '"') {
                save = value.substr(1, value.size() - 2);
            }
        }
    }
    t.level = debug > driver ? debug : driver;
    if (save.empty()) save = DefaultSaveFolder();
    // A SAVEPATH without a trailing slash still gives a path inside that folder: /var/log becomes
    // /var/log/RZDrv.txt.
    if (save.back() != '/') save += '/';
    t.logPath = save + "RZDrv.txt";
    return t;
}
