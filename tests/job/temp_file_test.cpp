// The anonymous temporary file behind file-backed pipes, and how its failures surface.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/status.h"
#include "job/pipe.h"
#include "pipe_test_util.h"

using namespace pipetest;

namespace {
// Open descriptors whose file has no name left ("... (deleted)").
std::set<int> NamelessFds() {
    std::set<int> fds;
    // Each entry under /proc/self/fd is a symbolic link to what that descriptor has open, so
    // reading the links lists every open file of this process.
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[512];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not add a terminator, so one byte is left free for the zero written below.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        // On Linux an unlinked file's link target ends in "(deleted)"; the descriptor number is
        // the entry's name.
        if (std::string(target).find("(deleted)") != std::string::npos) fds.insert(std::atoi(e->d_name));
    }
    closedir(d);
    return fds;
}

// Injected faults: one errno per operation, and a cap on every transfer.
std::atomic<int> g_open{0}, g_reserve{0}, g_read{0}, g_write{0}, g_eintrOnce{0};
std::atomic<size_t> g_maxChunk{0};
// The pipe's temporary file calls this hook before each operation; a nonzero return is taken as
// that operation's errno, and 0 lets it go ahead.
int Faults(platform::TempFileOp op, size_t* count) {
    using Op = platform::TempFileOp;
    // exchange(0) clears the flag, so only the next read or write after it is set gets EINTR, and
    // it does so before any cap is applied.
    if ((op == Op::Read || op == Op::Write) && g_eintrOnce.exchange(0)) return EINTR;
    if (op == Op::Read || op == Op::Write) {
        size_t cap = g_maxChunk.load();
        // A cap of 7 turns a 50000-byte write into at least 7143 short transfers; 0 means no cap.
        if (cap && *count > cap) *count = cap;
    }
    switch (op) {
    case Op::Open: return g_open.load();
    case Op::Reserve: return g_reserve.load();
    case Op::Read: return g_read.load();
    case Op::Write: return g_write.load();
    }
    return 0;
}

class TempFiles : public PipeFixture {
protected:
    void SetUp() override {
        PipeFixture::SetUp();
        // The fault settings are globals, so each test starts with none left over from the one
        // before.
        g_open = g_reserve = g_read = g_write = g_eintrOnce = 0;
        g_maxChunk = 0;
        platform::SetTempFileFaultHook(&Faults);
    }
};
}  // namespace

TEST_F(TempFiles, AnonymousOwnerOnlyAndReserved) {
    // The snapshot taken before Create lets the test find the one descriptor Create added.
    std::set<int> before = NamelessFds();
    platform::TempFile f;
    const char* error = nullptr;
    ASSERT_TRUE(f.Create(1 << 20, &error)) << error;
    std::set<int> after = NamelessFds();
    int fd = -1;
    for (int x : after)
        if (!before.count(x)) fd = x;
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);   // no name on disk
    EXPECT_EQ(st.st_size, 1 << 20);
    // st_blocks counts 512-byte units, so at least 2048 of them shows the full 1 MiB is allocated
    // rather than sparse.
    EXPECT_GE(uint64_t(st.st_blocks) * 512, uint64_t(1) << 20);   // really reserved
    f.Close();
    // After Close the set is back to the snapshot, so the descriptor was not leaked.
    EXPECT_EQ(NamelessFds(), before);
}

TEST_F(TempFiles, CreationFailuresNameTheirStep) {
    struct Case {
        const char* name;
        int openErr, reserveErr;
        std::string dir;
        const char* text;
    } cases[] = {
        {"no access", EACCES, 0, "", "Can not create temp file"},
        {"no such directory", 0, 0, "/nonexistent-dir-for-test", "Can not create temp file"},
        {"disk full", 0, ENOSPC, "", "DISK_FULL:Set End of File Error"},
        {"quota", 0, EDQUOT, "", "DISK_FULL:Set End of File Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An open error and a reserve error give different texts, and a directory that does not
        // exist fails at open with no injected fault.
        g_open = c.openErr;
        g_reserve = c.reserveErr;
        platform::TempFile f;
        const char* error = nullptr;
        EXPECT_FALSE(f.Create(4096, &error, c.dir));
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, c.text);
        EXPECT_FALSE(f.IsOpen());
    }
}

