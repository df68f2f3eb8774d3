// Interim registry: no keys until the registry-file reader lands.
#include "platform/registry.h"

namespace platform {
RegResult RegReadString(const std::string&, const std::string&, std::string*) { return RegResult::NoKey; }
RegResult RegReadDword(const std::string&, const std::string&, uint32_t*) { return RegResult::NoKey; }
bool RegKeyExists(const std::string&) { return false; }
}  // namespace platform

namespace platform {
void RegSetOverlayString(const std::string&, const std::string&, const std::string&) {}
void RegClearOverlay() {}
}  // namespace platform
