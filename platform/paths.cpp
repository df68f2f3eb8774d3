#include "platform/paths.h"

#include <cstdlib>
#include <unistd.h>

namespace platform {
// rzscan keeps a twin of this rule (tools/rzscan_config.cpp, DefaultSaveFolder) to say where
// the log went: it sees only the public header, and the API has no call that names the
// folder. tests/tools/rzscan_config_test.cpp holds the two together.
std::string DefaultSaveFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/rzdrv/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/rzdrv/";
    return "/tmp/rzdrv-state-" + std::to_string(::getuid()) + "/";
}
}  // namespace platform
