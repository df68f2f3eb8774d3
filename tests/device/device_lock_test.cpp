// The per-device lock: within one process, across threads and across processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "transport_fixture.h"

namespace {
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class DeviceLockTest : public TransportTest {
protected:
    std::unique_ptr<CUsbIO> Second() {
        return std::unique_ptr<CUsbIO>(static_cast<CUsbIO*>(CreateUsbIo(record, kCid)));
    }
};

TEST(LockFileName, KeepsLettersAndDigitsOfTheName) {
    EXPECT_EQ(LockFileName("Global\\RZDrv2006ACCESSusbvid1d6b"), "RZDrv2006ACCESSusbvid1d6b.lock");
    EXPECT_EQ(LockFileName("a/../b c$"), "abc.lock");
    std::string longName = "Global\\RZDrv2006ACCESS" + std::string(480, 'x');
    std::string other = "Global\\RZDrv2006ACCESS" + std::string(479, 'x') + "y";
    std::string a = LockFileName(longName.c_str()), b = LockFileName(other.c_str());
    EXPECT_LE(a.size(), 205u);
    EXPECT_NE(a, b);   // cut names still differ
}

TEST(LockIdentity, NameFromTheDevicePathIsBounded) {
    char name[64], other[64];
    IoObject::GetLockName("\\\\?\\usb#vid_1d6b&pid_0640#SN1#{abc}", name, sizeof name);
    IoObject::GetLockName("\\\\?\\usb#vid_1d6b&pid_0640#SN2#{abc}", other, sizeof other);
    EXPECT_EQ(std::strlen(name), sizeof name - 1);
    EXPECT_EQ(std::string(name).rfind("Global\\RZDrv2006ACCESS_5c_5c_3f_5cusb", 0), 0u);
    EXPECT_EQ(std::string(name).find("_h"), sizeof name - 1 - 18);   // cut, then a hash of the whole
    EXPECT_STRNE(name, other);
}

// Device paths map one-to-one to lock names and lock files: no two scanners share a lock
// because their paths differ only in characters that a file name cannot carry.
TEST(LockIdentity, PathsThatDifferOnlyInPunctuationGetTheirOwnLock) {
    const char* pairs[][2] = {
        {"\\\\?\\usb#vid_2f1a&pid_0640#AB12_vs#{g}", "\\\\?\\usb#vid_2f1a&pid_0640#AB1-2_vs#{g}"},
        {"\\\\?\\usb#vid_1d6b&pid_0640#usb-1-1.2#{g}", "\\\\?\\usb#vid_1d6b&pid_0640#usb-11-2#{g}"},
        {"x#A-", "x#A_2d"},
        {"x#a b", "x#a_b"},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p[0]) + " / " + p[1]);
        char a[512], b[512];
        IoObject::GetLockName(p[0], a, sizeof a);
        IoObject::GetLockName(p[1], b, sizeof b);
        EXPECT_STRNE(a, b);
        EXPECT_NE(LockFileName(a), LockFileName(b));
        EXPECT_EQ(std::strncmp(a, "Global\\RZDrv2006ACCESS", 22), 0);
    }
    // Letters and digits stay as they are.
    char plain[64];
    IoObject::GetLockName("AB12cd", plain, sizeof plain);
    EXPECT_STREQ(plain, "Global\\RZDrv2006ACCESSAB12cd");
    // A path too long for the name still gets one of its own.
    const std::string longA = "x#" + std::string(500, '-') + "a", longB = "x#" + std::string(500, '-') + "b";
    char la[512], lb[512];
    IoObject::GetLockName(longA.c_str(), la, sizeof la);
    IoObject::GetLockName(longB.c_str(), lb, sizeof lb);
    EXPECT_STRNE(la, lb);
    EXPECT_NE(LockFileName(la), LockFileName(lb));
    EXPECT_LE(LockFileName(la).size(), 255u);
}

