// Which forms a job can deliver exactly as the application asked. A job whose form needs a
// piece of the pipeline that does not run yet is refused at its start (-2005) instead of
// delivering wrong pages; each piece lifts its row of the table when it lands.
#pragma once

struct DeviceContext;
struct ScanParameter;

// Null when the job can be run; else the reason the job is refused. Needs the job's flags,
// chains and duplex kind as StartJob derived them; `ap` and `io` are the application's and
// the device-side parameters.
const char* UnbuiltFormReason(const DeviceContext& ctx, const ScanParameter& ap, const ScanParameter& io);

// Thread-level tests run every plan with its interim worker threads.
void SetUnbuiltFormsAllowedForTest(bool allowed);
