// One guard per test seam: it sets the seam for its scope and puts back the seam's resting
// value (zero, false, empty, none) on leaving, also when an assertion ends the test early.
#pragma once
#include <string>
#include <type_traits>

#include "device/device_lock.h"
#include "device/device_manager.h"
#include "job/form_support.h"
#include "job/start_job.h"

namespace rztest {

template <typename T, void (*Set)(T)>
class SeamGuard {
public:
    explicit SeamGuard(T value) { Set(value); }
    ~SeamGuard() { Set(std::decay_t<T>{}); }
    SeamGuard(const SeamGuard&) = delete;
    SeamGuard& operator=(const SeamGuard&) = delete;
};

// The n-th thread start of later jobs fails (0: none).
using ThreadStartFailureSeam = SeamGuard<int, &SetThreadStartFailureForTest>;
// Forms that jobs refuse run anyway (thread-level tests of a plan's wiring).
using RefusedFormsSeam = SeamGuard<bool, &SetRefusedFormsAllowedForTest>;
// Device lock files go to a private folder.
using DeviceLockFolderSeam = SeamGuard<const std::string&, &SetDeviceLockFolderForTest>;
// The device manager stops jobs through the given function instead of the driver's stop.
using StopJobSeam = SeamGuard<StopJobFunction, &SetStopJobFunction>;

}  // namespace rztest
