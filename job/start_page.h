// Prepares the read path for the next page before its application-callback thread starts.
#pragma once
#include <cstddef>
#include <cstdint>

struct DeviceContext;

// Always true.
bool StartPage(DeviceContext* ctx);

// Name of an application-side dump file of a page: the serial reduced to letters, digits,
// '-' and '_' (others become '_'), so a device text can never leave the dump folder.
void ApDumpName(char* out, size_t outSize, const char* serial, bool front, uint32_t page, bool jpeg);
