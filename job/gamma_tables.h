// The job's gamma tables from the context's gamma banks (SEND 0x81, one per channel).
#pragma once
struct DeviceContext;

bool SendGammaTables(DeviceContext* ctx);
