// One guard per test seam: it sets the seam for its scope and puts back the seam's resting
// value on leaving, also when an assertion ends the test early.
#pragma once
#include <string>

#include "device/device_lock.h"
#include "device/device_manager.h"
#include "job/form_support.h"
#include "job/start_job.h"

namespace rztest {

// The n-th thread start of later jobs fails (0: none).
class ThreadStartFailureSeam {
public:
    explicit ThreadStartFailureSeam(int n) { SetThreadStartFailureForTest(n); }
    ~ThreadStartFailureSeam() { SetThreadStartFailureForTest(0); }
    ThreadStartFailureSeam(const ThreadStartFailureSeam&) = delete;
    ThreadStartFailureSeam& operator=(const ThreadStartFailureSeam&) = delete;
};

// Forms whose workers are stand-ins run instead of being refused.
class UnbuiltFormsSeam {
public:
    explicit UnbuiltFormsSeam(bool allowed) { SetUnbuiltFormsAllowedForTest(allowed); }
    ~UnbuiltFormsSeam() { SetUnbuiltFormsAllowedForTest(false); }
    UnbuiltFormsSeam(const UnbuiltFormsSeam&) = delete;
    UnbuiltFormsSeam& operator=(const UnbuiltFormsSeam&) = delete;
};

// Device lock files go to a private folder.
class DeviceLockFolderSeam {
public:
    explicit DeviceLockFolderSeam(const std::string& folder) { SetDeviceLockFolderForTest(folder); }
    ~DeviceLockFolderSeam() { SetDeviceLockFolderForTest(""); }
    DeviceLockFolderSeam(const DeviceLockFolderSeam&) = delete;
    DeviceLockFolderSeam& operator=(const DeviceLockFolderSeam&) = delete;
};

// The device manager stops jobs through `fn` instead of the driver's stop.
class StopJobSeam {
public:
    explicit StopJobSeam(StopJobFunction fn) { SetStopJobFunction(fn); }
    ~StopJobSeam() { SetStopJobFunction(nullptr); }
    StopJobSeam(const StopJobSeam&) = delete;
    StopJobSeam& operator=(const StopJobSeam&) = delete;
};

}  // namespace rztest