TEST_F(TempFiles, PipeConstructionThrowsTheReason) {
    ForceFileMode();
    g_reserve = ENOSPC;
    try {
        // Reserving the file fails with ENOSPC, and the constructor reports it as an allocation
        // failure with the reserve step's text.
        Pipe p(2, uint64_t(1) << 40, 0, 100000);
        FAIL() << "no exception";
    } catch (const SetupFailure& f) {
        EXPECT_EQ(f.kind, SetupFailure::Alloc);
        EXPECT_EQ(f.status, RZ_ERR_NO_MEMORY);
        EXPECT_STREQ(f.text, "DISK_FULL:Set End of File Error");
    }
    g_reserve = 0;
    g_open = EACCES;
    EXPECT_THROW(Pipe(2, uint64_t(1) << 40, 0, 100000), SetupFailure);
}

TEST_F(TempFiles, ShortAndInterruptedTransfersAreContinued) {
    ForceFileMode();
    Pipe p(2, uint64_t(1) << 40, 0, 60000, 4096);
    ASSERT_TRUE(p.GetSizes().fileMode);
    g_maxChunk = 7;
    std::vector<uint8_t> buf(50000), back(50000);
    FillStream(buf.data(), buf.size(), 0);
    for (int round = 0; round < 3; ++round) {   // wraps around the end of the file
        g_eintrOnce = 1;
        ASSERT_TRUE(p.Write(50000, buf.data()));
        g_eintrOnce = 1;
        // Both directions must resume after EINTR and after every 7-byte short transfer for the
        // 50000 bytes to come back unchanged.
        ASSERT_TRUE(p.Read(50000, back.data()));
        EXPECT_EQ(back, buf);
    }
    EXPECT_EQ(p.Status(), 0);
}

TEST_F(TempFiles, FailedTransferFailsThePipeWithStatusAndWakesTheOtherSide) {
    for (bool failWrite : {true, false}) {
        SCOPED_TRACE(failWrite ? "write" : "read");
        g_read = g_write = 0;
        ForceFileMode();
        Pipe p(2, uint64_t(1) << 40, 0, 5000, 4096);
        std::vector<uint8_t> buf(4096);
        if (failWrite) {
            // the reader waits for data that will never come
            std::atomic<bool> readResult{true};
            std::thread reader([&] { readResult = p.Read(100, buf.data()); });
            // The pause gives the reader time to block, so the fault below hits only the write.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            g_write = EIO;
            EXPECT_FALSE(p.Write(100, buf.data()));
            reader.join();
            EXPECT_FALSE(readResult.load());
        } else {
            // the writer waits for space that a failed read will never free
            std::vector<uint8_t> fill(8000);   // the 8 KiB file, nearly full
            // 8000 bytes leave 192 free, so the 1000-byte write below has to wait for a read.
            ASSERT_TRUE(p.Write(8000, fill.data()));
            std::atomic<bool> writeResult{true};
            std::thread writer([&] { writeResult = p.Write(1000, buf.data()); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            g_read = EIO;
            // The failed read marks the whole pipe as failed, which wakes the waiting writer with
            // false.
            EXPECT_FALSE(p.Read(100, buf.data()));
            writer.join();
            EXPECT_FALSE(writeResult.load());
        }
        EXPECT_EQ(p.Status(), RZ_ERR_SYSTEM);
        // With the faults cleared, the failures below come from the pipe's state alone.
        g_read = g_write = 0;
        EXPECT_FALSE(p.Write(1, buf.data()));   // a failed pipe stays failed
        EXPECT_FALSE(p.Read(1, buf.data()));
    }
}
