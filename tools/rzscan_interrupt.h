// rzscan: the signals a user sends (Ctrl-C, SIGTERM from kill or timeout, SIGHUP from a
// closed terminal) and a standard output whose reader went away (SIGPIPE, or a pipe seen
// closed). The first only sets a flag that every wait of the program looks at: the job is
// cancelled, the scanner freed, and only whole pages stay. A second SIGINT, SIGTERM or
// SIGHUP ends the program at once, after the cleanup (the page in progress goes). Driver
// calls run on a helper thread so that a call that waits (for a scanner another program
// holds, up to 10 s, or for a scanner that stopped answering) cannot hold the program.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// From here on those signals set the flag instead of ending the program.
void CatchInterrupt();
bool Interrupted();
// The usual exit status of the first signal: 128 + its number (SIGINT 130, SIGTERM 143,
// SIGHUP 129, SIGPIPE 141).
int InterruptExitCode();
// What happened, for messages: "interrupted", "terminated", "hung up", "standard output closed".
const char* InterruptText();

// What must go before the program ends at once (a temporary page file, the count of pages
// written); empty to clear.
void SetInterruptCleanup(std::function<void()> cleanup);
// Runs `step` so that the program does not end at once in its middle (naming a finished
// page, counting it): a signal during it ends the program after it, with the cleanup it
// leaves. SetInterruptCleanup may be called inside.
void WithCleanupHeld(const std::function<void()>& step);

// What a call may wait for when a signal comes while it runs.
enum class CallKind {
    // A call that may wait for the device lock (up to 10 s when another program holds
    // the scanner): it gets a second to return.
    MayWaitForLock,
    // A call of the program's own running job (a later page, the end of a page): it gets
    // as long as the driver's transfer time-out, so a slow machine does not cut it short.
    InJob,
};

// Runs a driver call. When a signal comes while it runs, the call gets the time of its kind
// to return (then the caller cancels and frees the scanner as usual); a call still busy
// after that ends the program with the signal's status, after the cleanup. Calls made after
// the signal (cancelling, freeing the scanner) get that longer time each, likewise. A call
// still busy a moment after the signal says on standard error what it waits for
// (`waitingFor`, "the driver to ...") and that a second Ctrl-C ends the program at once.
int32_t DriverCall(const std::function<int32_t()>& call, CallKind kind = CallKind::MayWaitForLock,
                   const std::string& waitingFor = "the driver");
