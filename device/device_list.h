// Layout checks of the device list records the application receives.
#pragma once
#include <cstddef>

#include "rzdrv.h"

static_assert(sizeof(DeviceListEntry) == 64, "DeviceListEntry is 64 bytes");
static_assert(offsetof(DeviceListEntry, pszInterface) == 32, "DeviceListEntry layout");
static_assert(offsetof(DeviceListEntry, dwVendorId) == 40, "DeviceListEntry layout");
static_assert(offsetof(DeviceListEntry, dwProductId) == 44, "DeviceListEntry layout");
static_assert(offsetof(DeviceListEntry, pAddress) == 48, "DeviceListEntry layout");
static_assert(offsetof(DeviceListEntry, pNext) == 56, "DeviceListEntry layout");
static_assert(sizeof(DeviceListHead) == 10, "DeviceListHead is 10 bytes");
static_assert(offsetof(DeviceListHead, pFirst) == 2, "DeviceListHead layout");

// Sizes of the text blocks of an entry.
constexpr size_t kListAddressSize = 256;
constexpr size_t kListVendorSize = 64;
constexpr size_t kListModelSize = 64;
constexpr size_t kListSerialSize = 128;
constexpr size_t kListInterfaceSize = 10;
