// Trace clock and the processor rate shown in the trace header.
#pragma once

// Measures the time-stamp rate (MHz) against the monotonic clock: nine samples at
// 1/20 s intervals on one processor. The rate does not change while the process
// runs, so later calls reuse the first measurement.
void CalibrateCpuClock();
double CpuClockMhz();   // 100.0 until calibrated
// Milliseconds for trace lines. On Linux the monotonic clock (itself driven by the
// time stamp) serves, so the line times need no calibration.
double GetTimeMs();
