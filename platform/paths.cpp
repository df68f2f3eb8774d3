#include "platform/paths.h"

#include <cstdlib>
#include <unistd.h>

namespace platform {
std::string DefaultSaveFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/rzdrv/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/rzdrv/";
    return "/tmp/rzdrv-state-" + std::to_string(::getuid()) + "/";
}
}  // namespace platform
