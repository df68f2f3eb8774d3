// The application exits while its image callback is blocked: the driver's unload hook must
// not hold the exit for ever.
#include <condition_variable>
#include <cstdlib>
#include <mutex>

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
