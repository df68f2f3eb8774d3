// Whether the scanner's unit is ready for a job (READ 0xA0).
#pragma once
struct DeviceContext;

// True when ready; else false with the reason in the context's last status (rz::kErrUnitNotReady not
// ready, RZ_ERR_WARMING_UP warming up, or the command's failure).
bool CheckUnitState(DeviceContext* ctx);
