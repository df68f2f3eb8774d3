// The page-mode hand-shake between the IO thread and the threads that release it: four
// bytes of the device context, polled by other threads, so every access is atomic.
#pragma once
#include <cstdint>

struct DeviceContext;

// Wakes the threads that wait for a change of the hand-shake (or of the cancel flag).
void NotifyPageModeHandshake();

inline uint8_t LoadHandshake(const uint8_t& flag) { return __atomic_load_n(&flag, __ATOMIC_SEQ_CST); }
inline void StoreHandshake(uint8_t& flag, uint8_t value) {
    __atomic_store_n(&flag, value, __ATOMIC_SEQ_CST);
    NotifyPageModeHandshake();
}

// Clears the four bytes (job start).
void ResetPageModeHandshake(DeviceContext* ctx);
// Releases an IO thread that waits before its next sheet (see ReleasePageModeWait).
// `pollMs` is taken and not used: the release waits on a condition rather than polling.
void ReleaseWaitingIoThread(DeviceContext* ctx, uint32_t pollMs = 0);
