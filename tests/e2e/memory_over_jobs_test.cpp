// Many jobs in one process: what the driver (and the virtual scanner beside it) keeps
// between jobs must not grow with their number.
#include <cstdio>
#include <fstream>

#include "scan_e2e_fixture.h"

using namespace scane2e;

namespace {

// Resident set of this process in KiB.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace

// After a warm-up, the resident set stays level over further jobs. The virtual scanner's
// histories (its capture log, the gamma tables and gain blocks it received) are bounded:
// kept whole, these jobs grew it by 7 KB each.
TEST(MemoryOverJobsE2E, ResidentSetLevelsOffOverAThousandJobs) {
    // The sanitizers keep freed memory in quarantine and their own records: no measure there.
    if (UnderSanitizer()) GTEST_SKIP() << "resident set not meaningful under a sanitizer";
    RunScenario(
        "count = 1\nserial = MANYJOBS\nsheets = 5000\n",
        [](const std::string&) {
            App app;
            OpenFirst(app);
            const int kJobs = 1000, kWarmUp = 200;
            long atWarmUp = 0;
            for (int job = 1; job <= kJobs; ++job) {
                ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                ScanParameter sp = Record(2, 64, 32, 1);
                sp.CtrlMode = 1;   // one sheet per job: the job waits before a further one
                ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                PageResult page = ScanPage(app, 4096);
                ASSERT_EQ(page.startResult, 0) << job;
                ASSERT_EQ(page.bytes.size(), 64u * 32u) << job;
                ASSERT_EQ(RZStopJob(0, &app.h), 0) << job;
                if (job == kWarmUp) atWarmUp = ResidentKiB();
            }
            const long grown = ResidentKiB() - atWarmUp;
            std::printf("grown from job %d to %d: %ld KiB\n", kWarmUp, kJobs, grown);
            EXPECT_LT(grown, 2048);
        },
        300);
}
