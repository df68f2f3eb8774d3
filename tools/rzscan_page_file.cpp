/*
 * Page files are written under a hidden temporary name in the output folder and renamed only when
 * whole. CheckOutputFolder inspects a path without creating anything, while MakeOutputFolder
 * creates each missing folder and then proves a file can be made there. A PageFile is used as
 * Create, then any number of Append calls, then Finish. Create writes a PNM header for the asked
 * number of lines; Finish cuts a partial last line, rewrites that header in place at the same
 * length, and renames the file. Abandon, also run by the destructor, closes and unlinks whatever
 * temporary file remains.
 */
#include "rzscan_page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
std::string Errno() { return std::strerror(errno); }

// Loops over short writes and retries on EINTR; a zero-byte write counts as failure so the loop
// cannot spin.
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

// pwrite writes at an absolute offset and leaves the file position alone.
bool WriteAllAt(int fd, const std::string& s, off_t at) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t w = ::pwrite(fd, s.data() + done, s.size() - done, at + off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

// The last part of a path has an extension ("scan.pnm"): a dot after its first character.
bool LooksLikeFileName(const std::string& path) {
    // Trailing slashes are stripped but a lone "/" is kept. Example: "out/scan.pnm/" gives
    // "scan.pnm" with its dot at 4, so true; ".hidden" (dot at 0) and "a." (nothing after the dot)
    // give false.
    std::string s = path;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    const std::string last = s.substr(s.rfind('/') == std::string::npos ? 0 : s.rfind('/') + 1);
    const size_t dot = last.rfind('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < last.size() && last != "..";
}

// Renames without replacing an existing file: renameat2 where the file system has it,
// else a hard link (which refuses an existing name) and an unlink.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL and ENOSYS mean renameat2 is unavailable here; any other errno, EEXIST included, is
    // left for the caller to report.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}
}  // namespace

namespace {
// A real file, so read-only file systems and missing rights show now, before a sheet is fed.
bool ProbeFolder(const std::string& folder, std::string* error) {
    std::string probe = folder + "/.rzscan-probe-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so the string's own buffer is passed.
    const int fd = ::mkstemp(&probe[0]);
    if (fd < 0) {
        *error = "cannot write into the output folder " + folder + ": " + Errno();
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// The folders of a path from the outermost: "a/b/c" gives a, a/b, a/b/c.
std::vector<std::string> PathPrefixes(const std::string& path) {
    std::vector<std::string> out;
    for (size_t i = 1; i <= path.size(); ++i)
        if ((i == path.size() || path[i] == '/') && path[i - 1] != '/') out.push_back(path.substr(0, i));
    return out;
}
}  // namespace

bool CheckOutputFolder(const std::string& folder, std::string* error, int* exitCode) {
    struct stat st;
    *exitCode = 3;
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *error = "the output folder " + folder + " is not a folder";
            return false;
        }
        return ProbeFolder(folder, error);
    }
    // ENOTDIR, where part of the path is a file, drops through to the loop, which names that part.
    if (errno != ENOENT && errno != ENOTDIR) {
        *error = "cannot use the output folder " + folder + ": " + Errno();
        return false;
    }
    if (errno == ENOENT && LooksLikeFileName(folder)) {
        *error = "-o names the folder for the page files, and " + folder +
                 " looks like a file name; give a folder (made when missing), or create it first if it "
                 "is one (file names come from --batch)";
        *exitCode = 2;
        return false;
    }
    // The nearest part of the path that exists must be a folder this user may add to.
    std::string parent = folder[0] == '/' ? "/" : ".";
    for (const std::string& p : PathPrefixes(folder)) {
        if (::stat(p.c_str(), &st) != 0) {
            if (errno == ENOENT) break;
            *error = "cannot use the output folder " + folder + ": " + p + ": " + Errno();
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            *error = "cannot use the output folder " + folder + ": " + p + " is not a folder";
            return false;
        }
        parent = p;
    }
    // Adding an entry to a folder needs both write and search rights.
    if (::access(parent.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot use the output folder " + folder + ": cannot create folders in " + parent + ": " + Errno();
        return false;
    }
    return true;
}

bool MakeOutputFolder(const std::string& folder, std::string* error) {
    for (const std::string& p : PathPrefixes(folder)) {
        // EEXIST is accepted even when the name is a file; the stat below catches this for the
        // final folder.
        if (::mkdir(p.c_str(), 0777) == 0 || errno == EEXIST) continue;
        *error = "cannot make the output folder " + folder + ": " + p + ": " + Errno();
        return false;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "the output folder " + folder + " is not a folder";
        return false;
    }
    return ProbeFolder(folder, error);
}

std::string PageFile::Header(uint64_t lines, size_t width) const {
    // Example: "P5", 2480 pixels, 3508 lines and a maxval give "P5\n2480 " plus "3508\n255\n", 17
    // bytes. Finishing with 100 lines pads one blank to keep 17, and fewer lines never need more
    // width.
    const std::string tail = std::to_string(lines) + "\n" + (maxval_ ? "255\n" : "");
    std::string head = magic_ + "\n" + std::to_string(pixels_) + " ";
    // Blanks between the two numbers keep the header's length: any amount of white space
    // may separate them.
    if (width > head.size() + tail.size()) head.append(width - head.size() - tail.size(), ' ');
    return head + tail;
}

bool PageFile::Create(const std::string& folder, const std::string& name, const char* magic, bool withMaxval,
                      uint32_t pixels, uint32_t lines, std::string* error) {
    Abandon();
    kept_.clear();
    path_ = folder + "/" + name;
    temp_ = folder + "/." + name + ".XXXXXX";
    magic_ = magic;
    maxval_ = withMaxval;
    pixels_ = pixels;
    askedLines_ = lines;
    bytes_ = 0;
    fd_ = ::mkostemp(&temp_[0], O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot create a file in " + folder + ": " + Errno();
        temp_.clear();
        return false;
    }
    // umask can only be read by setting it, so it is restored at once; fchmod then gives the mode
    // a normally created file would get, as mkostemp creates it 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Width 0 means no padding; this length becomes the fixed header size for Finish.
    const std::string header = Header(lines, 0);
    headerSize_ = header.size();
    if (::fchmod(fd_, 0666 & ~mask) != 0 ||
        !WriteAll(fd_, reinterpret_cast<const uint8_t*>(header.data()), header.size())) {
        *error = "cannot write " + path_ + ": " + Errno();
        Abandon();
        return false;
    }
    return true;
}

bool PageFile::Append(const uint8_t* data, size_t size, std::string* error) {
    if (fd_ < 0) {
        *error = "cannot write " + path_ + ": no file";
        return false;
    }
    if (!WriteAll(fd_, data, size)) {
        *error = "cannot write " + path_ + ": " + Errno();
        return false;
    }
    bytes_ += size;
    return true;
}

bool PageFile::Finish(uint32_t bytesPerLine, bool replace, uint64_t* lines, std::string* error) {
    if (fd_ < 0 || bytesPerLine == 0) {
        *error = "cannot write " + path_ + ": no file";
        return false;
    }
    *lines = bytes_ / bytesPerLine;
    if (*lines > askedLines_) {
        // The driver never delivers more lines than asked; a page that did is not trusted.
        *error = "the page came with " + std::to_string(*lines) + " lines, more than the " +
                 std::to_string(askedLines_) + " asked for";
        Abandon();
        return false;
    }
    bool ok = true;
    const uint64_t whole = *lines * bytesPerLine;
    if (whole != bytes_) ok = ::ftruncate(fd_, off_t(headerSize_ + whole)) == 0;
    // The header is rewritten only when the count changed; its equal width keeps the image data
    // from moving.
    if (ok && *lines != askedLines_) ok = WriteAllAt(fd_, Header(*lines, headerSize_), 0);
    if (!ok) *error = "cannot write " + path_ + ": " + Errno();
    // A close error is reported only when nothing failed earlier, so the first reason survives.
    if (::close(fd_) != 0 && ok) {
        ok = false;
        *error = "cannot write " + path_ + ": " + Errno();
    }
    fd_ = -1;
    if (!ok) {
        Abandon();
        return false;
    }
    // With replace, rename overwrites an existing file; errno is read right after for the message.
    if (!(replace ? ::rename(temp_.c_str(), path_.c_str()) == 0 : RenameNoReplace(temp_, path_))) {
        *error = (errno == EEXIST ? path_ + " appeared during the scan; the page is not written over it"
                                  : "cannot give the page the name " + path_ + ": " + Errno());
        // The page is whole and the scanner has fed its sheet: it stays, under the name it has.
        kept_ = temp_;
        // Clearing temp_ keeps Abandon and the destructor from unlinking the kept page.
        temp_.clear();
        *error += "; the page is kept as " + kept_;
        return false;
    }
    temp_.clear();
    return true;
}

// Repeated calls do nothing more, since the descriptor and name are cleared.
void PageFile::Abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}
