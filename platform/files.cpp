/*
 * Wraps POSIX calls for appending, removing and renaming files and for making and checking
 * folders. An existing file is written to or renamed only when Unsafe finds a regular file owned
 * by the effective user with one link. Folders are judged by their owner and write bits. Failure
 * is reported as false.
 */
#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
// The reason an existing file may not be written to, or None.
FileRefusal Unsafe(const struct stat& st) {
    // Refuses anything but a regular file (a FIFO, a device, or a symlink seen by lstat), a file
    // of another effective user, and a file with a second hard link.
    if (!S_ISREG(st.st_mode)) return FileRefusal::NotRegular;
    if (st.st_uid != ::geteuid()) return FileRefusal::ForeignOwner;
    if (st.st_nlink != 1) return FileRefusal::OtherLinks;
    return FileRefusal::None;
}
}  // namespace

bool AppendFile(const std::string& path, const void* data, size_t size, bool* created, FileRefusal* refused) {
    if (created) *created = false;
    if (refused) *refused = FileRefusal::None;
    if (path.empty()) return false;
    bool made = false;
    // Try to create exclusively first, so we know whether the file is new.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        made = true;
    } else if (errno == EEXIST) {
        // Non-blocking, so that a FIFO planted here cannot hold the caller.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        FileRefusal why = FileRefusal::None;
        // If the reopen failed, lstat still supplies a reason. A symlink fails under O_NOFOLLOW
        // and is refused as NotRegular. If stat also fails, why stays None and the fd < 0 check
        // returns false.
        if (fd >= 0 ? ::fstat(fd, &st) == 0 : ::lstat(path.c_str(), &st) == 0) why = Unsafe(st);
        if (why != FileRefusal::None) {
            if (fd >= 0) ::close(fd);
            if (refused) *refused = why;
            return false;
        }
    }
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    bool ok = true;
    // Short writes continue from where they stopped, and EINTR is retried.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    if (created) *created = made;
    return ok;
}

bool RemoveFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    struct stat st;
    // The source must pass the same checks as an append target.
    if (from.empty() || to.empty() || ::lstat(from.c_str(), &st) != 0 || Unsafe(st) != FileRefusal::None) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveUnsafeFile(const std::string& path) {
    struct stat st;
    // Removes anything but a directory; for a symlink, only the link itself goes.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool SafeSaveFolder(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The folder must belong to the effective user or root, and must not be writable by group or
    // others unless the sticky bit is set. For example, 1777 passes and 0775 fails.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

bool CreateDirectoryPath(const std::string& path) {
    if (path.empty()) return false;
    std::string cur;
    size_t i = 0;
    // Each prefix up to a slash is made with mode 0700, and existing ones are accepted; "a/b"
    // makes "a", then "a/b". The empty prefix before a leading slash is skipped.
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        cur = path.substr(0, slash);
        if (!cur.empty()) {
            if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        i = slash + 1;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileCreationTime(const std::string& path, int64_t* unixSeconds) {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return false;
    // Birth time when the filesystem reports it, else modification time.
    if (sx.stx_mask & STATX_BTIME)
        *unixSeconds = sx.stx_btime.tv_sec;
    else
        *unixSeconds = sx.stx_mtime.tv_sec;
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace platform

namespace platform {
bool EnsurePrivateDirectory(const std::string& path) {
    if (!CreateDirectoryPath(path)) return false;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return false;
    // Ownership is compared with the real user id here, and any group or other write bit (022)
    // fails the check.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}
}  // namespace platform
