// rzscan: Ctrl-C. The signal only sets a flag; every wait of the program looks at it. Driver
// calls run on a helper thread so that a call that waits (for a scanner another program
// holds, up to 10 s, or for a scanner that stopped answering) cannot hold the program.
#pragma once
#include <cstdint>
#include <functional>

// From here on SIGINT sets the flag instead of ending the program.
void CatchInterrupt();
bool Interrupted();

// What must go before the program ends in the middle of a driver call (a temporary page
// file); empty to clear.
void SetInterruptCleanup(std::function<void()> cleanup);

// What a call may wait for when Ctrl-C comes while it runs.
enum class CallKind {
    // A call that may wait for the device lock (up to 10 s when another program holds
    // the scanner): it gets a second to return.
    MayWaitForLock,
    // A call of the program's own running job (a later page, the end of a page): it gets
    // as long as the driver's transfer time-out, so a slow machine does not cut it short.
    InJob,
};

// Runs a driver call. When Ctrl-C comes while it runs, the call gets the time of its kind
// to return (then the caller cancels and frees the scanner as usual); a call still busy
// after that ends the program with exit status 130, after the cleanup. Calls made after
// Ctrl-C (cancelling, freeing the scanner) get that longer time each, likewise.
int32_t DriverCall(const std::function<int32_t()>& call, CallKind kind = CallKind::MayWaitForLock);
