// Background lines of ADF jobs and the padding colour derived from them: the lines are read
// once per set-up (READ 0x9B), converted through the background stage chains and cached in
// the device context across jobs while their key and the gamma tables stay the same.
#pragma once
struct DeviceContext;

// Does nothing: the background arrives with ReadBackground.
bool ScanBackground(DeviceContext* ctx);
// Always 1: a failed read leaves a zeroed cache and blBackgroundFailed set, a failed
// allocation no cache.
bool ReadBackground(DeviceContext* ctx);
// Sets the front and rear padding colours from the cache, else from the gamma tables.
bool CountPaddingValues(DeviceContext* ctx);
