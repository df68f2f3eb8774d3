/*
 * Measures the time-stamp counter rate once per process and gives trace lines the monotonic clock.
 * CalibrateCpuClock runs under a once flag. It pins the thread to the first processor and takes
 * nine samples, each of counter ticks over at least 50 ms. It stores their mean in an atomic that
 * CpuClockMhz reads, which holds 100.0 until then.
 */
#include "core/cpu_clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/byte_order.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"

namespace {
std::atomic<double> g_rateMhz{100.0};
std::once_flag g_calibrated;
}  // namespace

void CalibrateCpuClock() {
    std::call_once(g_calibrated, [] {
        bool pinned = platform::PinThreadToFirstProcessor();
        // 1000 / 20 gives 50 ms between samples.
        const double intervalMs = 1000.0 / 20.0;
        double prevMs = platform::MonotonicMs();
        uint64_t prevTsc = ReadTimeStampCounter();
        double sum = 0.0;
        for (int i = 1; i <= 9; ++i) {
            // Sleep rather than spin: the sample divides by the time that really passed.
            double nowMs = platform::MonotonicMs();
            while (nowMs - prevMs < intervalMs) {
                std::this_thread::sleep_for(std::chrono::microseconds(
                    static_cast<long>((intervalMs - (nowMs - prevMs)) * 1000.0) + 1));
                nowMs = platform::MonotonicMs();
            }
            uint64_t tsc = ReadTimeStampCounter();
            // ticks per microsecond = MHz
            sum += static_cast<double>(tsc - prevTsc) / ((nowMs - prevMs) * 1000.0);
            prevMs = nowMs;
            prevTsc = tsc;
        }
        if (pinned) platform::RestoreThreadAffinity();
        // The mean of the nine per-interval rates.
        g_rateMhz.store(sum / 9.0);
    });
}

double CpuClockMhz() { return g_rateMhz.load(); }

double GetTimeMs() { return platform::MonotonicMs(); }
