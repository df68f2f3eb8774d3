/*
 * Finds a lock folder, turns a lock name into a file name in it, and holds an exclusive flock on
 * that file for one device. The folder is chosen in this order: the test override, then a
 * machine-wide folder, then per-user folders. DeviceLock::Open must succeed before Acquire can
 * return Acquired. Acquire retries flock without blocking and sleeps between tries, asking the
 * thread's innermost LockWaitGiveUp before each try. LockWaitScope and LockWaitBudgetMs share
 * thread-local state, so nested lock attempts in one call draw on one deadline. The object's mutex
 * guards the descriptor, the held flag and the path against other threads.
 */
#include "device/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/debug_print.h"
#include "platform/files.h"

namespace {
constexpr const char* kMachineLockFolder = "/run/lock/rzdrv";
// Longest sleep between two flock tries in Acquire; near the deadline the sleep is shorter.
constexpr uint32_t kPollMs = 10;
// Longest name part LockFileName keeps before ".lock": a longer name is cut to 183 characters,
// then a 17-character "-" plus 16 hex digits hash is added, giving exactly 200.
constexpr size_t kMaxNameChars = 200;

// Atomic because tests may change it while other threads read it through DeviceLockWaitMs.
std::atomic<uint32_t> g_waitMs{10000};
// Guards only g_testFolder; the folder checks run after it is released.
std::mutex g_folderMutex;
std::string g_testFolder;

// A machine-wide folder is used only when an administrator made it: a real directory we
// may write into, not open for everyone to replace files in (unless sticky).
bool MachineFolderUsable(const char* dir) {
    struct stat st;
    // lstat does not follow a symlink, so a link planted at the path is not a directory here and
    // is refused.
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // World-writable is refused unless the sticky bit is set: mode 0777 fails, 1777 passes.
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) return false;
    // Creating lock files needs write permission and search permission on the folder.
    return access(dir, W_OK | X_OK) == 0;
}

// A per-user folder: created 0700, a real folder of ours that no one else may write to.
bool UserFolderUsable(const std::string& dir) { return platform::EnsurePrivateDirectory(dir); }

// Plain ASCII ranges, so the result does not depend on the locale.
bool LetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

uint64_t LockTextHash(const char* s) {
    uint64_t h = 1469598103934665603ull;
    for (; *s; ++s) {
        h ^= static_cast<unsigned char>(*s);
        // Unsigned overflow wraps modulo 2^64, which the multiply step needs.
        h *= 1099511628211ull;
    }
    return h;
}

// '_' is escaped too, so every '_' in the output starts a three-character escape and decoding is
// unambiguous: "a_b" becomes "a_5fb" and "a b" becomes "a_20b". A null text gives an empty result.
std::string EscapedLockText(const char* text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (LetterOrDigit(char(c))) {
            out += char(c);
        } else {
            out += '_';
            // High nibble first, then low nibble, in lowercase hex.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

uint32_t DeviceLockWaitMs() { return g_waitMs.load(); }
void SetDeviceLockWaitMs(uint32_t ms) { g_waitMs.store(ms); }

namespace {
// Per-thread state of LockWaitScope: how deeply scopes nest, whether the outermost scope has set
// its deadline yet, and that deadline.
struct WaitBudget {
    int depth = 0;
    bool started = false;
    std::chrono::steady_clock::time_point deadline;
};
thread_local WaitBudget t_budget;
}  // namespace

LockWaitScope::LockWaitScope() {
    // Only the outermost scope resets started; inner scopes keep the deadline already running.
    if (t_budget.depth++ == 0) t_budget.started = false;
}

LockWaitScope::~LockWaitScope() { --t_budget.depth; }

namespace {
// Innermost live LockWaitGiveUp of this thread; each scope links to the one it hides through
// m_outer.
thread_local LockWaitGiveUp* t_giveUp = nullptr;
}  // namespace

LockWaitGiveUp::LockWaitGiveUp(bool (*giveUp)(const void*), const void* arg)
    : m_giveUp(giveUp), m_arg(arg), m_outer(t_giveUp) {
    t_giveUp = this;
}

// Restores the outer scope, so scopes must end in reverse order of creation, as stack objects do.
LockWaitGiveUp::~LockWaitGiveUp() { t_giveUp = m_outer; }

bool LockWaitGaveUp() { return t_giveUp && t_giveUp->GaveUp(); }

// With a full wait of 10000 ms, the first call in a scope returns 10000 and sets the deadline. A
// call 3000 ms later returns 7000, and any call after the deadline returns 0.
uint32_t LockWaitBudgetMs() {
    const uint32_t full = DeviceLockWaitMs();
    if (t_budget.depth == 0) return full;
    const auto now = std::chrono::steady_clock::now();
    if (!t_budget.started) {
        t_budget.started = true;
        t_budget.deadline = now + std::chrono::milliseconds(full);
        return full;
    }
    if (now >= t_budget.deadline) return 0;
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(t_budget.deadline - now).count());
}

void SetDeviceLockFolderForTest(const std::string& folder) {
    std::lock_guard<std::mutex> g(g_folderMutex);
    g_testFolder = folder;
}

// Precedence is the test folder, then the machine folder, then $XDG_RUNTIME_DIR/rzdrv, then
// /tmp/rzdrv-<euid>. An empty string means none is usable, and Open then fails.
std::string DeviceLockFolder() {
    {
        std::lock_guard<std::mutex> g(g_folderMutex);
        if (!g_testFolder.empty()) return g_testFolder;
    }
    if (MachineFolderUsable(kMachineLockFolder)) return kMachineLockFolder;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is ignored.
    if (xdg && xdg[0] == '/') {
        std::string dir = std::string(xdg) + "/rzdrv";
        if (UserFolderUsable(dir)) return dir;
    }
    // The effective user ID in the name keeps each user's /tmp folder apart.
    std::string dir = "/tmp/rzdrv-" + std::to_string(static_cast<unsigned long>(geteuid()));
    if (UserFolderUsable(dir)) return dir;
    return std::string();
}

// Only the text after the last backslash is filtered. For example, "usb\Bus_001" gives
// "Bus_001.lock".
std::string LockFileName(const char* lockName) {
    const char* base = lockName ? lockName : "";
    if (const char* slash = std::strrchr(base, '\\')) base = slash + 1;
    std::string name;
    for (const char* p = base; *p; ++p)
        if (LetterOrDigit(*p) || *p == '_') name += *p;
    if (name.empty()) name = "RZDrv";
    if (name.size() > kMaxNameChars) {
        char hash[20];
        // The hash covers the whole lockName, not just the filtered tail, so long names that
        // differ only in dropped characters still get different suffixes.
        std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(LockTextHash(lockName)));
        name.resize(kMaxNameChars - 17);
        name += hash;
    }
    return name + ".lock";
}

