// Whether the scanner's unit is ready for a job (READ 0xA0).
#pragma once
struct DeviceContext;

// True when ready; else false with the reason in the context's last status (-2041 not
// ready, -2009 warming up, or the command's failure).
bool CheckUnitState(DeviceContext* ctx);
