// Anonymous temporary file: no name on disk, owner-only, its whole size reserved at
// creation so that a full disk shows up there and not in the middle of a job.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
enum class TempFileOp { Open, Reserve, Read, Write };
// Test seam: return an errno to make the operation fail, or 0; a transfer may lower
// *count to force a short read or write.
using TempFileFaultHook = int (*)(TempFileOp op, size_t* count);
void SetTempFileFaultHook(TempFileFaultHook hook);

// Directory for temporary files: $TMPDIR when it names a directory, else /var/tmp
// (disk-backed on most systems), else /tmp; empty when none is usable.
std::string TempDirectory();

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { Close(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Takes the other's file over (the other is left closed); closes its own first.
    TempFile& operator=(TempFile&& other) noexcept;

    // Creates the file with size bytes reserved. On failure returns false and *error
    // names the step: "Can not get temp path", "Can not get Temp File Name",
    // "Can not create temp file", "Set file pointer error" or
    // "DISK_FULL:Set End of File Error". dir empty = TempDirectory().
    bool Create(uint64_t size, const char** error, const std::string& dir = std::string());
    // Positioned transfers of exactly count bytes (short transfers are continued);
    // false with *err set to the errno when the whole count could not be moved.
    // Safe to call from two threads on disjoint ranges.
    bool ReadAt(void* dst, size_t count, uint64_t offset, int* err) const;
    bool WriteAt(const void* src, size_t count, uint64_t offset, int* err) const;
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    uint64_t Size() const { return size_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};
}  // namespace platform
