// The page-mode hand-shake between a releasing thread and an IO thread that waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "job/page_mode.h"
#include "job/page_mode_handshake.h"
#include "scan_fixture.h"

using namespace scantest;

namespace {

// The IO thread's side of the wait before a sheet; returns whether it saw a cancel.
bool IoSideWait(DeviceContext& ctx) {
    OsMutexLock(ctx.hPageModeMutex);
    StoreHandshake(ctx.blIoThreadWaiting, 1);
    OsCondWait(ctx.hIoContinueEvent, ctx.hPageModeMutex);
    StoreHandshake(ctx.blIoThreadReleased, 1);
    OsMutexUnlock(ctx.hPageModeMutex);
    OsCritSecEnter(ctx.pJobCritSec);
    const bool c = ctx.blCancel != 0;
    OsCritSecLeave(ctx.pJobCritSec);
    return c;
}

}  // namespace

TEST(PageMode, ReleaseWaitsForTheWaiterThenForItsAcknowledgement) {
    ScanContext s;
    StoreHandshake(s.ctx.blPageModeArmed, 1);
    std::atomic<bool> cancelled{true};
    std::thread io([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // the release comes first
        cancelled = IoSideWait(s.ctx);
    });
    ReleasePageModeWait(&s.ctx);
    io.join();
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(LoadHandshake(s.ctx.blIoThreadWaiting), 0);
    EXPECT_EQ(LoadHandshake(s.ctx.blIoThreadReleased), 0);
}

TEST(PageMode, CancelBeforeTheWaitLetsTheWaitPassAndSeeIt) {
    ScanContext s;
    StoreHandshake(s.ctx.blPageModeArmed, 1);
    s.ctx.dwPageCount = 1;
    s.ap.CtrlMode = 1;
    s.Apply();
    DoCancel(&s.ctx);   // nobody waits yet: must not block
    EXPECT_TRUE(IoSideWait(s.ctx));
}

TEST(PageMode, NothingIsWaitedForOnceTheIoThreadHasEnded) {
    ScanContext s;
    StoreHandshake(s.ctx.blPageModeArmed, 1);
    std::thread io([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        StoreHandshake(s.ctx.blIoThreadEnded, 1);
    });
    ReleasePageModeWait(&s.ctx);   // returns when the IO thread ends, without a release
    io.join();
    EXPECT_EQ(LoadHandshake(s.ctx.blIoThreadEnded), 1);
}

TEST(PageMode, CancelBeforeTheFirstPageSetsNoFlag) {
    ScanContext s;
    s.ctx.dwPageCount = 0;
    DoCancel(&s.ctx);
    EXPECT_EQ(s.ctx.blCancel, 0u);
}
