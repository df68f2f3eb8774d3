// Cross-process device lock: one lock file per device, held with flock (the kernel frees it
// when the holder dies). A binary lock not owned by a thread: it may be taken on one thread
// and released on another, and a second taker in the same process waits like another process.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

class DeviceLock {
public:
    // GaveUp: a LockWaitGiveUp scope of this thread ended the wait (see below).
    enum class Outcome { Acquired, TimedOut, Failed, GaveUp };

    DeviceLock() = default;
    ~DeviceLock() { Close(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Creates or opens the lock file of this lock name in the lock folder.
    bool Open(const char* lockName);
    // Releases the lock when held and closes the file.
    void Close();
    bool IsOpen() const;

    // Polls until the lock is free or waitMs have passed, or the thread's give-up scope
    // says to stop waiting.
    Outcome Acquire(uint32_t waitMs);
    // Releases when held; true when it was.
    bool Release();
    bool IsHeld() const;

    std::string FilePath() const;

private:
    mutable std::mutex m_mutex;
    int m_fd = -1;
    bool m_held = false;
    std::string m_path;
};

// How long IoLockStart waits for the lock (10000 ms; tests shorten it).
uint32_t DeviceLockWaitMs();
void SetDeviceLockWaitMs(uint32_t ms);

// One bounded wait for the lock per export: inside a scope every lock attempt of the
// thread shares the deadline that its first attempt set, so a call that takes the lock
// more than once (open, then close after a failure) still waits at most once. Scopes
// nest; the outermost one counts.
class LockWaitScope {
public:
    LockWaitScope();
    ~LockWaitScope();
    LockWaitScope(const LockWaitScope&) = delete;
    LockWaitScope& operator=(const LockWaitScope&) = delete;
};
// While alive, every wait of this thread for a device lock gives up (Outcome::GaveUp)
// as soon as giveUp(arg) is true, tested before each attempt: a call that must not queue
// behind a job stops waiting once the job has marked the device. Scopes nest; the
// innermost one counts.
class LockWaitGiveUp {
public:
    LockWaitGiveUp(bool (*giveUp)(const void*), const void* arg);
    ~LockWaitGiveUp();
    LockWaitGiveUp(const LockWaitGiveUp&) = delete;
    LockWaitGiveUp& operator=(const LockWaitGiveUp&) = delete;
    // A wait inside this scope gave up.
    bool GaveUp() const { return m_gaveUp; }

private:
    friend class DeviceLock;
    bool (*m_giveUp)(const void*);
    const void* m_arg;
    bool m_gaveUp = false;
    LockWaitGiveUp* m_outer;
};

// The innermost LockWaitGiveUp scope of this thread gave up (false without a scope).
bool LockWaitGaveUp();

// What a lock attempt may wait now: DeviceLockWaitMs() outside a scope, else what is left
// of the scope's wait.
uint32_t LockWaitBudgetMs();

// The folder of the lock files: the machine-wide folder when usable, else the per-user one.
std::string DeviceLockFolder();
// Tests point the lock files elsewhere; an empty text restores the normal choice.
void SetDeviceLockFolderForTest(const std::string& folder);

// The lock file name of a lock name: its letters, digits and '_' after the last '\',
// ".lock" (a name too long for a file is cut and keeps a hash of the whole). Lock names made
// by EscapedLockText pass whole, so different devices get different files.
std::string LockFileName(const char* lockName);
// A text with every character but letters and digits written as '_' and two hex digits:
// one-to-one, and safe in a file name.
std::string EscapedLockText(const char* text);
// 64-bit FNV-1a of a text.
uint64_t LockTextHash(const char* text);
