// Cancel of a running job and the release of an IO thread that waits before its next
// sheet in page mode.
#pragma once

struct DeviceContext;

// Sets the cancel flag (once a page has started) and releases a waiting IO thread.
void DoCancel(DeviceContext* ctx);

// Releases an IO thread that waits at a page boundary: nothing once it has ended;
// otherwise waits until it waits, signals it and waits for its acknowledgement. Every
// wait is on the hand-shake's condition, which the IO thread's flags and a cancel wake.
void ReleasePageModeWait(DeviceContext* ctx);

// Waits until the job's IO thread has ended (its device calls time out), or until it
// waits before a sheet in page mode, or the job is cancelled: those wait for the application.
void WaitIoThreadEnded(DeviceContext* ctx);
