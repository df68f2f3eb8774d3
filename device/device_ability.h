// The DeviceAbility record: what an opened scanner can do, from its inquiry data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rzdrv.h"

static_assert(sizeof(DeviceAbility) == 242, "DeviceAbility is 242 bytes");
static_assert(offsetof(DeviceAbility, pszInquiryText1) == 4, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, pszLinkText) == 28, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, pszInterfaceText) == 36, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, wBaseResolution) == 44, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, adwInquiryValue24) == 46, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, awInquiryValue16) == 70, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, byInquiryTableCount) == 84, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, dwFormatAbility) == 88, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, dwScanMethodAbility) == 92, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, dwIrUvAbility) == 96, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, wResolution1) == 100, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, byInquiryValue) == 106, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, byHalftoneCount) == 107, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, abyHalftoneIndex) == 108, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, bySecondTableCount) == 116, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, abySecondTable) == 117, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, abyPixelAlignment) == 125, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, abyInquiry76) == 131, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, byInquiry93) == 135, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, wMinResolution) == 136, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, abyInquiry103) == 138, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, byInquiry97Bit4) == 147, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, dwAbility1) == 158, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, dwAbility2) == 162, "DeviceAbility layout");
static_assert(offsetof(DeviceAbility, dwAbility3) == 166, "DeviceAbility layout");

static_assert(sizeof(ButtonStatus) == 20, "ButtonStatus is 20 bytes");
static_assert(offsetof(ButtonStatus, abyStatus) == 4, "ButtonStatus layout");

class CScanner;
struct DeviceContext;

// The three ability words from the inquiry bits (bytes 88-102 and 120).
void BuildAbilityWords(const CScanner& scanner, uint32_t* ability1, uint32_t* ability2, uint32_t* ability3);
// Every field but the five texts.
void FillDeviceAbility(const CScanner& scanner, DeviceAbility* out);
// New record from the record pool when *record is null, else the caller's refilled (its
// text blocks reused only where the pool knows them as large enough). 0 or RZ_ERR_NO_MEMORY.
int32_t GetDeviceAbilityInternal(DeviceContext* ctx, DeviceAbility** record);
