// The application exits while its image callback is blocked: the driver's unload hook must
// not hold the exit for ever.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "scan_e2e_fixture.h"

using namespace scane2e;

TEST(UnloadE2E, ExitWhileTheCallbackIsBlockedEndsInBoundedTime) {
    RunScenario(
        "count = 1\nserial = UNLOAD\nsheets = 2\n",
        [](const std::string&) {
            App app;
            OpenFirst(app);
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ScanParameter sp = Record(2, 512, 300, 1);
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            // Never destroyed: the blocked callback waits on them while the process exits.
            static std::mutex& m = *new std::mutex;
            static std::condition_variable& cv = *new std::condition_variable;
            static bool entered = false;
            const RZImageCallback blocking = [](uint32_t, HDevice*, uint8_t*, uint32_t, int32_t, int32_t,
                                                CallbackStatus*) -> int32_t {
                std::unique_lock<std::mutex> g(m);
                entered = true;
                cv.notify_all();
                for (;;) cv.wait(g);   // the application never returns from here
            };
            ASSERT_EQ(RZStartScan(7, &app.h, blocking, 16384), 0);
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [] { return entered; });
            }
            // The process exits without stopping anything; the watchdog fails a hang.
            std::fflush(stdout);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        20);
}

namespace {
// Device calls of every kind the issue names, over and over until the process ends.
void CallDevice(HDevice h, int which) {
    switch (which % 4) {
    case 0: {
        ButtonStatus* b = nullptr;
        if (RZReadPushButton(0, &h, &b) == 0) RZMemFree(0, b);
        break;
    }
    case 1:
        RZDeviceStatus(0, &h);
        break;
    case 2: {
        DeviceAbility* a = nullptr;
        if (RZGetDeviceAbility(0, &h, &a) == 0) RZMemFree(0, a);
        break;
    }
    default: {
        void* nvm = nullptr;
        if (RZReadNVMData(0, &h, &nvm, 0) == 0) RZMemFree(0, nvm);
        break;
    }
    }
}
}  // namespace

// The application returns from main while its other threads are inside device calls: the
// unload hook's driver stop must not free what those calls use.
TEST(UnloadE2E, ExitWhileOtherThreadsAreInsideDeviceCalls) {
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        RunScenario(
            "count = 1\nserial = INFLIGHT\n",
            [](const std::string&) {
                App app;
                OpenFirst(app);
                // Never joined: they run until the process ends.
                for (int t = 0; t < 4; ++t) {
                    const HDevice h = app.h;
                    std::thread([h, t] {
                        for (;;) CallDevice(h, t);
                    }).detach();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                std::fflush(stdout);
                std::exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            20);
    }
}

// An application that stops and starts the driver while other threads make device calls:
// the calls answer (success, or -2019 once the driver is down), nothing is freed under them.
TEST(UnloadE2E, DriverStopAndStartBesideDeviceCalls) {
    RunScenario(
        "count = 1\nserial = RACING\n",
        [](const std::string&) {
            App app;
            OpenFirst(app);
            std::atomic<bool> stop{false};
            std::atomic<int> odd{0};
            std::vector<std::thread> callers;
            for (int t = 0; t < 4; ++t)
                callers.emplace_back([&, t] {
                    HDevice h = app.h;
                    while (!stop) {
                        CallDevice(h, t);
                        const int32_t r = RZDeviceStatus(0, &h);
                        if (r != 0 && r != -2019 && r != -2000) ++odd;
                    }
                });
            for (int i = 0; i < 20; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_EQ(RZTerminateDriver(), 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ASSERT_EQ(RZInitializeDriver(1), 0);
                HDevice h = 0;
                ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
                EXPECT_EQ(h, app.h);
            }
            stop = true;
            for (auto& t : callers) t.join();
            EXPECT_EQ(odd.load(), 0);
        },
        60);
}
