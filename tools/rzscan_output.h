// rzscan: its standard output, a line at a time. A line that cannot be written is
// remembered, so that the run ends with a message and a failure status instead of losing
// its log without a word. (A reader that went away, a closed pipe, cancels the job as
// Ctrl-C does: see rzscan_interrupt.h.)
#pragma once
#include <string>

// printf to standard output, remembering the first failure.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output; false when a line could not be written, with the first reason.
bool OutputWritten(std::string* reason);
