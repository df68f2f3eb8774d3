// rzscan tells where the driver's trace log went by the driver's own folder rule, which it
// keeps as a twin (it sees only the public header): the two must not drift apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "support/temp_env.h"
#include "tools/rzscan_config.h"

namespace {

// Sets or unsets variables for the life of the guard.
class EnvGuard {
public:
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, {old != nullptr, old ? old : ""}});
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.first) ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace

// Without SAVEPATH both take the per-user folder, whatever the environment holds; a
// SAVEPATH is taken with one '/' after it.
TEST(RzscanConfig, TraceFolderIsTheDrivers) {
    rztest::TempDir dir;
    const std::string reg = dir.file("registry.reg");
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n\"DEBUGLEVEL\"=dword:00000001\r\n";
    rztest::WriteFile(reg, head);
    const std::string state = dir.file("state"), home = dir.file("home");
    struct Case {
        const char *xdg, *home;
    } cases[] = {
        {state.c_str(), home.c_str()},
        {nullptr, home.c_str()},
        {"relative/state", home.c_str()},
        {"", home.c_str()},
        {nullptr, nullptr},
        {"relative/state", "relative/home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EnvGuard env;
        env.Set("RZDRV_REGISTRY", reg.c_str());
        env.Set("XDG_STATE_HOME", c.xdg);
        env.Set("HOME", c.home);
        const TraceSettings t = ReadTraceSettings();
        EXPECT_EQ(t.level, 1u);
        EXPECT_EQ(t.logPath, platform::DefaultSaveFolder() + "RZDrv.txt");
    }

    for (const char* save : {"/var/log/scans", "/var/log/scans/"}) {
        SCOPED_TRACE(save);
        rztest::WriteFile(reg, head + "\"SAVEPATH\"=\"" + save + "\"\r\n");
        EnvGuard env;
        env.Set("RZDRV_REGISTRY", reg.c_str());
        EXPECT_EQ(ReadTraceSettings().logPath, "/var/log/scans/RZDrv.txt");
    }
}
