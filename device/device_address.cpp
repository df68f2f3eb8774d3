/*
 * Builds the address text of a found device record into the record's own name field. The layout is
 * chosen by interface type, and a serial is appended when the record has one. USB, dual-USB and
 * virtual addresses take their ids from the record helpers. SCSI and TCP/IP addresses read raw
 * bytes of the identity area. CopyDeviceAddress runs the formatting one caller at a time and
 * copies the result out cut to the caller's size. InterfaceTypeText gives the bare interface word
 * for the same types.
 */
#include "device/device_address.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
// A text of the identity area, read only within its bytes.
void IdentityText(const DeviceRecord& r, size_t at, size_t len, char* out, size_t cap) {
    // Stops at len bytes, at a zero byte, or when only the terminator still fits. For example, the
    // vendor at 0 with len 8 into a 9-byte buffer copies at most 8 bytes and always ends the text.
    // cap must be at least 1.
    size_t n = 0;
    while (n < len && n + 1 < cap && r.abIdentity[at + n] != 0) {
        out[n] = static_cast<char>(r.abIdentity[at + n]);
        ++n;
    }
    out[n] = '\0';
}
}  // namespace

const char* FormatDeviceAddress(DeviceRecord* r) {
    char* out = r->szName;
    const size_t cap = sizeof r->szName;
    bool known = true;
    switch (r->dwInterfaceType) {
    case kInterfaceUsb:
        std::snprintf(out, cap, "usb:0x%04X:0x%04X", RecordVendorId(*r), RecordProductId(*r));
        break;
    case kInterfaceScsi:
    case kInterfaceScsi2: {
        char vendor[9], product[121];
        IdentityText(*r, 0, 8, vendor, sizeof vendor);
        IdentityText(*r, 8, 120, product, sizeof product);
        std::snprintf(out, cap, "scsi:%s:%s", vendor, product);
        break;
    }
    case kInterfaceDualUsb:
        std::snprintf(out, cap, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", RecordUsbId(*r, 0), RecordUsbId(*r, 1),
                      RecordUsbId(*r, 2), RecordUsbId(*r, 3));
        break;
    case kInterfaceTcpip: {
        uint16_t port;
        // The port's two bytes follow the four address bytes; memcpy reads them at any alignment,
        // in the machine's byte order.
        std::memcpy(&port, r->abIdentity + 4, sizeof port);
        char vendor[sizeof r->szVendor], model[sizeof r->szModel];
        CopyRecordText(vendor, r->szVendor);
        CopyRecordText(model, r->szModel);
        std::snprintf(out, cap, "tcpip:%d.%d.%d.%d:%d:%s:%s", r->abIdentity[0], r->abIdentity[1], r->abIdentity[2],
                      r->abIdentity[3], port, vendor, model);
        break;
    }
    case kInterfaceVirtual:
        std::snprintf(out, cap, "virtual:0x%04X:0x%04X", RecordVendorId(*r), RecordProductId(*r));
        break;
    default:
        std::snprintf(out, cap, "???");
        known = false;
        break;
    }
    // The first snprintf leaves strlen(out) at most cap - 1, so at least one byte remains and the
    // appended ":serial" is only cut further, never overrun.
    if (known && r->szSerial[0] != '\0') {
        char serial[sizeof r->szSerial];
        CopyRecordText(serial, r->szSerial);
        const size_t used = std::strlen(out);
        std::snprintf(out + used, cap - used, ":%s", serial);
    }
    return out;
}

void CopyDeviceAddress(DeviceRecord* r, char* out, size_t cap) {
    // One mutex for every record, held across both the write into szName and the copy out of it.
    static std::mutex formatting;
    if (!out || cap == 0) return;
    std::lock_guard<std::mutex> hold(formatting);
    const char* text = FormatDeviceAddress(r);
    size_t n = 0;
    while (text[n] != '\0' && n + 1 < cap) ++n;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

const char* InterfaceTypeText(uint32_t type) {
    switch (type) {
    case kInterfaceUsb: return "usb";
    case kInterfaceScsi:
    case kInterfaceScsi2: return "scsi";
    case kInterfaceDualUsb: return "dualusb";
    case kInterfaceTcpip: return "tcpip";
    case kInterfaceVirtual: return "virtual";
    default: return "???";
    }
}
