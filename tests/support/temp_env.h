// Test fixtures: a private temporary folder and a registry file named by RZDRV_REGISTRY.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace rztest {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/rzdrv-test-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) m_path = buf.data();
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Bytes [from, from + most) of a regular file into *out (a string or a byte vector), read
// into one buffer of their size: the suites read many whole pages, and a stream's copies cost more
// than the scan under the sanitizers. False when the file cannot be opened.
template <class Bytes>
bool ReadFileInto(const std::string& path, Bytes* out, size_t from = 0, size_t most = size_t(-1)) {
    out->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0 && size_t(size) > from) out->resize(std::min(size_t(size) - from, most));
    }
    size_t got = 0;
    if (std::fseek(f, long(from), SEEK_SET) == 0) {
        for (size_t n = 1; n > 0 && got < out->size(); got += n) n = std::fread(&(*out)[got], 1, out->size() - got, f);
    }
    out->resize(got);
    std::fclose(f);
    return true;
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::string bytes;
    ReadFileInto(path, &bytes);
    return bytes;
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A registry file in the temporary folder; RZDRV_REGISTRY points at it while alive.
class TempRegistry {
public:
    explicit TempRegistry(const TempDir& dir) : m_path(dir.file("registry.reg")) {
        ::setenv("RZDRV_REGISTRY", m_path.c_str(), 1);
        Write("");
    }
    ~TempRegistry() { ::unsetenv("RZDRV_REGISTRY"); }
    // Values (lines such as "\"DEBUGLEVEL\"=dword:00000002") under the driver key.
    void WriteDriverKey(const std::string& values) {
        Write("[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n" + values);
    }
    void Write(const std::string& body) {
        WriteFile(m_path, "Windows Registry Editor Version 5.00\r\n\r\n" + body);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The lines of a CR LF file, without their CR LF; *bare is set when a line lacks the CR.
inline std::vector<std::string> SplitCrLf(const std::string& s, bool* bare = nullptr) {
    std::vector<std::string> out;
    if (bare) *bare = false;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(s.substr(start));
            if (bare) *bare = true;
            break;
        }
        if (nl == start || s[nl - 1] != '\r') {
            if (bare) *bare = true;
            out.push_back(s.substr(start, nl - start));
        } else {
            out.push_back(s.substr(start, nl - start - 1));
        }
        start = nl + 1;
    }
    return out;
}

}  // namespace rztest
