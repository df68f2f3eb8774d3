/*
 * Builds the static model table on first use and matches device records against its rows.
 * FindModelEntry walks the rows until the end row and returns the first row that ModelEntryMatches
 * accepts; IsKnownModel reports whether such a row exists. Matching applies the serial filter
 * first, then compares the IDs or texts that the record's interface type uses.
 */
#include "device/model_table.h"

#include <cstring>
#include <strings.h>

#include "device/model_cwn640_dpi200with300x200.h"

namespace {

// Vendor and product ID of the one model (the virtual scanner answers with the same).
constexpr uint16_t kCwn640VendorId = 0x2F1A;
constexpr uint16_t kCwn640ProductId = 0x0640;

ModelEntry MakeUsbRow(const char* className, uint16_t vid, uint16_t pid, ModelObjectFactory create) {
    ModelEntry e;
    // Zeroing leaves every unset field empty, and the strncpy cap keeps a terminator.
    std::memset(&e, 0, sizeof e);
    std::strncpy(e.szClassName, className, sizeof e.szClassName - 1);
    std::memcpy(e.abIds, &vid, 2);
    std::memcpy(e.abIds + 2, &pid, 2);
    e.dwInterfaceType = kInterfaceUsb;
    e.pfnCreate = create;
    return e;
}

// Its interface type of 0 is what stops the search in FindModelEntry.
ModelEntry MakeEndRow() {
    ModelEntry e;
    std::memset(&e, 0, sizeof e);
    e.szClassName[0] = '?';
    return e;
}

// Index 0 is the vendor ID and 1 the product ID, with 2 and 3 used by dual-USB rows; memcpy avoids
// an unaligned read.
uint16_t RowId(const ModelEntry& row, int index) {
    uint16_t v;
    std::memcpy(&v, row.abIds + 2 * index, sizeof v);
    return v;
}

// A text field of fixed size, read only up to its size even without a terminator.
bool TextEqualsNoCase(const char* a, size_t aCap, const char* b, size_t bCap) {
    // Compares no further than the smaller field, so a field without a terminator is not read past
    // its size.
    const size_t n = aCap < bCap ? aCap : bCap;
    return strncasecmp(a, b, n) == 0;
}

bool UsbIdsEqual(const ModelEntry& row, const DeviceRecord& r, int count) {
    for (int i = 0; i < count; ++i)
        if (RowId(row, i) != RecordUsbId(r, i)) return false;
    return true;
}

}  // namespace

const ModelEntry* ModelTable() {
    static const ModelEntry table[] = {
        MakeUsbRow("CWN640_DPI200with300X200", kCwn640VendorId, kCwn640ProductId, &CWN640_DPI200with300X200::Create),
        MakeEndRow(),
    };
    return table;
}

bool ModelEntryMatches(const ModelEntry& row, const DeviceRecord& r) {
    // The filter applies only when both the row's filter and the record's serial are non-empty, so
    // a record without a serial passes any filter.
    if (row.szSerialFilter[0] != '\0' && r.szSerial[0] != '\0' &&
        std::strncmp(row.szSerialFilter, r.szSerial, sizeof row.szSerialFilter) != 0)
        return false;
    const uint32_t rowType = row.dwInterfaceType;
    switch (r.dwInterfaceType) {
    case kInterfaceUsb:
    case kInterfaceVirtual:
        // USB and virtual records accept either row type and compare the vendor and product IDs.
        return (rowType == kInterfaceUsb || rowType == kInterfaceVirtual) && UsbIdsEqual(row, r, 2);
    case kInterfaceScsi:
    case kInterfaceScsi2: {
        if (rowType != kInterfaceScsi && rowType != kInterfaceScsi2) return false;
        const char* rv = reinterpret_cast<const char*>(r.abIdentity);
        const char* rp = reinterpret_cast<const char*>(r.abIdentity + 8);
        const char* mv = reinterpret_cast<const char*>(row.abIds);
        const char* mp = reinterpret_cast<const char*>(row.abIds + 8);
        // Either the 8-byte vendor text or the product text matching is enough.
        return TextEqualsNoCase(rv, 8, mv, 8) || TextEqualsNoCase(rp, 120, mp, 120);
    }
    case kInterfaceDualUsb:
        return rowType == kInterfaceDualUsb && UsbIdsEqual(row, r, 4);
    case kInterfaceTcpip: {
        if (rowType != kInterfaceTcpip && rowType != kInterfaceVirtual) return false;
        // A row with empty vendor text accepts every TCP/IP record.
        if (row.abIds[0] == 0) return true;
        return TextEqualsNoCase(reinterpret_cast<const char*>(row.abIds), sizeof row.abIds, r.szVendor,
                                sizeof r.szVendor);
    }
    default:
        return false;
    }
}

const ModelEntry* FindModelEntry(const DeviceRecord& record) {
    // The loop depends on the end row whose interface type is 0.
    for (const ModelEntry* row = ModelTable(); row->dwInterfaceType != 0; ++row)
        if (ModelEntryMatches(*row, record)) return row;
    return nullptr;
}

bool IsKnownModel(const DeviceRecord& record) { return FindModelEntry(record) != nullptr; }
