#include "device/device_open_lock.h"

#include <algorithm>
#include <vector>

namespace {
// The locks this thread holds shared (a thread holds few at once).
thread_local std::vector<const DeviceOpenLock*> t_shared;
}  // namespace

bool DeviceOpenLock::HeldSharedHere() const {
    return std::find(t_shared.begin(), t_shared.end(), this) != t_shared.end();
}

bool DeviceOpenLock::LockShared() {
    if (HeldSharedHere()) return false;
    std::unique_lock<std::mutex> lock(m_);
    if (writer_ == std::this_thread::get_id()) return false;
    // A waiting close or open goes first: readers coming one after another never keep it out.
    changed_.wait(lock, [this] { return writer_ == std::thread::id() && writersWaiting_ == 0; });
    ++readers_;
    t_shared.push_back(this);
    return true;
}

void DeviceOpenLock::UnlockShared() {
    t_shared.erase(std::find(t_shared.begin(), t_shared.end(), this));
    std::lock_guard<std::mutex> lock(m_);
    if (--readers_ == 0) changed_.notify_all();
}

bool DeviceOpenLock::Lock() {
    if (HeldSharedHere()) return false;
    std::unique_lock<std::mutex> lock(m_);
    if (writer_ == std::this_thread::get_id()) return false;
    ++writersWaiting_;
    changed_.wait(lock, [this] { return readers_ == 0 && writer_ == std::thread::id(); });
    --writersWaiting_;
    writer_ = std::this_thread::get_id();
    return true;
}

void DeviceOpenLock::Unlock() {
    std::lock_guard<std::mutex> lock(m_);
    writer_ = std::thread::id();
    changed_.notify_all();
}
