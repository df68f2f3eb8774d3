// Per-user folder that stands in for the "C:\" default of SAVEPATH.
#pragma once
#include <string>

namespace platform {
// $XDG_STATE_HOME/rzdrv/, else $HOME/.local/state/rzdrv/, else /tmp/rzdrv-state-<uid>/;
// always ends in '/'. Not created here.
std::string DefaultSaveFolder();
}  // namespace platform
