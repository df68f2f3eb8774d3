// The NVM exports: read and write the whole record or one tag, test and initialise.
#include <cstring>

#include "api/locked_device_export.h"
#include "device/nvm_fields.h"
#include "device/nvm_read.h"
#include "device/nvm_tags.h"
#include "device/nvm_service.h"
#include "device/nvm_write.h"
#include "device/scanner.h"

// The record structs are copied byte for byte to and from the device, so their sizes and field
// offsets are pinned here and a layout change fails the build.
static_assert(sizeof(NVMData) == kNvmRecord100Size, "NVMData is 132 bytes");
static_assert(sizeof(NVMData200) == kNvmRecord200Size, "NVMData200 is 153 bytes");
static_assert(offsetof(NVMData, SN) == 50 && offsetof(NVMData, RollerCount) == 77 &&
                  offsetof(NVMData, IdentifyInfo) == 90 && offsetof(NVMData, PowerOnTime) == 128,
              "NVMData layout");
// The 200 record puts PadScanCount at 5 and shifts the shared fields one byte later than the 100
// record (SN 51 against 50, PowerOnTime 129 against 128).
static_assert(offsetof(NVMData200, PadScanCount) == 5 && offsetof(NVMData200, SN) == 51 &&
                  offsetof(NVMData200, RollerCount) == 78 && offsetof(NVMData200, PowerOnTime) == 129 &&
                  offsetof(NVMData200, PickupRollerLife) == 149,
              "NVMData200 layout");
static_assert(sizeof(InitNVMParam) == 55 && offsetof(InitNVMParam, SN) == 4 &&
                  offsetof(InitNVMParam, CCDType) == 47 && offsetof(InitNVMParam, FunctionIndex) == 54,
              "InitNVMParam layout");

namespace {
// A pool block of `size` bytes when the caller passed none.
uint8_t* OutBlock(void** record, uint32_t size, bool* fresh) {
    *fresh = *record == nullptr;
    // A block the caller passed is used as it is; `fresh` tells the caller that a pool block of
    // exactly `size` bytes was made instead.
    if (!*fresh) return static_cast<uint8_t*>(*record);
    void* p = g_pMemoryPool ? g_pMemoryPool->Alloc(size) : nullptr;
    if (!p) DebugPrint(1, "memory allocation failed : %s", "record pool");
    return static_cast<uint8_t*>(p);
}
}  // namespace

extern "C" RZ_API int32_t RZReadNVMData(uint32_t /*apId*/, HDevice* handle, void** record, uint32_t tag) {
    return RunLockedDeviceExport("RZReadNVMData", handle, [&](DeviceContext& ctx, int32_t& code) {
        DebugPrint(1, " Tag=%d", int(tag));
        // Tag 0 stands for the whole record; every tag above kNvmTagMax is refused before the
        // scanner is asked.
        if (tag > kNvmTagMax) {
            DebugPrint(1, "Unknow Tag.");
            return Refuse(code, RZ_ERR_PARAMETER);
        }
        if (!record) return Refuse(code, RZ_ERR_PARAMETER);
        CScanner* sc = ctx.pScanner.get();
        if (tag == 0) {
            // InquiryBit(89, n) gates four abilities: 1 writes one tag, 2 writes the whole record,
            // 3 reads one tag and 4 reads the whole record.
            if (!sc->InquiryBit(89, 4)) {
                DebugPrint(1, " Not support read whole NVRAM.");
                return Refuse(code, RZ_ERR_PARAMETER);
            }
            uint8_t whole[kNvmRecordMax];
            uint8_t version = 0;
            uint16_t size = 0;
            // A failed read returns before any block is made, so `*record` is left as the caller
            // passed it.
            if (!Done(code, InternalReadNVMData_Full(&ctx, whole, &version, &size))) return false;
            bool fresh;
            uint8_t* out = OutBlock(record, size, &fresh);
            // With no pool, or a failed allocation, the answer is RZ_ERR_NO_MEMORY and `*record`
            // is unchanged.
            if (!out) return Refuse(code, RZ_ERR_NO_MEMORY);
            // A caller's block is only known to hold the record of its version.
            const uint32_t limit = version == 200 ? kNvmRecord200Size : kNvmRecord100Size;
            // For example, a version 100 answer of 153 bytes copies all 153 into a fresh block but
            // only 132 into the caller's block.
            std::memcpy(out, whole, fresh ? size : (size < limit ? size : limit));
            *record = out;
            return true;
        }
        if (!sc->InquiryBit(89, 3)) {
            DebugPrint(1, " Not support read specific tag NVRAM.");
            return Refuse(code, RZ_ERR_PARAMETER);
        }
        uint8_t data[kNvmTagDataMax];
        uint16_t size = 0;
        if (!Done(code, InternalReadNVMData_Tag(&ctx, tag, data, &size))) return false;
        bool fresh;
        uint8_t* out = OutBlock(record, size, &fresh);
        if (!out) return Refuse(code, RZ_ERR_NO_MEMORY);
        std::memcpy(out, data, size);
        *record = out;
        return true;
    });
}

