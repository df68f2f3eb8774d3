/*
 * Appends to a log or dump file through platform::AppendFile, which reports why it refused an
 * existing file. A refused file is removed and the append is retried once, and the outcome is kept
 * as a note. AppendLogFile writes that note into the new file after its data.
 */
#include "core/private_file.h"

#include "platform/files.h"

namespace {
const char* Why(platform::FileRefusal r) {
    switch (r) {
    case platform::FileRefusal::NotRegular: return "is not a regular file";
    case platform::FileRefusal::ForeignOwner: return "belongs to another user";
    case platform::FileRefusal::OtherLinks: return "has other links";
    default: return "is unusable";
    }
}
}  // namespace

bool AppendPrivateFile(const std::string& path, const void* data, size_t size, std::string* note) {
    note->clear();
    platform::FileRefusal refused = platform::FileRefusal::None;
    if (platform::AppendFile(path, data, size, nullptr, &refused)) return true;
    // A failure without a refusal reason is an ordinary write error, so no removal is tried.
    if (refused == platform::FileRefusal::None) return false;
    // Removing the name never touches what a link pointed at.
    if (!platform::RemoveUnsafeFile(path)) {
        *note = "File " + path + " " + Why(refused) + ": skipped";
        return false;
    }
    *note = "File " + path + " " + Why(refused) + ": replaced";
    return platform::AppendFile(path, data, size, nullptr, &refused);
}

bool AppendLogFile(const std::string& path, const void* data, size_t size) {
    std::string note;
    if (!AppendPrivateFile(path, data, size, &note)) return false;
    if (!note.empty()) {
        note += "\r\n";
        platform::AppendFile(path, note.data(), note.size());
    }
    return true;
}
