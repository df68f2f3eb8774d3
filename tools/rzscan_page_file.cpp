#include "rzscan_page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::string Errno() { return std::strerror(errno); }

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}
}  // namespace

bool PrepareOutputFolder(const std::string& folder, std::string* error) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(folder.c_str(), 0777) != 0) {
            *error = "cannot use the output folder " + folder + ": " + Errno();
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        *error = "the output folder " + folder + " is not a folder";
        return false;
    }
    // A real file, so read-only file systems and missing rights show now, before a sheet is fed.
    std::string probe = folder + "/.rzscan-probe-XXXXXX";
    const int fd = ::mkstemp(&probe[0]);
    if (fd < 0) {
        *error = "cannot write into the output folder " + folder + ": " + Errno();
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool WritePageFile(const std::string& folder, const std::string& name, const std::string& head, const uint8_t* data,
                   size_t size, std::string* error) {
    std::string temp = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        *error = "cannot create a file in " + folder + ": " + Errno();
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 &&
              WriteAll(fd, reinterpret_cast<const uint8_t*>(head.data()), head.size()) && WriteAll(fd, data, size);
    if (!ok) *error = "cannot write " + folder + "/" + name + ": " + Errno();
    if (::close(fd) != 0 && ok) {
        ok = false;
        *error = "cannot write " + folder + "/" + name + ": " + Errno();
    }
    const std::string path = folder + "/" + name;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        *error = "cannot rename the page to " + path + ": " + Errno();
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool JpegFacts(const std::vector<uint8_t>& j, uint32_t* width, uint32_t* height, size_t* length) {
    const size_t n = j.size();
    if (n < 4 || j[0] != 0xFF || j[1] != 0xD8) return false;
    bool found = false;
    for (size_t at = 2; at + 4 <= n && !found;) {
        if (j[at] != 0xFF) return false;
        const uint8_t marker = j[at + 1];
        if (marker == 0xFF) {
            ++at;   // fill byte
            continue;
        }
        const size_t len = size_t(j[at + 2]) << 8 | j[at + 3];
        if (len < 2) return false;
        // Frame headers: C0-CF except DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (at + 9 > n) return false;
            *height = uint32_t(j[at + 5]) << 8 | j[at + 6];
            *width = uint32_t(j[at + 7]) << 8 | j[at + 8];
            found = true;
        }
        if (marker == 0xDA) break;   // scan data before any frame header
        at += 2 + len;
    }
    if (!found) return false;
    size_t end = n;
    while (end > 0 && j[end - 1] == 0) --end;
    *length = (end >= 2 && j[end - 2] == 0xFF && j[end - 1] == 0xD9) ? end : n;
    return true;
}
