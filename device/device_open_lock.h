// Keeps a device's per-opening state (the inquiry the model object parsed, the gamma banks,
// the imprinter object, the calibration data, held send-image data) whole for the exports that
// use it while another thread closes or re-opens the device. Device exports hold it shared;
// the close and the open hold it exclusive, always inside the device's job-end lock and with
// no job running, so an exclusive holder never waits for a callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class DeviceOpenLock {
public:
    // Shared: waits while another thread holds it exclusive or waits for it. A thread that
    // already holds it (shared, or exclusive) takes nothing again: false.
    bool LockShared();
    void UnlockShared();
    // Exclusive: waits until no other thread holds it. False, holding nothing, when the
    // calling thread holds it already (it would wait for itself).
    bool Lock();
    void Unlock();

private:
    bool HeldSharedHere() const;

    std::mutex m_;
    std::condition_variable changed_;
    uint32_t readers_ = 0;          // threads holding it shared; guarded by m_
    uint32_t writersWaiting_ = 0;   // guarded by m_
    std::thread::id writer_;        // the exclusive holder, or none; guarded by m_
};

// Held shared for a scope (nothing when the thread already holds it).
class DeviceOpenShared {
public:
    explicit DeviceOpenShared(DeviceOpenLock& lock) : lock_(lock), held_(lock.LockShared()) {}
    ~DeviceOpenShared() {
        if (held_) lock_.UnlockShared();
    }
    DeviceOpenShared(const DeviceOpenShared&) = delete;
    DeviceOpenShared& operator=(const DeviceOpenShared&) = delete;

private:
    DeviceOpenLock& lock_;
    const bool held_;
};

// Held exclusive for a scope; Refused() when the thread holds it already.
class DeviceOpenExclusive {
public:
    explicit DeviceOpenExclusive(DeviceOpenLock& lock) : lock_(lock), held_(lock.Lock()) {}
    ~DeviceOpenExclusive() {
        if (held_) lock_.Unlock();
    }
    bool Refused() const { return !held_; }
    DeviceOpenExclusive(const DeviceOpenExclusive&) = delete;
    DeviceOpenExclusive& operator=(const DeviceOpenExclusive&) = delete;

private:
    DeviceOpenLock& lock_;
    const bool held_;
};
