/*
 * Implements two NVM operations on top of the whole-record read and write: a write-and-read-back
 * test and the initialisation of a new unit. The test saves the current record, writes known
 * values into the six date fields, rereads and compares them, and an NvmRestore object writes the
 * saved record back however the function leaves. Initialisation builds a zeroed record of the
 * scanner's NVM kind, keeps the current six edge values, fills date, serial and settings, writes
 * it, then resets the imprinter counters.
 */
#include "device/nvm_service.h"

#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/imprinter_counters.h"
#include "device/nvm_fields.h"
#include "device/nvm_read.h"
#include "device/nvm_write.h"
#include "device/scanner.h"
#include "platform/clock.h"

namespace {
template <class T>
void PutHost(uint8_t* record, uint16_t at, T v) {
    std::memcpy(record + at, &v, sizeof v);
}

// Looks a field up by name in the shared table; a name not found, or a field absent from that
// version, gives kNvmNotIn.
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
    // Runs on every exit once the saved record was read, including the early returns after a
    // failed write or read-back.
    ~NvmRestore() {
        const int32_t saved = m_ctx->lLastStatus;
        if (WriteNVMDataInternal(m_ctx, m_record, m_size, m_kind) != RZ_OK)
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

int32_t TestNVMInternal(DeviceContext* ctx) {
    uint8_t saved[kNvmRecordMax];
    uint8_t version = 0;
    uint16_t size = 0;
    if (const int32_t r = InternalReadNVMData_Full(ctx, saved, &version, &size)) return r;
    // The read reports only 100 or 200, so kind is 1 or 2, the value the write expects.
    const uint32_t kind = version / 100;
    NvmRestore restore(ctx, saved, size, kind);
    uint8_t probe[kNvmRecordMax];
    std::memcpy(probe, saved, sizeof probe);
    for (uint16_t i = 0; i < 6; ++i) {
        const uint16_t at = Offset(kTestDates[i], version);
        // A date field outside the record, including kNvmNotIn at 0xFFFF, is skipped; the others
        // get 1 to 6 in host order, which the write turns to device order.
        if (at + 2u <= size) PutHost<uint16_t>(probe, at, uint16_t(i + 1));
    }
    if (const int32_t r = WriteNVMDataInternal(ctx, probe, size, kind)) return r;
    uint8_t back[kNvmRecordMax];
    uint8_t version2 = 0;
    uint16_t size2 = 0;
    if (const int32_t r = InternalReadNVMData_Full(ctx, back, &version2, &size2)) return r;
    for (uint16_t i = 0; i < 6; ++i) {
        const uint16_t at = Offset(kTestDates[i], version);
        uint16_t v = 0;
        // A field outside the reread size leaves v at 0, which never equals i + 1, so it counts as
        // not having come back.
        if (at + 2u <= size2) std::memcpy(&v, back + at, 2);
        if (v != i + 1) return RZ_ERR_OTHER;
    }
    return RZ_OK;
}

int32_t InitializeNVMInternal(DeviceContext* ctx, const InitNVMParam& p) {
    uint8_t current[kNvmRecordMax];
    uint8_t version = 0;
    uint16_t size = 0;
    if (const int32_t r = InternalReadNVMData_Full(ctx, current, &version, &size)) return r;

    const platform::LocalTime now = platform::GetLocalTime();
    const uint32_t kind = ctx->pScanner->GetNvmKind();
    // Only NVM kinds 1 and 2 get a new record; any other kind goes straight to the counter reset.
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
        PutHost<uint16_t>(fresh, Offset("PowerOffTime", v), ctx->pScanner->InquiryBit(89, 6) ? 240 : 0);
        // A fresh record: nothing of it comes from the kept copy.
        if (const int32_t r = WriteNVMDataInternal(ctx, fresh, kNvmRecordMax, kind)) return r;
    }
    ResetImprinterCounters(ctx, p.SN, now);
    return RZ_OK;
}
