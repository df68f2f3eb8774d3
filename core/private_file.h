// Writing the trace log and the dump files: an existing file is used only when it is a
// regular file of this user with one link; any other is replaced when the folder lets us
// remove it, else skipped.
#pragma once
#include <cstddef>
#include <string>

// Appends size bytes to path. *note receives a trace text when an unsafe file stood at the
// path (replaced or skipped), else stays empty.
bool AppendPrivateFile(const std::string& path, const void* data, size_t size, std::string* note);
// The same for the trace log: the note about a replaced log opens the new one.
bool AppendLogFile(const std::string& path, const void* data, size_t size);
