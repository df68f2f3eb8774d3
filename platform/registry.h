// Registry replacement: keys and typed values read from a registry-export text file
// (named by RZDRV_REGISTRY). Key paths as Windows writes them, e.g.
// "HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN"; names compare without case.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
enum class RegResult { Ok, NoKey, NoValue, WrongType };

// Each call re-reads the file, so values read "afresh" see edits.
RegResult RegReadString(const std::string& key, const std::string& name, std::string* out);
RegResult RegReadDword(const std::string& key, const std::string& name, uint32_t* out);
bool RegKeyExists(const std::string& key);
}  // namespace platform

namespace platform {
// In-memory values layered over the file (device setup entries of virtual devices).
void RegSetOverlayString(const std::string& key, const std::string& name, const std::string& value);
void RegClearOverlay();

// System-wide file used when RZDRV_REGISTRY is not set.
constexpr const char* kDefaultRegistryFile = "/etc/rzdrv/registry.reg";
std::string RegistryFilePath();
// One warning line when the registry file is named (RZDRV_REGISTRY, or the system-wide
// file when present) but missing, not readable or without its header line; else empty.
std::string RegFileWarning();
// Skipped lines of the most recent read ("line 7: bad value line skipped").
std::vector<std::string> RegLastDiagnostics();
}  // namespace platform