TEST_F(DeviceLockTest, LockFileIsCreated0660AndNeverThroughASymlink) {
    Open();
    std::string path = lockDir.path() + "/" + LockFileName(record.szLockName);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // A link or a FIFO planted at the name is never used (nor written through, nor waited
    // on): the device stays a device, and every lock attempt fails with -2023.
    const std::string target = lockDir.path() + "/target";
    const std::function<int()> plants[] = {
        [&] { return symlink(target.c_str(), path.c_str()); },
        [&] { return mkfifo(path.c_str(), 0600); },
    };
    for (const auto& plant : plants) {
        io.reset();
        unlink(path.c_str());
        ASSERT_EQ(plant(), 0);
        CUsbIO fresh(kCid);
        EXPECT_TRUE(fresh.InitializeDevice(record));
        EXPECT_FALSE(fresh.HasLock());
        EXPECT_FALSE(fresh.IoLockStart());
        EXPECT_EQ(fresh.GetLastError(), -2023);
        EXPECT_NE(access(target.c_str(), F_OK), 0);
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
}

TEST_F(DeviceLockTest, SecondObjectWaitsThenTimesOutWithoutReleasingTheHolder) {
    Open();
    auto other = Second();
    ASSERT_NE(other, nullptr);
    SetDeviceLockWaitMs(150);
    ASSERT_TRUE(io->IoLockStart());
    auto t0 = Clock::now();
    EXPECT_FALSE(other->IoLockStart());
    EXPECT_EQ(other->GetLastError(), -2000);
    EXPECT_GE(MsSince(t0), 140);
    EXPECT_TRUE(io->IsLockHeld());
    EXPECT_FALSE(other->IoLockStart());   // still excluded: the time-out released nothing
    io->IoLockEnd();
    EXPECT_TRUE(other->IoLockStart());
    other->IoLockEnd();
}

TEST_F(DeviceLockTest, LockHeldAcrossCallsExcludesOtherThreadsOfTheSameObject) {
    Open();
    SetDeviceLockWaitMs(100);
    ASSERT_TRUE(io->IoLockStart());   // e.g. a calibration run keeps it between calls
    std::atomic<bool> got{true};
    std::atomic<int32_t> code{0};
    std::thread t([&] {
        got = io->IoLockStart();
        code = io->GetLastError();
    });
    t.join();
    EXPECT_FALSE(got);
    EXPECT_EQ(code, -2000);
    EXPECT_TRUE(io->IsLockHeld());

    // Released on another thread, the waiter gets it.
    SetDeviceLockWaitMs(5000);
    std::thread waiter([&] { got = io->IoLockStart(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread releaser([&] { io->IoLockEnd(); });
    releaser.join();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(io->IsLockHeld());
    io->IoLockEnd();
    EXPECT_FALSE(io->IsLockHeld());
}

// A thread that only waited for the lock and timed out (another export while a job's IO
// thread holds the device) must not change what the holder's thread reads as its own last
// failure, nor race with it.
TEST_F(DeviceLockTest, AWaitersTimeOutDoesNotReachTheHoldersLastError) {
    Open();
    ASSERT_TRUE(io->IoLockStart());
    SetDeviceLockWaitMs(0);   // each attempt tries once
    constexpr int kRounds = 2000;
    std::atomic<bool> holding{true};
    std::atomic<int> waiterOdd{0};
    std::thread waiter([&] {
        while (holding) {
            if (io->IoLockStart()) {
                ++waiterOdd;
                io->IoLockEnd();
            } else if (io->GetLastError() != -2000) {
                ++waiterOdd;
            }
        }
    });
    int holderOdd = 0;
    for (int i = 0; i < kRounds; ++i) {
        // The scanner reports an open ADF cover; the holder reads that, and then a success.
        scanner->QueueSense(kCid, 0x70, 2, 0x8002);
        if (io->RequestSense(0) || io->GetLastError() != -2014) ++holderOdd;
        scanner->QueueSense(kCid, 0x70, 0, 0);
        if (!io->RequestSense(0) || io->GetLastError() != 0) ++holderOdd;
    }
    holding = false;
    waiter.join();
    EXPECT_EQ(holderOdd, 0);
    EXPECT_EQ(waiterOdd.load(), 0);
    EXPECT_TRUE(io->IsLockHeld());
    io->IoLockEnd();
}

// A child process holds the lock of the same device; it reports through a pipe.
pid_t HoldInChild(const char* lockName, int holdMs) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        DeviceLock lock;
        char ok = 0;
        if (lock.Open(lockName) && lock.Acquire(1000) == DeviceLock::Outcome::Acquired) ok = 1;
        if (write(fds[1], &ok, 1) != 1) _exit(2);
        if (holdMs < 0) {
            for (;;) pause();
        }
        usleep(holdMs * 1000);
        lock.Release();
        _exit(0);
    }
    close(fds[1]);
    char ok = 0;
    if (read(fds[0], &ok, 1) != 1 || !ok) {
        close(fds[0]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    close(fds[0]);
    return pid;
}

TEST_F(DeviceLockTest, AnotherProcessHoldingTheLockGivesLockTimeoutUntilItDies) {
    Open();
    SetDeviceLockWaitMs(200);
    pid_t child = HoldInChild(record.szLockName, -1);
    ASSERT_GT(child, 0);
    auto t0 = Clock::now();
    EXPECT_FALSE(io->IoLockStart());
    EXPECT_EQ(io->GetLastError(), -2000);
    EXPECT_GE(MsSince(t0), 190);

    // A killed holder frees the lock.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(io->IoLockStart());
    io->IoLockEnd();
}

TEST_F(DeviceLockTest, AWaiterGetsTheLockWhenTheOtherProcessReleasesIt) {
    Open();
    SetDeviceLockWaitMs(5000);
    pid_t child = HoldInChild(record.szLockName, 150);
    ASSERT_GT(child, 0);
    auto t0 = Clock::now();
    EXPECT_TRUE(io->IoLockStart());
    EXPECT_GE(MsSince(t0), 100);
    EXPECT_LT(MsSince(t0), 4000);
    io->IoLockEnd();
    waitpid(child, nullptr, 0);
}

TEST_F(DeviceLockTest, TerminatedDeviceIsReopenedByTheNextLock) {
    Open();
    io->TerminateDevice();
    EXPECT_FALSE(io->HasLock());
    ASSERT_TRUE(io->IoLockStart());
    EXPECT_TRUE(io->HasLock());
    EXPECT_TRUE(io->IsLockHeld());
    io->IoLockEnd();
}
}  // namespace

namespace {
TEST(LockFolder, PerUserFolderWhenNoMachineFolderIsSetUp) {
    struct stat st;
    if (lstat("/run/lock/rzdrv", &st) == 0) GTEST_SKIP() << "machine-wide lock folder present";
    TempDir runtime;
    const char* old = getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    std::string folder = DeviceLockFolder();
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(folder, runtime.path() + "/rzdrv");
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder that others may write to is not used.
    TempDir shared;
    std::string openDir = shared.path() + "/rzdrv";
    ASSERT_EQ(mkdir(openDir.c_str(), 0777), 0);
    chmod(openDir.c_str(), 0777);
    setenv("XDG_RUNTIME_DIR", shared.path().c_str(), 1);
    folder = DeviceLockFolder();
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
    EXPECT_NE(folder, openDir);
}
}  // namespace

namespace {
// A device whose check never passes: the lock gives up after one re-initialisation.
class NeverThere : public CUsbIO {
public:
    using CUsbIO::CUsbIO;
    bool CheckDevice() override {
        ++checks;
        return false;
    }
    int checks = 0;
};

TEST_F(DeviceLockTest, FailingDeviceCheckReinitialisesOnlyOnce) {
    Open();
    NeverThere io2(kCid);
    ASSERT_TRUE(io2.InitializeDevice(record));
    backend.enumerations = 0;
    EXPECT_FALSE(io2.IoLockStart());
    EXPECT_NE(io2.GetLastError(), 0);
    EXPECT_EQ(io2.checks, 2);
    EXPECT_FALSE(io2.IsLockHeld());
    // Nothing is left locked for others.
    SetDeviceLockWaitMs(50);
    EXPECT_TRUE(io->IoLockStart());
    io->IoLockEnd();
}

TEST_F(DeviceLockTest, ButtonReadFindsAMovedDeviceThroughTheLock) {
    Open();
    scanner->path = fake::UsbPath("SN0001-moved");
    uint8_t state[8];
    EXPECT_TRUE(io->GetButtonStatus(state));
    EXPECT_STREQ(io->Record().szDevicePath, scanner->path.c_str());
    EXPECT_TRUE(scanner->InterruptPending());
    EXPECT_FALSE(io->IsLockHeld());
}
}  // namespace