extern "C" RZ_API int32_t RZWriteNVMData(uint32_t /*apId*/, HDevice* handle, uint32_t tag, uint32_t type, void* data,
                                         int32_t writeToDevice) {
    return RunLockedDeviceExport("RZWriteNVMData", handle, [&](DeviceContext& ctx, int32_t& code) {
        DebugPrint(1, " Tag=%ld Type=%d WriteToDevice=%d", long(tag), int(type), int(writeToDevice));
        if (tag > kNvmTagMax) {
            DebugPrint(1, "Unknow Tag.");
            return Refuse(code, RZ_ERR_PARAMETER);
        }
        CScanner* sc = ctx.pScanner.get();
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        if (tag != 0) {
            if (!sc->InquiryBit(89, 1)) {
                DebugPrint(1, " Not support write specific tag NVRAM.");
                return Refuse(code, RZ_ERR_PARAMETER);
            }
            return Done(code, InternalWriteNVMData_Tag(&ctx, tag, type, bytes));
        }
        if (!sc->InquiryBit(89, 2)) {
            DebugPrint(1, " Not support write whole NVRAM.");
            return Refuse(code, RZ_ERR_PARAMETER);
        }
        if (!bytes) return Refuse(code, RZ_ERR_PARAMETER);
        // The scanner's kind picks both the check and the length: kind 2 writes 153 bytes, and any
        // other kind writes 132.
        const uint32_t kind = sc->GetNvmKind();
        // The whole record is checked against the kind before anything is written; a record the
        // check refuses is RZ_ERR_PARAMETER.
        if (!CheckSendUserNVMData(bytes, kind)) return Refuse(code, RZ_ERR_PARAMETER);
        const uint32_t size = kind == 2 ? kNvmRecord200Size : kNvmRecord100Size;
        return Done(code, WriteNVMDataInternal(&ctx, bytes, size, kind));
    });
}

extern "C" RZ_API int32_t RZTestNVM(uint32_t /*apId*/, HDevice* handle) {
    return RunLockedDeviceExport("RZTestNVM", handle, [&](DeviceContext& ctx, int32_t& code) {
        return Done(code, TestNVMInternal(&ctx));
    });
}

extern "C" RZ_API int32_t RZInitializeNVM(uint32_t /*apId*/, HDevice* handle, InitNVMParam* param) {
    return RunLockedDeviceExport("RZInitializeNVM", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!param) return Refuse(code, RZ_ERR_PARAMETER);
        // The device always gets a zero-filled local copy: only a version 200 record has its 55
        // bytes copied in, and any other version sends the zeroed record.
        InitNVMParam p;
        std::memset(&p, 0, sizeof p);
        if (param->version == 200) std::memcpy(&p, param, sizeof p);
        return Done(code, InitializeNVMInternal(&ctx, p));
    });
}
