// The IO thread's device set-up as ordered lists of steps: one list at the start of the
// job, one before each sheet. Each step says when it applies and what it sends; the
// colour matrix, gamma, calibration, background and send-image steps plug in here.
#pragma once
#include <cstdint>

#include "device/scan_parameter.h"

struct DeviceContext;

struct IoSetupState {
    DeviceContext* ctx;
    const ScanParameter& io;     // the job's device-side parameters
    uint32_t sheet;              // 1 for the first sheet
    bool adf;
    uint8_t* jpegTables;         // 128 bytes: the tables the device uses for this job
};

struct DeviceSetupStep {
    const char* name;
    bool (*applies)(const IoSetupState& s);
    bool (*run)(IoSetupState& s);   // false: the device command failed
};

// The steps in order; false at the first that fails.
bool RunJobSetupSteps(IoSetupState& s);
bool RunSheetSetupSteps(IoSetupState& s);
// Before each next page of a continuous job that releases the unit between pages.
bool RunContinuousPageSteps(IoSetupState& s);

// The lists themselves, for inspection.
const DeviceSetupStep* JobSetupSteps(int* count);
const DeviceSetupStep* SheetSetupSteps(int* count);
