// Attacks on the log and dump files through SAVEPATH: symlinks, hard links, foreign owners
// and open folders. Rows that need a second user run only as root (chown, or setuid in a
// forked child); elsewhere they are skipped with a message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/debug_print.h"
#include "core/driver_config.h"
#include "support/temp_env.h"

using rztest::ReadFile;

namespace {

// This id is used as both uid and gid of the foreign owner. Using it needs root, for chown or
// setuid.
constexpr uid_t kOtherUid = 65534;

bool Root() { return ::geteuid() == 0; }

class FileAttackTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDriverLogForTest(); }
    void TearDown() override { ResetDriverLogForTest(); }
    // Level 1 makes LoadDriverConfig open a log. The extra text adds more value lines after it.
    void UseSavePath(const std::string& folder, const std::string& extra = "") {
        reg.WriteDriverKey("\"SAVEPATH\"=\"" + folder + "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n" + extra);
    }
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
};

TEST_F(FileAttackTest, SavePathFolderGetsTheDefaultFoldersChecks) {
    struct Row {
        const char* name;
        std::function<std::string(const rztest::TempDir&)> make;   // the SAVEPATH text
        bool used;
        bool needsRoot;
    };
    // mkdir's mode is reduced by the umask, so chmod afterwards sets the exact mode each row
    // needs.
    auto folder = [](const rztest::TempDir& d, const char* name, mode_t mode) {
        const std::string p = d.file(name);
        ::mkdir(p.c_str(), 0700);
        ::chmod(p.c_str(), mode);
        return p;
    };
    // Accepted: a private folder, a folder readable by all, and a world-writable sticky folder.
    // Refused: a symlink, a world-writable or group-writable folder without the sticky bit, a
    // missing folder, and another user's folder.
    const Row rows[] = {
        {"private folder", [&](const rztest::TempDir& d) { return folder(d, "own", 0700); }, true, false},
        {"readable by all", [&](const rztest::TempDir& d) { return folder(d, "shown", 0755) + "/"; }, true, false},
        {"symlink to a private folder",
         [&](const rztest::TempDir& d) {
             folder(d, "real", 0700);
             ::symlink(d.file("real").c_str(), d.file("link").c_str());
             return d.file("link");
         },
         false, false},
        {"world-writable", [&](const rztest::TempDir& d) { return folder(d, "open", 0777); }, false, false},
        {"group-writable", [&](const rztest::TempDir& d) { return folder(d, "group", 0770); }, false, false},
        {"world-writable and sticky", [&](const rztest::TempDir& d) { return folder(d, "sticky", 01777); }, true,
         false},
        {"missing", [&](const rztest::TempDir& d) { return d.file("none"); }, false, false},
        {"another user's folder",
         [&](const rztest::TempDir& d) {
             const std::string p = folder(d, "theirs", 0700);
             EXPECT_EQ(::chown(p.c_str(), kOtherUid, kOtherUid), 0);
             return p;
         },
         false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.needsRoot && !Root()) {
            std::printf("skipped \"%s\": needs a second user (run as root)\n", r.name);
            continue;
        }
        // A fresh folder per row keeps one row's files out of the next row's checks.
        rztest::TempDir d;
        const std::string save = r.make(d);
        UseSavePath(save);
        DriverConfig cfg = ReadDriverConfig();
        EXPECT_EQ(cfg.logPath.empty(), !r.used) << cfg.logPath;
        // The full start, write and close path runs too, and the reset lets the next row's
        // configuration be read again.
        LoadDriverConfig();
        DebugPrint(1, "line");
        CloseDriverLog();
        ResetDriverLogForTest();
        // Nothing is written into a refused folder, nor where its link points.
        if (!r.used) {
            EXPECT_FALSE(rztest::Exists(save + "/RZDrv.txt"));
            // For the symlink row, the real folder must stay empty as well.
            EXPECT_FALSE(rztest::Exists(d.file("real/RZDrv.txt")));
        }
    }
}

