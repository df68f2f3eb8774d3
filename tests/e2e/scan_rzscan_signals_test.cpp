// rzscan under every signal a user sends: Ctrl-C, SIGTERM (kill, timeout), SIGHUP (a closed
// terminal), Ctrl-C twice, and a standard output whose reader went away (rzscan | head). At
// any moment of a run the job is cancelled (no sheet is fed past the page in progress), only
// whole pages stay, no hidden temporary file is left, and the exit status is the signal's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rzscan_run.h"

using namespace rzscantest;

namespace {
using Clock = std::chrono::steady_clock;

// rzscan with standard output on a pipe the test reads (or closes), standard error in
// err.txt.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child Spawn(const rztest::TempDir& dir, const std::string& env, const std::string& args) {
    Child c;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return c;
    const std::string cmd = "cd '" + dir.path() + "' && exec env " + RunEnvironment(dir) + env + " '" +
                            RzscanPath() + "' " + args + " 2> err.txt";
    c.pid = ::fork();
    if (c.pid == 0) {
        ::dup2(p[1], 1);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(p[1]);
    c.out = p[0];
    return c;
}

// Appends what the child writes to *seen until `text` is in it, the pipe ends or `seconds`
// pass (text empty: to the end). True when the text came.
bool ReadUntil(int fd, const std::string& text, double seconds, std::string* seen) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (text.empty() || seen->find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, int(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return text.empty();
        seen->append(buf, size_t(n));
    }
    return true;
}

// Waits for the child; a child still running after `seconds` is killed and the wait fails.
bool Reap(pid_t pid, double seconds, int* status) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (::waitpid(pid, status, WNOHANG) == pid) return true;
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, status, 0);
    return false;
}

// The example configuration with raw pages and a level-1 trace in dir/logs, which shows
// what the driver asked of the scanner.
std::string TracedRegistry(const rztest::TempDir& dir) {
    ::mkdir(dir.file("logs").c_str(), 0700);
    rztest::WriteFile(dir.file("traced.reg"), std::string(kRawRegistry) + "\"DEBUGLEVEL\"=dword:00000001\n\"SAVEPATH\"=\"" +
                                                  dir.file("logs") + "\"\n");
    return "RZDRV_REGISTRY='" + dir.file("traced.reg") + "'";
}

// Sheets the scanner was told to feed: the reserve-unit command (0xE6) with byte 11 zero
// takes the next sheet.
unsigned SheetsFed(const std::string& trace) {
    unsigned fed = 0;
    for (size_t at = trace.find("cmd=0xE6"); at != std::string::npos; at = trace.find("cmd=0xE6", at + 1)) {
        std::string line = trace.substr(at, trace.find('\n', at) - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "00") == 0) ++fed;
    }
    return fed;
}

// The trace holds a line that ends in `text` (lines end in CR LF).
bool HasLineEnding(const std::string& trace, const std::string& text) {
    return trace.find(text + "\r\n") != std::string::npos || trace.find(text + "\n") != std::string::npos;
}

constexpr const char* kArgs = "-y 279.4 -o out";
constexpr uint32_t kLines = 3300;   // Letter at 300 dpi

// Empty when the folder holds page-001.pgm to page-N.pgm, each whole, and nothing else;
// else what is wrong. *pages receives N.
std::string OnlyWholePages(const rztest::TempDir& dir, unsigned* pages) {
    const std::vector<std::string> files = FolderEntries(dir.file("out"));
    *pages = unsigned(files.size());
    for (unsigned i = 0; i < files.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "page-%03u.pgm", i + 1);
        if (files[i] != name) return "unexpected file " + files[i];
        std::string head;
        rztest::ReadFileInto(dir.file("out/" + files[i]), &head, 0, 64);
        unsigned w = 0, h = 0, max = 0;
        int used = 0;
        struct stat st;
        if (std::sscanf(head.c_str(), "P5 %u %u %u%n", &w, &h, &max, &used) != 3 || w != kLetterPixels ||
            h != kLines || ::stat(dir.file("out/" + files[i]).c_str(), &st) != 0 ||
            uint64_t(st.st_size) != uint64_t(used) + 1 + uint64_t(w) * h)
            return files[i] + " is not a whole page";
    }
    return "";
}

// How a round ends the run.
enum class Act { Signal, SignalTwice, CloseOutput };

