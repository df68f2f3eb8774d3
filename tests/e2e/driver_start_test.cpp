// Through the shared library only, as an application uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sys/syscall.h>
#include <unistd.h>

#include "rzdrv.h"
#include "sim/scanner_set.h"
#include "support/temp_env.h"

namespace {

// Lower-case hex with no prefix, as the trace prefix writes process and thread ids.
std::string Hex(long v) {
    char b[32];
    std::snprintf(b, sizeof b, "%lx", v);
    return b;
}

class DriverE2E : public ::testing::Test {
protected:
    void SetUp() override {
        RZTerminateDriver();
        // With the set emptied, a start enumerates no scanner, so the trace holds no device lines.
        sim::ScannerSet::Instance().Clear();   // no scanner: the traces below hold no device's lines
    }
    void TearDown() override { RZTerminateDriver(); }
    // SAVEPATH always comes first, so every log goes to the temporary folder; the values given
    // follow it.
    void Configure(const std::string& values) {
        reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "\"\r\n" + values);
    }
    std::string LogPath() const { return dir.file("RZDrv.txt"); }
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
};

TEST_F(DriverE2E, StartAndStopWriteTheirTraceLinesExactly) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    // Two starts with different arguments: the expected lines give only the first one the header
    // and the static library line, while the second writes its entry and exit lines alone.
    ASSERT_EQ(RZInitializeDriver(0x10000), 0);
    ASSERT_EQ(RZInitializeDriver(3), 0);
    ASSERT_EQ(RZTerminateDriver(), 0);
    ASSERT_EQ(RZTerminateDriver(), 0);

    std::string log = rztest::ReadFile(LogPath());
    bool bare = false;
    // bare is set when any line ends without its CR.
    auto lines = rztest::SplitCrLf(log, &bare);
    // Each start enumerates the scanners (none here): the transport's own lines are not
    // part of this sequence.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.find("CUsbIO::GetDeviceList") != std::string::npos; }),
                lines.end());
    EXPECT_FALSE(bare) << "every line ends in CR LF";
    // Each prefixed line starts with the process id, the thread id and a time with three decimals,
    // ending in " : ".
    const std::string prefix = Hex(getpid()) + "-" + Hex(syscall(SYS_gettid)) + ":[0-9]+\\.[0-9]{3} : ";
    std::vector<std::string> expect = {
        "============Debug Start============",
        "Date: [0-9]{4}/[0-9]{1,2}/[0-9]{1,2} [0-9]{2}:[0-9]{2}:[0-9]{2}",
        "Process ID: " + Hex(getpid()),
        "Linux: Version [0-9]+\\.[0-9]+ build [0-9]+ .*",
        "MemoryStatus\\.dwMemoryLoad : [0-9]+",
        "MemoryStatus\\.ullTotalPhys : [0-9]+",
        "MemoryStatus\\.ullAvailPhys : [0-9]+",
        "MemoryStatus\\.ullTotalPageFile : [0-9]+",
        "MemoryStatus\\.ullAvailPageFile : [0-9]+",
        "MemoryStatus\\.ullTotalVirtual : [0-9]+",
        "MemoryStatus\\.ullAvailVirtual : [0-9]+",
        "MemoryStatus\\.ullAvailExtendedVirtual : [0-9]+",
    };
    ASSERT_GT(lines.size(), expect.size());
    size_t i = 0;
    for (; i < expect.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(prefix + expect[i]))) << lines[i];
    // The CPU name line is optional and skipped only when present.
    if (lines[i].find("CPU Name String : ") != std::string::npos) ++i;
    std::vector<std::string> rest = {
        "CPU Family [0-9]+ Model [0-9]+ Stepping [0-9]+",
        "CPU count : [1-8]",
        "CPU frequency : [0-9]+\\.[0-9]{3} Mhz",
        "Driver dll \\(/.*/librzdrv\\.so[.0-9]*\\) version = 1\\.0\\.0\\.0",
        "=> RZInitializeDriver ",
        "\\*\\*\\* Use Quorvix static library\\.",
        "<= RZInitializeDriver ret=0",
        "=> RZInitializeDriver ",
        "<= RZInitializeDriver ret=0",
        "=> RZTerminateDriver",
        "<= RZTerminateDriver ret=0",
    };
    // After the prefixed lines exactly two remain: those of the second terminate.
    ASSERT_EQ(lines.size(), i + rest.size() + 2) << log;
    for (auto& r : rest) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(prefix + r))) << lines[i];
        ++i;
    }
    // Once the log is closed, the second terminate appends its lines bare.
    EXPECT_EQ(lines[i], "=> RZTerminateDriver");
    EXPECT_EQ(lines[i + 1], "<= RZTerminateDriver ret=0");
}

// A start while the driver runs keeps the level read by the first start; only a start after a stop
// picks up the new key, and BUFFERED_LOG 0 puts the header on disk at once.
TEST_F(DriverE2E, ConfigurationIsReadOncePerDriverStart) {
    Configure("\"DEBUGLEVEL\"=dword:00000000\r\n");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    EXPECT_FALSE(rztest::Exists(LogPath())) << "level 0 still in force";
    ASSERT_EQ(RZTerminateDriver(), 0);
    EXPECT_FALSE(rztest::Exists(LogPath()));
    ASSERT_EQ(RZInitializeDriver(1), 0);
    EXPECT_TRUE(rztest::Exists(LogPath())) << "unbuffered: the header is on disk at once";
    ASSERT_EQ(RZTerminateDriver(), 0);
}

TEST_F(DriverE2E, MissingKeyMeansNoLogAnywhere) {
    // An empty registry leaves no driver key, so no SAVEPATH or level is set and no file appears
    // in the folder.
    reg.Write("");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    ASSERT_EQ(RZTerminateDriver(), 0);
    EXPECT_FALSE(rztest::Exists(LogPath()));
}

}  // namespace

#include <sys/wait.h>

namespace {

// An application that exits without RZTerminateDriver: the module's unload hook
// stops the driver and the buffered log reaches the file.
TEST_F(DriverE2E, UnloadHookTerminatesTheDriverAtExit) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    // The child starts the driver and exits without stopping it; exit code 3 marks a failed start.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int r = RZInitializeDriver(1);
        std::exit(r == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log = rztest::ReadFile(LogPath());
    // The child's main thread has the child's process id as its thread id, so both prefix fields
    // are the child's pid; the trailing $ requires the terminate pair to end the log right after
    // the start's last line.
    const std::string prefix = Hex(pid) + "-" + Hex(pid) + ":[0-9]+\\.[0-9]{3} : ";
    EXPECT_TRUE(std::regex_search(log, std::regex(prefix + "<= RZInitializeDriver ret=0\r\n" + prefix +
                                                  "=> RZTerminateDriver\r\n" + prefix +
                                                  "<= RZTerminateDriver ret=0\r\n$")))
        << log;
}

}  // namespace
