// The models this driver drives, as rows that say which device records fit them and which
// model class describes them. Table as data: adding a model is adding a row.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"

class CScanner;
using ModelObjectFactory = CScanner* (*)();

struct ModelEntry {
    char szClassName[64];          // "?" in the end row
    // usb, virtual, dual USB: u16 vendor, product[, third, fourth] IDs from the start (host
    // order); scsi: vendor text at 0, product text at 8; tcpip: vendor text at 0.
    uint8_t abIds[128];
    char szSerialFilter[128];      // empty: any serial
    uint32_t dwInterfaceType;      // 0 ends the table
    ModelObjectFactory pfnCreate;
};

// The model rows, ended by a row whose interface type is 0.
const ModelEntry* ModelTable();

// Whether the row describes the device of the record (serial filter, then by interface type).
bool ModelEntryMatches(const ModelEntry& row, const DeviceRecord& record);
// The first row that fits the record, or null.
const ModelEntry* FindModelEntry(const DeviceRecord& record);
// Enumeration filter of the transport: true when some row fits.
bool IsKnownModel(const DeviceRecord& record);