// Close runs first, so reopening releases any lock this object held.
bool DeviceLock::Open(const char* lockName) {
    Close();
    std::string folder = DeviceLockFolder();
    if (folder.empty()) {
        DebugPrint(1, " No usable lock folder");
        return false;
    }
    std::string path = folder + "/" + LockFileName(lockName);
    // Never through a symlink; 0660 so that a scanner group shares the machine-wide folder.
    // Non-blocking: a FIFO planted at the name must not hold the open.
    constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // Creating with O_EXCL tells whether this call made the file; only a new file gets its mode
    // forced to 0660 against the umask.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0660);
    if (fd >= 0) {
        fchmod(fd, 0660);
    } else if (errno == EEXIST) {
        fd = open(path.c_str(), O_RDWR | kFlags);
        // flock takes an exclusive lock on a read-only descriptor too, so a file this user may not
        // write can still serve as the lock.
        if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) {
        // ELOOP comes from O_NOFOLLOW meeting a symlink at the path.
        if (errno == ELOOP)
            DebugPrint(1, " Lock file %s is a symbolic link: not used, the scanner cannot be locked", path.c_str());
        else
            DebugPrint(1, " Lock file %s cannot be opened, errno=%d", path.c_str(), errno);
        return false;
    }
    struct stat st;
    // fstat checks what was actually opened rather than the path, which could change between
    // calls.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        DebugPrint(1, " Lock file %s is not a regular file: not used, the scanner cannot be locked", path.c_str());
        close(fd);
        return false;
    }
    // Back to blocking mode for the lock's own use (flock polls with LOCK_NB anyway).
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::lock_guard<std::mutex> g(m_mutex);
    m_fd = fd;
    // A fresh descriptor holds no flock yet.
    m_held = false;
    m_path = path;
    return true;
}

void DeviceLock::Close() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_fd >= 0) {
        // close would also drop the flock; the explicit unlock just makes the release come first.
        if (m_held) flock(m_fd, LOCK_UN);
        close(m_fd);
    }
    m_fd = -1;
    m_held = false;
}

bool DeviceLock::IsOpen() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_fd >= 0;
}

// With waitMs 0 exactly one try is made before TimedOut, because the deadline is checked only
// after each try.
DeviceLock::Outcome DeviceLock::Acquire(uint32_t waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (LockWaitGiveUp* scope = t_giveUp; scope && scope->m_giveUp(scope->m_arg)) {
            // Recorded in the scope so LockWaitGaveUp reports it after this call returns.
            scope->m_gaveUp = true;
            return Outcome::GaveUp;
        }
        {
            std::lock_guard<std::mutex> g(m_mutex);
            // Also ends a wait when another thread closes the lock meanwhile.
            if (m_fd < 0) return Outcome::Failed;
            // The flock belongs to our open file: a holder on another thread of this
            // object is seen through m_held, other objects and processes through flock.
            if (!m_held) {
                // flock on this same descriptor would succeed again, so another thread's hold
                // shows only through m_held. When it is set, the loop skips flock and sleeps until
                // Release clears it.
                if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                    m_held = true;
                    return Outcome::Acquired;
                }
                // EINTR counts as busy and is retried; any other error ends the wait.
                if (errno != EWOULDBLOCK && errno != EINTR) return Outcome::Failed;
            }
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline) return Outcome::TimedOut;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The extra 100 µs keeps the sleep above zero when under a millisecond is left, so the
        // loop does not spin before reaching the deadline.
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kPollMs)) +
                                    std::chrono::microseconds(100));
    }
}

// May run on a different thread than the Acquire that took the lock.
bool DeviceLock::Release() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_held) return false;
    if (m_fd >= 0) flock(m_fd, LOCK_UN);
    m_held = false;
    return true;
}

bool DeviceLock::IsHeld() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_held;
}

// m_path survives Close, so this still names the last file opened.
std::string DeviceLock::FilePath() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_path;
}
