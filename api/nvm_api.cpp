// The NVM exports: read and write the whole record or one tag, test and initialise.
#include <cstring>

#include "api/locked_device_export.h"
#include "device/imprinter_counters.h"
#include "device/nvm_fields.h"
#include "device/nvm_read.h"
#include "device/nvm_tags.h"
#include "device/nvm_write.h"
#include "device/scanner.h"
#include "platform/clock.h"

static_assert(sizeof(NVMData) == kNvmRecord100Size, "NVMData is 132 bytes");
static_assert(sizeof(NVMData200) == kNvmRecord200Size, "NVMData200 is 153 bytes");
static_assert(offsetof(NVMData, SN) == 50 && offsetof(NVMData, RollerCount) == 77 &&
                  offsetof(NVMData, IdentifyInfo) == 90 && offsetof(NVMData, PowerOnTime) == 128,
              "NVMData layout");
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
    if (!*fresh) return static_cast<uint8_t*>(*record);
    void* p = g_pMemoryPool ? g_pMemoryPool->Alloc(size) : nullptr;
    if (!p) DebugPrint(1, "memory allocation failed : %s", "record pool");
    return static_cast<uint8_t*>(p);
}

template <class T>
void PutHost(uint8_t* record, uint16_t at, T v) {
    std::memcpy(record + at, &v, sizeof v);
}

uint16_t Offset(const char* name, uint32_t version) {
    size_t n;
    const NvmField* t = NvmFieldTable(&n);
    for (size_t i = 0; i < n; ++i)
        if (t[i].name && std::strcmp(t[i].name, name) == 0) return NvmFieldOffset(t[i], version);
    return kNvmNotIn;
}

// Writes the saved record back when the test ends, whatever happened.
class NvmRestore {
public:
    NvmRestore(DeviceContext* ctx, const uint8_t* record, uint32_t size, uint32_t kind)
        : m_ctx(ctx), m_record(record), m_size(size), m_kind(kind) {}
    ~NvmRestore() {
        const int32_t saved = m_ctx->lLastStatus;
        if (WriteNVMDataInternal(m_ctx, m_record, m_size, m_kind) != rz::kOk)
            DebugPrint(1, "Restore NVM failed");
        m_ctx->lLastStatus = saved;   // the restore's status is not the test's
    }
    NvmRestore(const NvmRestore&) = delete;
    NvmRestore& operator=(const NvmRestore&) = delete;

private:
    DeviceContext* m_ctx;
    const uint8_t* m_record;
    uint32_t m_size, m_kind;
};

const char* const kTestDates[6] = {"BornMonth", "BornDay", "BornYear", "FirstScanMonth", "FirstScanDay",
                                   "FirstScanYear"};
const char* const kEdges[6] = {"LeadingEdgeFletbed",     "SideEdgeFletbed",        "LeadingEgdeADFFrontPage",
                               "SideEdgeADFFrontPage",   "LeadingEdgeADFRearPage", "SideEdgeADFRearPage"};
}  // namespace

extern "C" RZ_API int32_t RZReadNVMData(uint32_t /*apId*/, HDevice* handle, void** record, uint32_t tag) {
    return RunLockedDeviceExport("RZReadNVMData", handle, [&](DeviceContext& ctx, int32_t& code) {
        DebugPrint(1, " Tag=%d", int(tag));
        if (tag > kNvmTagMax) {
            DebugPrint(1, "Unknow Tag.");
            return Refuse(code, rz::kErrParam);
        }
        if (!record) return Refuse(code, rz::kErrParam);
        CScanner* sc = ctx.pScanner;
        if (tag == 0) {
            if (!sc->InquiryBit(89, 4)) {
                DebugPrint(1, " Not support read whole NVRAM.");
                return Refuse(code, rz::kErrParam);
            }
            uint8_t whole[kNvmRecordMax];
            uint8_t version = 0;
            uint16_t size = 0;
            if (!Done(code, InternalReadNVMData_Full(&ctx, whole, &version, &size))) return false;
            bool fresh;
            uint8_t* out = OutBlock(record, size, &fresh);
            if (!out) return Refuse(code, rz::kErrNoMemory);
            // A caller's block is only known to hold the record of its version.
            const uint32_t limit = version == 200 ? kNvmRecord200Size : kNvmRecord100Size;
            std::memcpy(out, whole, fresh ? size : (size < limit ? size : limit));
            *record = out;
            return true;
        }
        if (!sc->InquiryBit(89, 3)) {
            DebugPrint(1, " Not support read specific tag NVRAM.");
            return Refuse(code, rz::kErrParam);
        }
        uint8_t data[kNvmTagDataMax];
        uint16_t size = 0;
        if (!Done(code, InternalReadNVMData_Tag(&ctx, tag, data, &size))) return false;
        bool fresh;
        uint8_t* out = OutBlock(record, size, &fresh);
        if (!out) return Refuse(code, rz::kErrNoMemory);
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
            return Refuse(code, rz::kErrParam);
        }
        CScanner* sc = ctx.pScanner;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        if (tag != 0) {
            if (!sc->InquiryBit(89, 1)) {
                DebugPrint(1, " Not support write specific tag NVRAM.");
                return Refuse(code, rz::kErrParam);
            }
            return Done(code, InternalWriteNVMData_Tag(&ctx, tag, type, bytes));
        }
        if (!sc->InquiryBit(89, 2)) {
            DebugPrint(1, " Not support write whole NVRAM.");
            return Refuse(code, rz::kErrParam);
        }
        if (!bytes) return Refuse(code, rz::kErrParam);
        const uint32_t kind = sc->GetNvmKind();
        if (!CheckSendUserNVMData(bytes, kind)) return Refuse(code, rz::kErrParam);
        const uint32_t size = kind == 2 ? kNvmRecord200Size : kNvmRecord100Size;
        return Done(code, WriteNVMDataInternal(&ctx, bytes, size, kind));
    });
}

