// File operations of the trace log and the dump files: created 0600, never through a symlink.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
// Why an existing file was not written to.
enum class FileRefusal { None, NotRegular, ForeignOwner, OtherLinks };

// Appends size bytes, creating the file (mode 0600) when missing; *created tells
// whether this call made it. An existing file is used only when it is a regular file of
// this user with one link (never through a symlink); else false with *refused saying why.
bool AppendFile(const std::string& path, const void* data, size_t size, bool* created = nullptr,
                FileRefusal* refused = nullptr);
// Removes what stands at path (not a folder); false when the folder does not let us.
bool RemoveUnsafeFile(const std::string& path);
// A folder fit for log and dump files: a real folder (not a symlink) of this user or of
// root, that no one else may write to unless it is sticky.
bool SafeSaveFolder(const std::string& path);
// True when the file was removed.
bool RemoveFile(const std::string& path);
// Gives a regular file of this user another name in the same folder (what stood at `to` is
// replaced); true when it was moved.
bool RenameFile(const std::string& from, const std::string& to);
// Creates the folder and any missing parents (mode 0700); true when it exists afterwards.
bool CreateDirectoryPath(const std::string& path);
// Creation time in seconds since 1970 (statx birth time; the last modification time on
// file systems that keep no birth time). False when the file cannot be examined.
bool FileCreationTime(const std::string& path, int64_t* unixSeconds);
bool FileExists(const std::string& path);
}  // namespace platform

namespace platform {
// Creates the folder like CreateDirectoryPath and checks that the last component is a
// real folder of the calling user that no one else may write to.
bool EnsurePrivateDirectory(const std::string& path);
}  // namespace platform
