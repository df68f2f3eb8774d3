// The driver's configuration for tests of the image dumps: trace folder and debug level 3.
#pragma once
#include "core/debug_print.h"
#include "core/driver_config.h"
#include "support/temp_env.h"

namespace jobtest {

// Loads a configuration whose trace folder is `dir` at debug level 3, the dumps' level.
inline void LoadDumpConfig(rztest::TempRegistry& reg, const rztest::TempDir& dir) {
    ResetDriverLogForTest();
    reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "\"\r\n\"DEBUGLEVEL\"=dword:00000003\r\n");
    LoadDriverConfig();
}

}  // namespace jobtest