extern "C" RZ_API int32_t RZTestNVM(uint32_t /*apId*/, HDevice* handle) {
    return RunLockedDeviceExport("RZTestNVM", handle, [&](DeviceContext& ctx, int32_t& code) {
        uint8_t saved[kNvmRecordMax];
        uint8_t version = 0;
        uint16_t size = 0;
        if (!Done(code, InternalReadNVMData_Full(&ctx, saved, &version, &size))) return false;
        const uint32_t kind = version / 100;
        NvmRestore restore(&ctx, saved, size, kind);
        uint8_t probe[kNvmRecordMax];
        std::memcpy(probe, saved, sizeof probe);
        for (uint16_t i = 0; i < 6; ++i) {
            const uint16_t at = Offset(kTestDates[i], version);
            if (at + 2u <= size) PutHost<uint16_t>(probe, at, uint16_t(i + 1));
        }
        if (!Done(code, WriteNVMDataInternal(&ctx, probe, size, kind))) return false;
        uint8_t back[kNvmRecordMax];
        uint8_t version2 = 0;
        uint16_t size2 = 0;
        if (!Done(code, InternalReadNVMData_Full(&ctx, back, &version2, &size2))) return false;
        for (uint16_t i = 0; i < 6; ++i) {
            const uint16_t at = Offset(kTestDates[i], version);
            uint16_t v = 0;
            if (at + 2u <= size2) std::memcpy(&v, back + at, 2);
            if (v != i + 1) return Refuse(code, rz::kErrOther);
        }
        return true;
    });
}

extern "C" RZ_API int32_t RZInitializeNVM(uint32_t /*apId*/, HDevice* handle, InitNVMParam* param) {
    return RunLockedDeviceExport("RZInitializeNVM", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!param) return Refuse(code, rz::kErrParam);
        InitNVMParam p;
        std::memset(&p, 0, sizeof p);
        if (param->version == 200) std::memcpy(&p, param, sizeof p);
        uint8_t current[kNvmRecordMax];
        uint8_t version = 0;
        uint16_t size = 0;
        if (!Done(code, InternalReadNVMData_Full(&ctx, current, &version, &size))) return false;

        const platform::LocalTime now = platform::GetLocalTime();
        const uint32_t kind = ctx.pScanner->GetNvmKind();
        if (kind == 1 || kind == 2) {
            const uint32_t v = kind * 100;
            uint8_t fresh[kNvmRecordMax] = {};
            for (const char* edge : kEdges) {
                const uint16_t at = Offset(edge, v);
                std::memcpy(fresh + at, current + at, 2);
            }
            PutHost<uint16_t>(fresh, Offset("BornMonth", v), uint16_t(now.month));
            PutHost<uint16_t>(fresh, Offset("BornDay", v), uint16_t(now.day));
            PutHost<uint16_t>(fresh, Offset("BornYear", v), uint16_t(now.year));
            std::memcpy(fresh + Offset("SN", v), p.SN, sizeof p.SN);
            fresh[Offset("CCDType", v)] = p.CCDType;
            fresh[Offset("FunctionIndex", v)] = p.FunctionIndex;
            PutHost<uint16_t>(fresh, Offset("PowerSavingTime", v), 15);
            PutHost<uint16_t>(fresh, Offset("PowerOffTime", v), ctx.pScanner->InquiryBit(89, 6) ? 240 : 0);
            // A fresh record: nothing of it comes from the kept copy.
            if (!Done(code, WriteNVMDataInternal(&ctx, fresh, kNvmRecordMax, kind))) return false;
        }
        ResetImprinterCounters(&ctx, p.SN, now);
        return true;
    });
}
