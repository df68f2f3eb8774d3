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

std::string BatchFileName(const BatchPattern& p, uint32_t number, const char* extension) {
    std::string digits = std::to_string(number);
    if (digits.size() < p.width) digits.insert(0, p.width - digits.size(), p.zeroPad ? '0' : ' ');
    std::string name = p.prefix + digits + p.suffix;
    if (!p.ownExtension) name += std::string(".") + extension;
    return name;
}

bool IsBatchFile(const BatchPattern& p, const std::string& name) {
    if (name.compare(0, p.prefix.size(), p.prefix) != 0) return false;
    size_t i = p.prefix.size();
    while (i < name.size() && name[i] == ' ') ++i;
    const size_t first = i;
    while (i < name.size() && IsDigit(name[i])) ++i;
    if (i == first) return false;
    const std::string rest = name.substr(i);
    if (p.ownExtension) return rest == p.suffix;
    if (rest.compare(0, p.suffix.size(), p.suffix) != 0) return false;
    const std::string ext = rest.substr(p.suffix.size());
    return std::any_of(std::begin(kPnmExtensions), std::end(kPnmExtensions),
                       [&](const char* e) { return strcasecmp(ext.c_str(), e) == 0; });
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
