// Validation of the application's scan parameters against what the opened device announced
// (inquiry data) and what the model can do (capabilities).
#pragma once
#include "device/scan_parameter.h"

class CScanner;
struct DeviceContext;

// Checks the model's APScanParameter; writes "Check Scan Parameter error = %s" on the first
// failure. Records the result in the context: a job starts only from a record that passed.
bool CheckScanParameter(DeviceContext* ctx);
// The message of the first failing check, or null when the record passes.
const char* ScanParameterError(const CScanner& scanner, const ScanParameter& p);
