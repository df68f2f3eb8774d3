// Description of one found scanner: built by the transport's enumeration, copied into the
// device manager, the command layer and the device context.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Interface types of a device record.
constexpr uint32_t kInterfaceUsb = 0x001;
constexpr uint32_t kInterfaceScsi = 0x002;
constexpr uint32_t kInterfaceScsi2 = 0x003;
constexpr uint32_t kInterfaceDualUsb = 0x101;
constexpr uint32_t kInterfaceTcpip = 0x201;
constexpr uint32_t kInterfaceVirtual = 0xF01;

#pragma pack(push, 1)
struct DeviceRecord {
    char szName[256];          // address text, written by the device manager
    char szVendor[64];
    char szModel[64];
    char szSerial[128];
    char szSerialRead[128];    // working copy, copied to szSerial
    // USB: u16 vendor ID, u16 product ID, u16 bcdDevice (dual USB: a fourth u16), host order.
    // SCSI: vendor text at 0, product text (up to 120 bytes) at 8. TCP/IP: IPv4 bytes, u16 port.
    uint8_t abIdentity[128];
    uint32_t dwInterfaceType;
    char szDevicePath[512];
    char szLockName[512];
};
#pragma pack(pop)

static_assert(sizeof(DeviceRecord) == 1796, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, szVendor) == 256, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, szModel) == 320, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, szSerial) == 384, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, szSerialRead) == 512, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, abIdentity) == 640, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, dwInterfaceType) == 768, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, szDevicePath) == 772, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, szLockName) == 1284, "DeviceRecord layout");

// The u16 fields of the USB identity area (index 0 vendor, 1 product, 2 bcdDevice, 3 fourth ID).
inline uint16_t RecordUsbId(const DeviceRecord& r, int index) {
    uint16_t v;
    std::memcpy(&v, r.abIdentity + 2 * index, sizeof v);
    return v;
}
inline void SetRecordUsbId(DeviceRecord* r, int index, uint16_t v) {
    std::memcpy(r->abIdentity + 2 * index, &v, sizeof v);
}
inline uint16_t RecordVendorId(const DeviceRecord& r) { return RecordUsbId(r, 0); }
inline uint16_t RecordProductId(const DeviceRecord& r) { return RecordUsbId(r, 1); }
inline uint16_t RecordBcdDevice(const DeviceRecord& r) { return RecordUsbId(r, 2); }

// Bounded copy of a text into a fixed field; always NUL-terminated.
template <size_t N>
inline void CopyRecordText(char (&field)[N], const char* text) {
    size_t n = 0;
    if (text) {
        while (n + 1 < N && text[n] != '\0') ++n;
        std::memcpy(field, text, n);
    }
    field[n] = '\0';
}
