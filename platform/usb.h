// Narrow USB interface the transport uses in place of the system's still-image USB driver.
// A portable front over backends: real devices through libusb, and the virtual scanners
// through a module loaded at run time. The module is built with this same header, so the
// classes below are its interface (a new incompatible form gets a new entry-point name).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace usb {

// One present imaging-class device interface.
struct InterfaceInfo {
    std::string path;        // e.g. "\\?\usb#vid_1234&pid_5678#SN0001_vs#{...}"
    std::string instance;    // the part between the second and third '#'
    std::string driverKey;   // driver key below "SYSTEM\CurrentControlSet\Control\Class\"
    // "Vendor" and "DriverDesc" the device setup keeps under the driver key; empty when
    // the backend has none (enumeration publishes them to the registry overlay).
    std::string vendorText;
    std::string modelText;
};

enum class Result {
    Ok,
    Gone,       // the device is gone (unplugged, or removed mid-transfer)
    Timeout,
    Stall,
    Pending,    // interrupt read not completed yet
    Error,
};

// Request type bits as on the wire (0x40 vendor out, 0xC0 vendor in).
struct ControlSetup {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

class Device {
public:
    virtual ~Device() = default;
    // 18-byte standard device descriptor.
    virtual Result GetDeviceDescriptor(uint8_t out[18]) = 0;
    // String descriptor (type 3) as received, head included; *got is its length.
    virtual Result GetStringDescriptor(uint8_t index, uint16_t lang, uint8_t* buf, size_t cap, size_t* got) = 0;
    // Seconds; 0 means no time-out.
    virtual void SetTimeouts(uint32_t readSec, uint32_t writeSec, uint32_t eventSec) = 0;
    // Vendor request with its data phase (direction from requestType bit 7).
    virtual Result Control(const ControlSetup& setup, uint8_t* data, size_t* transferred) = 0;
    virtual Result BulkRead(void* buf, size_t len, size_t* got) = 0;
    virtual Result BulkWrite(const void* buf, size_t len, size_t* put) = 0;
    // Interrupt read that stays pending across calls until it completes or is cancelled.
    virtual Result StartInterruptRead(size_t len) = 0;
    virtual Result PollInterruptRead(uint8_t* out, size_t cap, size_t* got) = 0;
    virtual void CancelInterruptRead() = 0;
    // Link speed of the device itself in Mbit/s (1, 12 or 480), 0 when unknown.
    virtual uint32_t LinkSpeedMbps() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual void Enumerate(std::vector<InterfaceInfo>* out) = 0;
    // nullptr when no device of this backend has that path (or it is gone).
    virtual std::unique_ptr<Device> Open(const std::string& path) = 0;
};

// All present interfaces of every backend.
std::vector<InterfaceInfo> EnumerateImagingInterfaces();

// The transport opens a device for each transaction and drops it after. A virtual scanner
// is opened anew each time. A real device stays open between transactions instead: listing
// the bus, opening the device and claiming its interface cost too much for every block,
// status poll and button read. So for a real device:
// - OpenDevice hands out a view of the handle kept for its path, or lists the bus and
//   opens the device when none is kept (or the kept one's device was found gone);
// - its interface is claimed by the first transfer that needs it (not by descriptor
//   requests, so listing a scanner never disturbs a program that holds it), and the
//   handle is kept from then on;
// - the claim must not outlive this process's hold of the cross-process device lock, or
//   the next holder's claim fails: the transport gives it up with ReleaseDevice before it
//   lets the lock go, and after a transfer made without the lock (button read, USB bypass);
// - a transfer that finds the device gone (unplugged) drops the handle, and so does
//   CloseDevice: the next OpenDevice lists the bus again.
// nullptr when the device of that path is gone.
std::unique_ptr<Device> OpenDevice(const std::string& path);
// The device check at each hold of the lock: whether the device of that path is there.
// A kept handle is checked against the devices on the bus (nothing is opened); without one
// the device is opened and kept for the transactions that follow.
bool DevicePresent(const std::string& path);
// Gives up the claim of a kept device's interface; its handle stays open.
void ReleaseDevice(const std::string& path);
// Closes a kept device (the transport terminated it, or a transaction on it failed).
void CloseDevice(const std::string& path);

// Real-device backends list and open only devices whose IDs pass this filter, so no other
// device is touched; the transport sets it from its model table. None set: none listed.
using IdFilter = bool (*)(uint16_t vendorId, uint16_t productId);
void SetIdFilter(IdFilter filter);
IdFilter GetIdFilter();

// Tests replace the backends (not owned); an empty list restores the built-in ones.
void SetBackendsForTest(const std::vector<Backend*>& backends);

}  // namespace usb
}  // namespace platform
