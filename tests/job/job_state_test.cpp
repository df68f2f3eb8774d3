// The job state is made where a job starts and nowhere else.
#include "job/job_state.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(JobStateTest, OnlyMakeJobStateMakesIt) {
    DeviceContext ctx{};
    // The reading form gives an empty state and makes none.
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).plan, nullptr);
    EXPECT_EQ(ctx.pJob, nullptr);
    // The writing form makes none either: a caller that reaches a job that does not exist stops.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(JobStateOf(&ctx), "");
    EXPECT_EQ(ctx.pJob, nullptr);

    JobState& made = MakeJobState(&ctx);
    EXPECT_EQ(&JobStateOf(&ctx), &made);
    EXPECT_EQ(&MakeJobState(&ctx), &made) << "a state that exists is kept";
    FreeJobState(&ctx);
    EXPECT_EQ(ctx.pJob, nullptr);
}

}  // namespace
