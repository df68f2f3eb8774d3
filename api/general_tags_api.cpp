// RZGeneralOperation: reads and writes of the numbered general tags.
#include "api/export_frame.h"
#include "device/general_tags.h"
#include "device/service_records.h"

// The name only labels the trace line; it is worked out before the switch, so a refused operation
// such as 3 still shows up in the log, as Unknow.
extern "C" RZ_API int32_t RZGeneralOperation(uint32_t /*apId*/, HDevice* handle, uint8_t operation, uint32_t tag,
                                             uint32_t dataType, uint32_t dataCount, void* data) {
    return RunDeviceExport("RZGeneralOperation", handle, [&](DeviceContext& ctx, int32_t& code) {
        const char* name = operation == 1 ? "Read" : operation == 2 ? "Write" : "Unknow";
        DebugPrint(1, "  Operation=%s, Tag=%d, DataType=%x , Data Count=%d", name, int(tag), dataType, int(dataCount));
        // Operation 1 reads the tag into data and 2 sends data to it; the export's success is the
        // bool that GeneralRead or GeneralSend returns, and any other operation is refused before
        // data is used.
        switch (operation) {
        case 1: return GeneralRead(&ctx, tag, dataType, dataCount, static_cast<uint8_t*>(data));
        case 2: return GeneralSend(&ctx, tag, dataType, dataCount, static_cast<const uint8_t*>(data));
        default:
            code = RZ_ERR_PARAMETER;
            return false;
        }
    });
}
