#include "rzscan_batch.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {
constexpr size_t kMaxPattern = 200;
constexpr unsigned kMaxWidth = 10;
const char* const kPnmExtensions[] = {".pnm", ".pbm", ".pgm", ".ppm"};

bool EndsWithPnmExtension(const std::string& s) {
    for (const char* e : kPnmExtensions) {
        const size_t n = std::strlen(e);
        if (s.size() >= n && strcasecmp(s.c_str() + s.size() - n, e) == 0) return true;
    }
    return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The conversion at text[at] == '%': its length when it is %[0][width]d, else 0.
size_t ConversionLength(const std::string& text, size_t at, bool* zero, unsigned* width) {
    size_t i = at + 1;
    *zero = false;
    *width = 0;
    if (i < text.size() && text[i] == '0') {
        *zero = true;
        ++i;
    }
    // A width begins with 1 to 9: printf reads a further 0 as the flag again, so "%00d" is
    // "%0d", a flag without a width, refused as that is.
    if (i < text.size() && text[i] == '0') return 0;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i]) && digits < 3) {
        *width = *width * 10 + unsigned(text[i] - '0');
        ++i;
        ++digits;
    }
    if (i >= text.size() || text[i] != 'd' || *width > kMaxWidth) return 0;
    if (*zero && digits == 0) return 0;   // "%0d": a flag without a width
    return i + 1 - at;
}
}  // namespace

bool CheckBatchPattern(const std::string& text, std::string* error) {
    const std::string head = "bad --batch pattern '" + text + "': ";
    if (text.empty() || text.size() > kMaxPattern) {
        *error = head + "it must hold 1 to 200 characters";
        return false;
    }
    if (text[0] == '.') {
        *error = head + "a page file may not begin with '.'";
        return false;
    }
    size_t conversions = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == '/') {
            *error = head + "it names files in the output folder, without '/' (use -o for the folder)";
            return false;
        }
        if (ch < 0x20 || ch == 0x7F) {
            *error = head + "it holds a control character";
            return false;
        }
        if (ch != '%') continue;
        bool zero;
        unsigned width;
        const size_t n = ConversionLength(text, i, &zero, &width);
        if (n == 0) {
            *error = head + "the only % allowed is one %d (with flag 0 and a width up to 10, as in %03d)";
            return false;
        }
        ++conversions;
        i += n - 1;
    }
    if (conversions != 1) {
        *error = head + "it needs exactly one %d for the page number";
        return false;
    }
    return true;
}

BatchPattern ParseBatchPattern(const std::string& text) {
    BatchPattern p;
    const size_t at = text.find('%');
    size_t n = ConversionLength(text, at, &p.zeroPad, &p.width);
    p.prefix = text.substr(0, at);
    p.suffix = text.substr(at + n);
    p.ownExtension = EndsWithPnmExtension(text);
    return p;
}

namespace {
// Page number n as the pattern's %d renders it: padded to the width with '0' or ' '.
std::string RenderNumber(const BatchPattern& p, uint32_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < p.width) digits.insert(0, p.width - digits.size(), p.zeroPad ? '0' : ' ');
    return digits;
}

// Whether text is the rendering of some page number n >= 1: "01" is not one of "%d", nor
// "1" one of "%03d", nor "000" of any pattern.
bool IsRenderedNumber(const BatchPattern& p, const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == (p.zeroPad ? '0' : ' ')) ++i;
    const std::string digits = text.substr(i);
    if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), IsDigit)) return false;
    const unsigned long long n = std::stoull(digits);
    return n >= 1 && n <= UINT32_MAX && RenderNumber(p, uint32_t(n)) == text;
}
}  // namespace

std::string BatchFileName(const BatchPattern& p, uint32_t number, const char* extension) {
    std::string name = p.prefix + RenderNumber(p, number) + p.suffix;
    if (!p.ownExtension) name += std::string(".") + extension;
    return name;
}

bool IsBatchFile(const BatchPattern& p, const std::string& name) {
    // The endings rzscan gives the pattern's files: the pattern's own, else a mode's. Never
    // .pnm, nor another case: rzscan appends neither.
    const std::vector<std::string> endings =
        p.ownExtension ? std::vector<std::string>{""} : std::vector<std::string>{".pbm", ".pgm", ".ppm"};
    for (const std::string& ext : endings) {
        const std::string tail = p.suffix + ext;
        if (name.size() <= p.prefix.size() + tail.size()) continue;
        if (name.compare(0, p.prefix.size(), p.prefix) != 0) continue;
        if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) continue;
        if (IsRenderedNumber(p, name.substr(p.prefix.size(), name.size() - p.prefix.size() - tail.size())))
            return true;
    }
    return false;
}

bool BatchFilesIn(const std::string& folder, const BatchPattern& p, std::vector<std::string>* names,
                  std::string* error) {
    names->clear();
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
        *error = "cannot list the output folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    while (dirent* e = ::readdir(d))
        if (IsBatchFile(p, e->d_name)) names->push_back(e->d_name);
    ::closedir(d);
    std::sort(names->begin(), names->end());
    return true;
}
