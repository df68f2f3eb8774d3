// Background lines and padding colour of ADF jobs. Interim: no background is read and the
// padding colours keep their defaults; the background reading replaces this unit.
#pragma once
struct DeviceContext;

bool ScanBackground(DeviceContext* ctx);
bool ReadBackground(DeviceContext* ctx);
bool CountPaddingValues(DeviceContext* ctx);