struct SignalCase {
    const char* name;
    Act act;
    int sig;
    int status;
    const char* said;   // rzscan's word for it on standard error
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class RzscanSignal : public ::testing::TestWithParam<SignalCase> {};

// The time from "Driver started" to the end of an undisturbed run of three pages: the span
// the rounds' moments are drawn from (a run of many sheets is still scanning then).
double RunSpan() {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("scanners.txt"), "count = 1\nserial = RZSIG\nsheets = 3\n");
    rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
    Child c = Spawn(dir, "RZDRV_REGISTRY=raw.reg", kArgs);
    std::string seen;
    ReadUntil(c.out, "Driver started", 60, &seen);
    const auto from = Clock::now();
    ReadUntil(c.out, "", 120, &seen);
    int st = 0;
    Reap(c.pid, 60, &st);
    ::close(c.out);
    return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

// 20 rounds, each with the signal at a random moment from the driver's start through the
// scan of the first pages: device opening, job start, mid-page, between pages.
TEST_P(RzscanSignal, AtAnyMomentCancelsTheJobAndKeepsOnlyWholePages) {
    const SignalCase& c = GetParam();
    const double span = RunSpan();
    std::mt19937 random(20240 + unsigned(c.sig) + unsigned(c.act) * 100);
    std::uniform_real_distribution<double> moment(0.0, span);
    std::uniform_int_distribution<int> gapMs(0, 100);
    unsigned cancelled = 0;
    for (int round = 0; round < 20; ++round) {
        const double at = moment(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(at) + " s after the start");
        rztest::TempDir dir;
        rztest::WriteFile(dir.file("scanners.txt"), "count = 1\nserial = RZSIG\nsheets = 40\n");
        Child child = Spawn(dir, TracedRegistry(dir), kArgs);
        ASSERT_GT(child.pid, 0);
        std::string out;
        ASSERT_TRUE(ReadUntil(child.out, "Driver started", 60, &out)) << out;
        std::this_thread::sleep_for(std::chrono::duration<double>(at));
        if (c.act == Act::CloseOutput) {
            ::close(child.out);
            child.out = -1;
        } else {
            ::kill(child.pid, c.sig);
            if (c.act == Act::SignalTwice) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
                ::kill(child.pid, c.sig);
            }
            ReadUntil(child.out, "", 120, &out);
            ::close(child.out);
        }
        int st = 0;
        ASSERT_TRUE(Reap(child.pid, 120, &st)) << "rzscan did not end";
        const std::string err = rztest::ReadFile(dir.file("err.txt"));
        ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st) << "\n" << out << err;
        EXPECT_EQ(WEXITSTATUS(st), c.status) << out << err;
        unsigned pages = 0;
        const std::string wrong = OnlyWholePages(dir, &pages);
        EXPECT_EQ(wrong, "") << out << err;
        // Said on standard error, and the count on standard output is what the folder holds.
        const bool endedAtOnce = err.find("ending without waiting") != std::string::npos ||
                                 err.find("ending at once") != std::string::npos;
        EXPECT_TRUE(err.find(std::string(c.said) + ": the job was cancelled") != std::string::npos ||
                    err.find(std::string(c.said) + " before the scan began") != std::string::npos || endedAtOnce)
            << err;
        const size_t count = out.find(" written to out");
        if (count != std::string::npos) {
            EXPECT_EQ(std::strtoul(out.c_str() + out.rfind('\n', count) + 1, nullptr, 10), pages) << out;
        }
        // No sheet past the page in progress was fed, and a page in progress was cancelled,
        // not left to run (a run ended at once leaves its trace short: the count still holds).
        const std::string trace = rztest::ReadFile(dir.file("logs/RZDrv.txt"));
        const unsigned fed = SheetsFed(trace);
        EXPECT_LE(fed, pages + 1) << err;
        if (fed == pages + 1 && !endedAtOnce) {
            EXPECT_TRUE(HasLineEnding(trace, " Ctrl = 1")) << "page " << fed << " was not cancelled";
            ++cancelled;
        }
    }
    // Most moments fall inside a page.
    if (c.act != Act::SignalTwice) {
        EXPECT_GT(cancelled, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ScanE2E, RzscanSignal,
    ::testing::Values(SignalCase{"CtrlC", Act::Signal, SIGINT, 130, "interrupted"},
                      SignalCase{"Term", Act::Signal, SIGTERM, 143, "terminated"},
                      SignalCase{"Hangup", Act::Signal, SIGHUP, 129, "hung up"},
                      SignalCase{"CtrlCTwice", Act::SignalTwice, SIGINT, 130, "interrupted"},
                      SignalCase{"OutputClosed", Act::CloseOutput, SIGPIPE, 141, "standard output closed"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Ctrl-C while the scanner has stopped sending (a page's data never comes): rzscan says at
// once what it waits for, and a second Ctrl-C ends it at once with the whole pages only.
TEST(ScanE2E, RzscanSecondCtrlCEndsAStalledTransferAtOnce) {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("scanners.txt"),
                      "count = 1\nserial = RZSTALL\nsheets = 3\nfault = timeout op=read sheet=1 phase=data\n");
    rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
    Child child = Spawn(dir, "RZDRV_REGISTRY=raw.reg", kArgs);
    ASSERT_GT(child.pid, 0);
    std::string out;
    // Page 1 is written and page 2's file waits for data that does not come.
    const bool stalled = ReadUntil(child.out, "page 1: out/page-001.pgm", 60, &out);
    bool waiting = false;
    for (int i = 0; stalled && i < 3000 && !waiting; ++i) {
        for (const std::string& f : FolderEntries(dir.file("out"))) waiting = waiting || f.rfind(".page-002.pgm.", 0) == 0;
        ::usleep(2000);
    }
    if (!stalled || !waiting) {
        ::kill(child.pid, SIGKILL);
        int st;
        ::waitpid(child.pid, &st, 0);
        FAIL() << "no stalled page 2\n" << out << rztest::ReadFile(dir.file("err.txt"));
    }
    ::usleep(1500 * 1000);
    ::kill(child.pid, SIGINT);
    // Said within a few seconds (the driver's transfer time-out is 30 s).
    std::string err;
    for (int i = 0; i < 500 && err.find("waiting up to") == std::string::npos; ++i) {
        ::usleep(10 * 1000);
        err = rztest::ReadFile(dir.file("err.txt"));
    }
    EXPECT_NE(err.find("rzscan: interrupted: waiting up to "), std::string::npos) << err;
    EXPECT_NE(err.find(" for the driver to cancel page 2 (the scanner has sent nothing for "), std::string::npos) << err;
    EXPECT_NE(err.find("Ctrl-C again ends rzscan at once, keeping only whole pages"), std::string::npos) << err;
    const auto second = Clock::now();
    ::kill(child.pid, SIGINT);
    int st = 0;
    ASSERT_TRUE(Reap(child.pid, 10, &st)) << "a second Ctrl-C did not end rzscan";
    const double took = std::chrono::duration<double>(Clock::now() - second).count();
    ReadUntil(child.out, "", 5, &out);
    ::close(child.out);
    err = rztest::ReadFile(dir.file("err.txt"));
    ASSERT_TRUE(WIFEXITED(st)) << err;
    EXPECT_EQ(WEXITSTATUS(st), 130) << err;
    EXPECT_LT(took, 10.0);
    EXPECT_NE(err.find("rzscan: interrupted, then signalled again: ending at once, keeping only whole pages"),
              std::string::npos)
        << err;
    EXPECT_NE(out.find("1 page written to out\n"), std::string::npos) << out;
    unsigned pages = 0;
    EXPECT_EQ(OnlyWholePages(dir, &pages), "");
    EXPECT_EQ(pages, 1u);
}

// Standard output that cannot be written (a full disk) fails the run with a message, also
// when the pages were written; the driver's stop comes before the trace log's line.
TEST(ScanE2E, RzscanStandardOutputLostFailsTheRun) {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("scanners.txt"), "count = 1\nserial = RZFULL\nsheets = 2\n");
    for (const char* args : {"--pages 1 -y 20 -o pages", "--version", "-L"}) {
        SCOPED_TRACE(args);
        const std::string cmd = "cd '" + dir.path() + "' && " + RunEnvironment(dir) + "'" + RzscanPath() + "' " +
                                args + " > /dev/full 2> err.txt";
        const int s = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(s));
        EXPECT_EQ(WEXITSTATUS(s), 3);
        EXPECT_NE(rztest::ReadFile(dir.file("err.txt")).find("rzscan: cannot write standard output: No space left on device\n"),
                  std::string::npos)
            << rztest::ReadFile(dir.file("err.txt"));
    }
    EXPECT_EQ(FolderEntries(dir.file("pages")), std::vector<std::string>{"page-001.pgm"});

    const RunResult r = RunRzscan(dir, "count = 1\nserial = RZFULL\nsheets = 2\n", "-L");
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t stopped = r.out.find("Driver stopped (0)\n");
    ASSERT_NE(stopped, std::string::npos) << r.out;
    EXPECT_EQ(r.out.compare(stopped, std::string::npos, "Driver stopped (0)\nTrace log: off (debug level 0; set "
                                                        "DEBUGLEVEL in " RZ_TEST_SOURCE_DIR "/tools/rzscan.reg)\n"),
              0)
        << r.out;
}
