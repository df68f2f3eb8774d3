// Job set-up: turns the application's scan parameters into a running job on one device
// (lock, reservation, unit checks, window, flags, thread plan, buffers, pipes, threads).
#pragma once
#include <cstdint>

struct DeviceContext;

// True when the job is set up (or already was); false with the reason in the context's
// last status. What was made is left for EndJob.
bool StartJob(DeviceContext* ctx);

// On Linux there is no system folder for a host program to run from: never true.
bool CheckHostApplication();

// Quality index of a JPEG job's tables by its form and horizontal resolution.
int32_t JpegQualityIndex(uint32_t scanMode, uint32_t xres);

uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b);
uint32_t LeastCommonMultiple(uint32_t a, uint32_t b);

// Test seam: the n-th thread start of later jobs fails (1-based; 0 none).
void SetThreadStartFailureForTest(int n);
