// Which forms a job can deliver exactly as the application asked. A job whose form this
// driver cannot deliver exactly on the road the device takes is refused at its start
// (RZ_ERR_PARAMETER, with the reason in the trace) instead of delivering wrong pages.
#pragma once

struct DeviceContext;
struct ScanParameter;

// Null when the job can be run; else the reason the job is refused. Needs the job's flags,
// chains and duplex kind as StartJob derived them; `ap` and `io` are the application's and
// the device-side parameters.
const char* RefusedFormReason(const DeviceContext& ctx, const ScanParameter& ap, const ScanParameter& io);

// Thread-level tests run the wiring of every plan, also of forms that jobs refuse.
void SetRefusedFormsAllowedForTest(bool allowed);
