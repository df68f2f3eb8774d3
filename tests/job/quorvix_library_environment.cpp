// Jobs run only while the driver is up, and their JPEG threads reach the imaging library through
// the driver's library object: this program has it for all its tests, as a started driver has.
#include <gtest/gtest.h>

#include "core/driver_globals.h"
#include "job/quorvix_library.h"

namespace {
class QuorvixLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(library_.Initialize());
        g_pQuorvixLibrary = &library_;
    }
    void TearDown() override {
        g_pQuorvixLibrary = nullptr;
        library_.Terminate();
    }

private:
    QuorvixLibrary library_;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QuorvixLibraryEnvironment);
}  // namespace
