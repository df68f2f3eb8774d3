// Network values and job information.
#include "api/export_frame.h"
#include "device/device_open.h"
#include "device/network_values.h"
#include "device/scanner.h"
#include "device/service_records.h"

namespace {
// The checks every network export makes before the device is asked.
template <class Call>
bool NetworkCall(DeviceContext& ctx, int32_t& code, bool argumentsOk, Call call) {
    // Arguments are judged first, so a bad argument is refused with RZ_ERR_PARAMETER before the
    // scanner's abilities or job state are looked at.
    if (!argumentsOk) {
        code = RZ_ERR_PARAMETER;
        return false;
    }
    // A scanner without network ability answers the same RZ_ERR_PARAMETER as a bad argument, so
    // the code alone does not tell the two apart.
    if (!HasNetworkAbility(*ctx.pScanner)) {
        DebugPrint(1, "Not support network/wifi");
        code = RZ_ERR_PARAMETER;
        return false;
    }
    // The device is asked only while no job is marked active; otherwise the export is RZ_ERR_BUSY
    // and the call never runs.
    if (JobMarkedActive(&ctx)) {
        code = RZ_ERR_BUSY;
        return false;
    }
    // The call's own code is passed out unchanged, and the wrapper reports success only when it is
    // RZ_OK.
    code = call();
    return code == RZ_OK;
}
}  // namespace

extern "C" RZ_API int32_t RZReadNetworkValue(uint32_t /*apId*/, HDevice* handle, int32_t which, void** value) {
    return RunDeviceExport("RZReadNetworkValue", handle, [&](DeviceContext& ctx, int32_t& code) {
        // Only `value` is checked here; `which` goes to ReadNetworkValue as given.
        return NetworkCall(ctx, code, value != nullptr, [&] { return ReadNetworkValue(&ctx, which, value); });
    });
}

extern "C" RZ_API int32_t RZWriteNetworkValue(uint32_t /*apId*/, HDevice* handle, uint32_t tag, uint32_t size,
                                              void* data) {
    return RunDeviceExport("RZWriteNetworkValue", handle, [&](DeviceContext& ctx, int32_t& code) {
        DebugPrint(1, " Tag=%ld Size=%d", long(tag), int(size));
        // Passing true skips the argument check: tag, size and data go to WriteNetworkValue as
        // given, after the ability and busy checks.
        return NetworkCall(ctx, code, true,
                           [&] { return WriteNetworkValue(&ctx, tag, size, static_cast<const uint8_t*>(data)); });
    });
}

extern "C" RZ_API int32_t RZReadJobInformation(uint32_t /*apId*/, HDevice* handle, JobInformation** record) {
    return RunDeviceExport("RZReadJobInformation", handle, [&](DeviceContext& ctx, int32_t& code) {
        return NetworkCall(ctx, code, record != nullptr, [&] { return ReadJobInformation(&ctx, record); });
    });
}

extern "C" RZ_API int32_t RZWriteJobInformation(uint32_t /*apId*/, HDevice* handle, JobInformation** record) {
    return RunDeviceExport("RZWriteJobInformation", handle, [&](DeviceContext& ctx, int32_t& code) {
        // A write needs the record itself as well as the pointer to it, while the read needs only
        // the pointer, which ReadJobInformation is handed to fill.
        return NetworkCall(ctx, code, record && *record, [&] { return WriteJobInformation(&ctx, *record); });
    });
}