TEST_F(FileAttackTest, UnsafeLogAndDumpFilesAreReplacedNeverWrittenThrough) {
    struct Row {
        const char* name;
        std::function<void(const std::string& path, const std::string& victim)> plant;
        const char* why;
        bool needsRoot;
    };
    // The text after "File <path>" in the trace line names why each planted file was replaced.
    const Row rows[] = {
        {"symlink", [](const std::string& p, const std::string& v) { ::symlink(v.c_str(), p.c_str()); },
         "is not a regular file", false},
        {"hard link", [](const std::string& p, const std::string& v) { ::link(v.c_str(), p.c_str()); },
         "has other links", false},
        {"named pipe", [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0600); },
         "is not a regular file", false},
        {"another user's file",
         [](const std::string& p, const std::string&) {
             rztest::WriteFile(p, "theirs");
             EXPECT_EQ(::chown(p.c_str(), kOtherUid, kOtherUid), 0);
         },
         "belongs to another user", true},
    };
    for (const bool buffered : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (buffered ? " buffered" : " direct"));
            if (r.needsRoot && !Root()) {
                std::printf("skipped \"%s\": needs a second user (run as root)\n", r.name);
                continue;
            }
            rztest::TempDir d;
            const std::string victim = d.file("victim"), log = d.file("RZDrv.txt"), dump = d.file("dump.bin");
            rztest::WriteFile(victim, "keep");
            // The same kind of file is planted at both the log path and the dump path, so both
            // open paths are checked.
            r.plant(log, victim);
            r.plant(dump, victim);
            UseSavePath(d.path(), buffered ? "" : "\"BUFFERED_LOG\"=dword:00000000\r\n");
            LoadDriverConfig();
            DebugPrint(1, "after the start");
            EXPECT_EQ(AppendDumpFile("dump.bin", "abc", 3), 1);
            CloseDriverLog();
            ResetDriverLogForTest();
            // Nothing reached the planted file's target.
            EXPECT_EQ(ReadFile(victim), "keep");
            for (const std::string& p : {log, dump}) {
                struct stat st;
                ASSERT_EQ(::lstat(p.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
                EXPECT_EQ(st.st_uid, ::geteuid()) << p;
                // Each path is a new file of its own, with one link, owned by the current user and
                // mode 0600.
                EXPECT_EQ(st.st_nlink, 1u) << p;
                EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
            }
            EXPECT_EQ(ReadFile(dump), "abc");
            const std::string text = ReadFile(log);
            EXPECT_NE(text.find("after the start"), std::string::npos);
            // A foreign file's content is not carried over into the new log.
            EXPECT_EQ(text.find("theirs"), std::string::npos);
            // The log records, for each replaced file, its path and the reason, ending in ":
            // replaced".
            EXPECT_NE(text.find("File " + log + " " + r.why + ": replaced"), std::string::npos);
            EXPECT_NE(text.find("File " + dump + " " + r.why + ": replaced"), std::string::npos);
        }
    }
}

// In a shared sticky folder another user's file cannot be removed: it is skipped, untouched,
// with a trace line. Runs as a second user in a child process.
TEST_F(FileAttackTest, ForeignFileInASharedStickyFolderIsSkipped) {
    if (!Root()) GTEST_SKIP() << "needs a second user (run as root)";
    // 0755 lets the second user pass through the temporary folder into the shared one.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // World-writable with the sticky bit: the child can create its own log there but cannot remove
    // root's dump file.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string dump = shared + "/dump.bin", registry = dir.file("child.reg");
    rztest::WriteFile(dump, "root's");
    // The dump stays readable to the child but not writable.
    ASSERT_EQ(::chmod(dump.c_str(), 0644), 0);
    rztest::WriteFile(registry, "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n\"SAVEPATH\"=\"" + shared +
                                    "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    ASSERT_EQ(::chmod(registry.c_str(), 0644), 0);
    // Flushing before fork leaves the child no copy of pending output.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is dropped before the user, because after setuid to a non-root user setgid
        // would fail. Exit code 2 marks a failed drop.
        if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(2);
        ::setenv("RZDRV_REGISTRY", registry.c_str(), 1);
        LoadDriverConfig();
        const int appended = AppendDumpFile("dump.bin", "abc", 3);
        CloseDriverLog();
        ::_exit(appended == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Root's dump keeps its content.
    EXPECT_EQ(ReadFile(dump), "root's");
    // The child's own log, created in the shared folder, names the foreign file and says it was
    // skipped.
    EXPECT_NE(ReadFile(shared + "/RZDrv.txt").find("File " + dump + " belongs to another user: skipped"),
              std::string::npos);
}

}  // namespace
