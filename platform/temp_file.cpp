/*
 * Backs storage with an unnamed temporary file. OpenAnonymous makes a file that no name points to
 * (O_TMPFILE, or a mkostemp file removed at once), TempFile::Create reserves its full size up
 * front, and ReadAt and WriteAt transfer data at given offsets. A hook, consulted before each
 * open, reservation and transfer, can inject an error number or shorten a transfer. The object
 * owns its descriptor, which Close and move assignment release.
 */
#include "platform/temp_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {
std::atomic<TempFileFaultHook> g_fault{nullptr};

// Returns the error number to simulate, 0 for none; the hook may also lower *count to force a
// short transfer.
int Injected(TempFileOp op, size_t* count) {
    TempFileFaultHook hook = g_fault.load();
    return hook ? hook(op, count) : 0;
}

bool IsDirectory(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenAnonymous(const std::string& dir) {
#ifdef O_TMPFILE
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Older kernels and some file systems lack O_TMPFILE: fall back to a named file
    // removed at once. Other errors (no access, no such directory) are final.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
    std::string pattern = dir + "/rzpipe-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The 077 mask keeps the named file private for the moment it exists; fchmod then sets 0600
    // explicitly.
    int old = ::umask(077);
    int fd2 = ::mkostemp(name.data(), O_CLOEXEC);
    ::umask(old);
    if (fd2 < 0) return -1;
    ::unlink(name.data());
    ::fchmod(fd2, 0600);
    return fd2;
}
}  // namespace

void SetTempFileFaultHook(TempFileFaultHook hook) { g_fault.store(hook); }

std::string TempDirectory() {
    const char* env = std::getenv("TMPDIR");
    if (IsDirectory(env)) return env;
    if (IsDirectory("/var/tmp")) return "/var/tmp";
    if (IsDirectory("/tmp")) return "/tmp";
    return std::string();
}

bool TempFile::Create(uint64_t size, const char** error, const std::string& dirIn) {
    // Any file held before is released first, so on failure the object is left empty.
    Close();
    const char* dummy = nullptr;
    // Callers may pass no error pointer; messages then go to a local.
    if (!error) error = &dummy;
    std::string dir = dirIn.empty() ? TempDirectory() : dirIn;
    if (dir.empty()) {
        *error = "Can not get temp path";
        return false;
    }
    size_t none = 0;
    int e = Injected(TempFileOp::Open, &none);
    int fd = e ? (errno = e, -1) : OpenAnonymous(dir);
    if (fd < 0) {
        *error = (errno == EEXIST) ? "Can not get Temp File Name" : "Can not create temp file";
        return false;
    }
    // off_t is signed, so sizes above INT64_MAX can be neither reserved nor set.
    if (size > uint64_t(INT64_MAX)) {
        ::close(fd);
        *error = "Set file pointer error";
        return false;
    }
    // Reserve real blocks: a sparse file would only fail later, on some write mid-job.
    e = Injected(TempFileOp::Reserve, &none);
    // posix_fallocate returns the error number instead of setting errno; a size of 0 skips it.
    int rc = e ? e : (size ? ::posix_fallocate(fd, 0, off_t(size)) : 0);
    if (rc == EOPNOTSUPP || rc == EINVAL) {
        // A file system without reservation: size the file and rely on checked writes.
        rc = ::ftruncate(fd, off_t(size)) == 0 ? 0 : errno;
        // ENOSPC and EDQUOT fall through and are reported as disk full below.
        if (rc != 0 && rc != ENOSPC && rc != EDQUOT) {
            ::close(fd);
            *error = "Set file pointer error";
            return false;
        }
    }
    if (rc != 0) {
        ::close(fd);
        *error = "DISK_FULL:Set End of File Error";
        return false;
    }
    fd_ = fd;
    size_ = size;
    return true;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    // Self-assignment keeps the file open; otherwise the old file is closed and other is left
    // empty.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
        other.size_ = 0;
    }
    return *this;
}

bool TempFile::ReadAt(void* dst, size_t count, uint64_t offset, int* err) const {
    uint8_t* p = static_cast<uint8_t*>(dst);
    while (count) {
        size_t chunk = count;
        int e = Injected(TempFileOp::Read, &chunk);
        // A hook answer of 0, or one larger than asked, means the transfer is not shortened.
        if (chunk == 0 || chunk > count) chunk = count;
        ssize_t got = e ? (errno = e, -1) : ::pread(fd_, p, chunk, off_t(offset));
        // An interrupted call is retried with the same chunk.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // 0 = end of file inside the reserved size: the file was cut behind our back.
            if (err) *err = got < 0 ? errno : EIO;
            return false;
        }
        // Short reads continue at the advanced offset until count bytes have arrived.
        p += got;
        count -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

bool TempFile::WriteAt(const void* src, size_t count, uint64_t offset, int* err) const {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    while (count) {
        size_t chunk = count;
        int e = Injected(TempFileOp::Write, &chunk);
        if (chunk == 0 || chunk > count) chunk = count;
        ssize_t put = e ? (errno = e, -1) : ::pwrite(fd_, p, chunk, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that puts 0 bytes is reported as EIO.
            if (err) *err = put < 0 ? errno : EIO;
            return false;
        }
        p += put;
        count -= size_t(put);
        offset += uint64_t(put);
    }
    return true;
}

void TempFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}
}  // namespace platform
