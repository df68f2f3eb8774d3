/*
 * Implements the USB transport behind IoObject. GetDeviceList walks the platform's imaging
 * interfaces, keeps the scanners that the installed model filter accepts, and builds their
 * DeviceRecords with IDs, vendor and model texts and a serial. InitializeDevice opens the record's
 * path and checks the IDs and the serial, and it re-enumerates once when a different device
 * answers there. Each DoIo transaction opens the device and runs an optional busy check, a 12-byte
 * command, a bulk data phase in or out and a 3-byte status whose control ID must match. A depth
 * counter lets the nested sense requests share one transaction, so only the outermost call closes
 * or releases the device. DoIoPass does raw control, bulk and interrupt transfers, and
 * GetButtonStatus keeps one interrupt read pending across calls under a mutex that TerminateDevice
 * also takes.
 */
#include "device/usb_io.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/debug_print.h"
#include "core/driver_globals.h"
#include "core/status.h"
#include "device/data_type.h"
#include "device/usb_string_descriptors.h"
#include "platform/registry.h"

using platform::usb::ControlSetup;
using platform::usb::Device;
using platform::usb::Result;

namespace {
// The largest piece ReadFileChunked asks for in one bulk read. A 500000-byte phase is read as
// pieces of 204800, 204800 and 90400 bytes.
constexpr size_t kChunkBytes = 204800;
// TimeoutSeconds puts this value in place of an IOTimeout of 0. The interrupt wait of DoIoPass
// also uses it when its time-out is 0.
constexpr uint32_t kDefaultTimeoutSec = 30;   // IO time-out 0 on current systems
// Devices whose record holds this bcdDevice get the busy check (CheckIoPermission) before every
// command.
constexpr uint16_t kBusyCheckBcd = 0x00C8;
// The driver key of a virtual interface is appended to this path to read its Vendor and DriverDesc
// values.
constexpr const char* kClassKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\";

// The setup that sends each 12-byte command. Its last field is the 12-byte length that SendCommand
// copies out of the command.
constexpr ControlSetup kCommandSetup = {0x40, 4, 0, 0, 12};
// A one-byte control read. WaitTestHandleFail only cares whether this read still succeeds.
constexpr ControlSetup kDeviceTestSetup = {0xC0, 12, 0x8E, 0, 1};

// These settings are atomic so that the setters and the filter installer can store values while
// another thread reads them. The defaults give about 100 device-test polls of 30 ms within the
// 3000 ms limit.
std::atomic<uint32_t> g_testIntervalMs{30};
std::atomic<uint32_t> g_testLimitMs{3000};
std::atomic<uint32_t> g_buttonPollMs{70};
std::atomic<KnownModelFilter> g_modelFilter{nullptr};

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Real USB devices are enumerated only when a model row fits their IDs, so no other
// device on the bus is opened.
bool WantedUsbIds(uint16_t vid, uint16_t pid) {
    // Without an installed filter no real USB device passes, so the platform opens none while this
    // function is its ID filter.
    const KnownModelFilter filter = g_modelFilter.load();
    if (!filter) return false;
    // The filter sees only the interface type and the vendor and product IDs. Every other field of
    // the record is zero.
    DeviceRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwInterfaceType = kInterfaceUsb;
    SetRecordUsbId(&rec, 0, vid);
    SetRecordUsbId(&rec, 1, pid);
    return filter(rec);
}

// Compares the first strlen(prefix) characters case-insensitively. The characters are cast to
// unsigned char because tolower is undefined for negative char values.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The part of an interface path between its second and third '#'; empty when absent.
std::string InstanceText(const std::string& path) {
    // For "a#b#c#d" the function returns "c". A path with fewer than three '#' gives the empty
    // string.
    size_t a = path.find('#');
    if (a == std::string::npos) return std::string();
    size_t b = path.find('#', a + 1);
    if (b == std::string::npos) return std::string();
    size_t c = path.find('#', b + 1);
    if (c == std::string::npos) return std::string();
    return path.substr(b + 1, c - b - 1);
}

// Checks for a trailing "_vs" with 'v' and 's' in either case, so "x_VS" matches. Strings shorter
// than 3 characters never match.
bool EndsInVirtualMark(const std::string& instance) {
    size_t n = instance.size();
    return n >= 3 && instance[n - 3] == '_' && (instance[n - 2] == 'v' || instance[n - 2] == 'V') &&
           (instance[n - 1] == 's' || instance[n - 1] == 'S');
}

// Reads one string value under the class key of driverKey into out. The text is cut to cap-1 bytes
// and always NUL-terminated, so cap must be at least 1. An empty key or a failed read leaves out
// untouched and returns false.
bool ReadClassText(const std::string& driverKey, const char* name, char* out, size_t cap) {
    std::string value;
    if (driverKey.empty()) return false;
    if (platform::RegReadString(kClassKey + driverKey, name, &value) != platform::RegResult::Ok) return false;
    size_t n = std::min(value.size(), cap - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return true;
}

// The match is asymmetric: an empty serial in a matches any serial in b with the same interface
// type and IDs. A non-empty serial must be equal.
bool SameDevice(const DeviceRecord& a, const DeviceRecord& b) {
    if (a.dwInterfaceType != b.dwInterfaceType) return false;
    if (RecordVendorId(a) != RecordVendorId(b) || RecordProductId(a) != RecordProductId(b)) return false;
    return a.szSerial[0] == '\0' || std::strcmp(a.szSerial, b.szSerial) == 0;
}

// A data phase that ends early leaves the status unread; it is drained unless the device
// stopped answering (gone or timed out).
bool Drainable(Result r) { return r != Result::Gone && r != Result::Timeout; }

// Maps IOTimeout to the seconds given to SetTimeouts: 0 becomes 30, any negative value becomes 0,
// and a positive value such as 45 stays 45.
uint32_t TimeoutSeconds(int32_t ioTimeout) {
    if (ioTimeout == 0) return kDefaultTimeoutSec;
    if (ioTimeout < 0) return 0;
    return uint32_t(ioTimeout);
}
}  // namespace

// Stores the filter for GetDeviceList and installs WantedUsbIds as the platform's ID filter. A
// null filter removes the platform filter again.
void SetKnownModelFilter(KnownModelFilter filter) {
    g_modelFilter.store(filter);
    platform::usb::SetIdFilter(filter ? &WantedUsbIds : nullptr);
}

void SetDeviceTestTimingForTest(uint32_t intervalMs, uint32_t limitMs) {
    // An interval of 0 becomes 1 ms, so each poll of WaitTestHandleFail still sleeps between
    // control reads.
    g_testIntervalMs.store(intervalMs ? intervalMs : 1);
    g_testLimitMs.store(limitMs);
}

void SetButtonPollDelayForTest(uint32_t ms) { g_buttonPollMs.store(ms); }

// Reads until size bytes came or one piece brings fewer bytes than were asked. A failing read
// returns its result, with *total holding the bytes read before it.
Result ReadFileChunked(Device* dev, uint8_t* buffer, size_t size, size_t* total) {
    *total = 0;
    while (*total < size) {
        size_t ask = std::min(size - *total, kChunkBytes);
        size_t got = 0;
        Result r = dev->BulkRead(buffer + *total, ask, &got);
        if (r != Result::Ok) return r;
        *total += std::min(got, ask);
        if (got < ask) break;
    }
    return Result::Ok;
}

// In chunked mode a short piece does not end the phase, because the loop calls ReadFileChunked
// again for the rest. Only a read that brings 0 bytes or fails ends it. For example, length 1000
// with reads of 600 then 0 leaves *total at 600 and returns Ok. The caller must compare *total
// with length.
Result ReadBulkIn(Device* dev, bool chunked, uint8_t* buffer, size_t length, size_t* total) {
    *total = 0;
    Result r = Result::Ok;
    while (*total < length) {
        size_t missing = length - *total;
        DebugPrint(1, "IO loop read %d bytes", int(missing));
        size_t got = 0;
        r = chunked ? ReadFileChunked(dev, buffer + *total, missing, &got) : dev->BulkRead(buffer + *total, missing, &got);
        if (r != Result::Ok) break;
        got = std::min(got, missing);
        DebugPrint(1, "System get data %d bytes", int(got));
        if (got == 0) break;   // a read that brings nothing ends the phase as a short read
        *total += got;
    }
    return r;
}

// Polls the one-byte device test every g_testIntervalMs. A failing poll (or a null dev) returns
// false. Once more than g_testLimitMs has passed with every poll answering, the function returns
// true.
bool WaitTestHandleFail(Device* dev) {
    DebugPrint(1, "=>WaitTestHandleFail");
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        uint8_t b = 0;
        size_t n = 0;
        if (!dev || dev->Control(kDeviceTestSetup, &b, &n) != Result::Ok) {
            DebugPrint(1, "<=WaitTestHandleFail,time_out=%u", 0u);
            return false;
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (ms.count() > static_cast<long long>(g_testLimitMs.load())) {
            DebugPrint(1, "<=WaitTestHandleFail,time_out=%u", 1u);
            return true;
        }
        SleepMs(g_testIntervalMs.load());
    }
}

// Rounds the reported speed up to the next class: 1 stays 1, anything from 2 to 12 gives 12, and
// anything above 12 gives 480. A null device or an unknown speed gives 0.
uint32_t ProbeUsbLinkSpeed(Device* dev) {
    // The device reports its own link: two equal scanners on different ports each get theirs.
    uint32_t s = dev ? dev->LinkSpeedMbps() : 0;
    if (s == 0) return 0;
    if (s <= 1) return 1;
    if (s <= 12) return 12;
    return 480;
}

// The link text stays "USB Unlink" until InitializeOnce replaces it with "USB" or "virtual" after
// a successful check.
CUsbIO::CUsbIO(uint16_t controlId) : IoObject(controlId) {
    DebugPrint(1, "=>CUsbIO::CUsbIO");
    SetLinkText("USB Unlink");
    SetInterfaceText("USB");
    DebugPrint(1, "<=CUsbIO::CUsbIO");
}

CUsbIO::~CUsbIO() {
    DebugPrint(1, "=>CUsbIO::~CUsbIO");
    // The call is qualified so that the destructor runs this class's TerminateDevice and no
    // override from a derived class.
    CUsbIO::TerminateDevice();
    DebugPrint(1, "<=CUsbIO::~CUsbIO");
}

IoObject* CreateUsbIo(const DeviceRecord& record, uint16_t controlId) {
    // Allocation failure and initialisation failure both give null. On failure InitializeDevice
    // has already terminated the object before it is deleted here.
    CUsbIO* io = new (std::nothrow) CUsbIO(controlId);
    if (!io) return nullptr;
    if (!io->InitializeDevice(record)) {
        delete io;
        return nullptr;
    }
    return io;
}

IoObject* CreateUsbIo(const DeviceRecord& record) { return CreateUsbIo(record, g_wControlId); }

// The function always returns true. An empty list, a caught exception or a failed array allocation
// all end with *records null and *count 0, except that records found before an exception are kept.
bool CUsbIO::GetDeviceList(DeviceRecord** records, uint32_t* count) {
    DebugPrint(1, "=>CUsbIO::GetDeviceList");
    *records = nullptr;
    *count = 0;
    std::vector<DeviceRecord> found;
    try {
        for (const platform::usb::InterfaceInfo& info : platform::usb::EnumerateImagingInterfaces()) {
            // Only interfaces whose path starts with the USB device prefix are considered. Others,
            // and those that fail to open or to give their descriptor, are skipped silently.
            if (!StartsWithNoCase(info.path, "\\\\?\\usb#")) continue;
            std::unique_ptr<Device> dev = platform::usb::OpenDevice(info.path);
            if (!dev) continue;
            uint8_t d[18];
            if (dev->GetDeviceDescriptor(d) != Result::Ok) continue;

            DeviceRecord rec;
            std::memset(&rec, 0, sizeof rec);
            CopyRecordText(rec.szDevicePath, info.path.c_str());
            // The lock name is derived from the path. The record also keeps the path itself, which
            // InitializeOnce reopens later.
            IoObject::GetLockName(rec.szDevicePath, rec.szLockName, sizeof rec.szLockName);
            std::string instance = InstanceText(info.path);
            // A "_vs" ending on the instance part marks a virtual device. Its texts then come from
            // the registry, and its serial is the instance text.
            rec.dwInterfaceType = EndsInVirtualMark(instance) ? kInterfaceVirtual : kInterfaceUsb;
            // The offsets 8, 10 and 12 of the standard USB device descriptor hold idVendor,
            // idProduct and bcdDevice in little-endian order.
            SetRecordUsbId(&rec, 0, LoadLE16(d + 8));
            SetRecordUsbId(&rec, 1, LoadLE16(d + 10));
            SetRecordUsbId(&rec, 2, LoadLE16(d + 12));

            KnownModelFilter filter = g_modelFilter.load();
            // The model filter runs before any string descriptor is read, so devices it rejects
            // are never queried further.
            if (filter && !filter(rec)) continue;

            bool texts;
            if (rec.dwInterfaceType == kInterfaceVirtual) {
                texts = ReadClassText(info.driverKey, "Vendor", rec.szVendor, sizeof rec.szVendor) &&
                        ReadClassText(info.driverKey, "DriverDesc", rec.szModel, sizeof rec.szModel);
                CopyRecordText(rec.szSerialRead, instance.c_str());
            } else {
                texts = ReadUsbStringDescriptors(dev.get(), rec.szVendor, sizeof rec.szVendor, rec.szModel,
                                                 sizeof rec.szModel, rec.szSerialRead, sizeof rec.szSerialRead);
            }
            if (!texts) {
                DebugPrint(1, "Have error!! Don't add it to list");
                continue;
            }
            // szSerial starts as a copy of the serial read from the device. InitializeOnce
            // compares this field with the device's serial.
            CopyRecordText(rec.szSerial, rec.szSerialRead);
            DebugPrint(1, "Record device info VendorName = %s", rec.szVendor);
            DebugPrint(1, "Record device info ModelName = %s", rec.szModel);
            DebugPrint(1, "Record device info SerialNumber = %s", rec.szSerial);
            found.push_back(rec);
        }
    } catch (...) {
        // Keep what was found so far.
    }
    if (!found.empty()) {
        // The memcpy is valid because DeviceRecord is filled with memset and copied as raw bytes.
        // The caller frees the array with delete[].
        DeviceRecord* out = new (std::nothrow) DeviceRecord[found.size()];
        if (out) {
            std::memcpy(out, found.data(), found.size() * sizeof(DeviceRecord));
            *records = out;
            *count = uint32_t(found.size());
        }
    }
    DebugPrint(1, "<=CUsbIO::GetDeviceList");
    return true;
}

bool CUsbIO::InitializeDevice(const DeviceRecord& record) {
    DebugPrint(1, "=>CUsbIO::InitializeDevice");
    // Re-enumeration is allowed on this first attempt. Any failure tears down partial state so
    // that the object holds no claim.
    bool ok = InitializeOnce(record, true);
    if (!ok) CUsbIO::TerminateDevice();
    DebugPrint(1, "<=CUsbIO::InitializeDevice ret=%d", ok ? 1 : 0);
    return ok;
}

// Opens and verifies the device of the record; when it is gone or another device answers,
// one re-enumeration looks for it (by interface type, IDs and serial) elsewhere.
bool CUsbIO::InitializeOnce(const DeviceRecord& record, bool allowReenumerate) {
    // The address check skips the copy when the record passed in is m_record itself. The two NUL
    // writes then bound the path and serial that are read below.
    if (&record != &m_record) std::memcpy(&m_record, &record, sizeof m_record);
    m_record.szDevicePath[sizeof m_record.szDevicePath - 1] = '\0';
    m_record.szSerial[sizeof m_record.szSerial - 1] = '\0';

    if (m_record.szDevicePath[0] != '\0') {
        std::unique_ptr<Device> dev = platform::usb::OpenDevice(m_record.szDevicePath);
        if (dev) {
            uint8_t d[18];
            // A device that opens but cannot give its descriptor fails at once, without any
            // re-enumeration.
            if (dev->GetDeviceDescriptor(d) != Result::Ok) {
                SetLastError(RZ_ERR_SYSTEM);
                return false;
            }
            char serial[128] = "";
            // A virtual device compares its stored serial with itself, so for it only the
            // interface type and IDs decide.
            if (m_record.dwInterfaceType == kInterfaceVirtual) {
                CopyRecordText(serial, m_record.szSerial);
            } else if (!ReadUsbStringDescriptors(dev.get(), nullptr, 0, nullptr, 0, serial, sizeof serial)) {
                SetLastError(RZ_ERR_SYSTEM);
                return false;
            }
            const uint16_t vid = LoadLE16(d + 8), pid = LoadLE16(d + 10), bcd = LoadLE16(d + 12);
            DebugPrint(1, "  Check device %s is USB: VID=%04X PID=%04X DeviceVer=%04X SN=%s", m_record.szDevicePath,
                       vid, pid, bcd, serial);
            const bool expected =
                (m_record.dwInterfaceType == kInterfaceUsb || m_record.dwInterfaceType == kInterfaceVirtual) &&
                RecordVendorId(m_record) == vid && RecordProductId(m_record) == pid &&
                (m_record.szSerial[0] == '\0' || std::strcmp(m_record.szSerial, serial) == 0);
            if (expected) {
                {
                    std::lock_guard<std::mutex> g(m_interruptMutex);
                    m_bInterruptPending = false;
                    m_interruptDevice.reset();
                }
                m_bBusyCheck = RecordBcdDevice(m_record) == kBusyCheckBcd;
                m_dwLinkSpeed = ProbeUsbLinkSpeed(dev.get());
                SetLinkText(m_record.dwInterfaceType == kInterfaceVirtual ? "virtual" : "USB");
                // The probe handle is closed before the base initialisation. Every later transfer
                // opens the path anew.
                dev.reset();
                return IoObject::InitializeDevice(m_record);
            }
            DebugPrint(1, "It does not match the traget USB ID. Reset is necessary.");
        }
    }
    if (!allowReenumerate) {
        // The device the enumeration just listed does not open or answer either.
        SetLastError(RZ_ERR_SYSTEM);
        return false;
    }
    // The old record is copied out because GetDeviceList's results replace m_record through the
    // recursive call.
    DeviceRecord old = m_record;
    DeviceRecord* list = nullptr;
    uint32_t count = 0;
    // A failed re-enumeration still returns a null list and a count of 0, so the loop below ends
    // with RZ_ERR_NO_DEVICE.
    GetDeviceList(&list, &count);
    std::unique_ptr<DeviceRecord[]> owned(list);
    for (uint32_t i = 0; i < count; ++i) {
        if (!SameDevice(old, list[i])) continue;
        DeviceRecord found = list[i];
        std::memcpy(found.szName, old.szName, sizeof found.szName);   // the address stays the caller's
        // The recursion passes false, so at most one re-enumeration happens per InitializeDevice.
        return InitializeOnce(found, false);
    }
    SetLastError(RZ_ERR_NO_DEVICE);
    return false;
}

bool CUsbIO::TerminateDevice() {
    DebugPrint(1, "=>CUsbIO::TerminateDevice");
    {
        std::lock_guard<std::mutex> g(m_interruptMutex);
        // A pending interrupt read is cancelled before its device handle is destroyed. Holding the
        // mutex keeps GetButtonStatus from polling it at the same time.
        if (m_interruptDevice && m_bInterruptPending) m_interruptDevice->CancelInterruptRead();
        m_interruptDevice.reset();
        m_bInterruptPending = false;
    }
    // Closed before the lock goes, so that no claim outlives this process's hold.
    if (m_record.szDevicePath[0] != '\0') platform::usb::CloseDevice(m_record.szDevicePath);
    IoObject::TerminateDevice();
    DebugPrint(1, "<=CUsbIO::TerminateDevice");
    return true;
}

bool CUsbIO::CheckDevice() {
    DebugPrint(1, "=>CUsbIO::CheckDevice");
    // Presence is checked by the path only: no descriptor, IDs or serial are compared here.
    bool ok = m_record.szDevicePath[0] != '\0' && platform::usb::DevicePresent(m_record.szDevicePath);
    DebugPrint(1, "<=CUsbIO::CheckDevice ret=%d", ok ? 1 : 0);
    return ok;
}

bool CUsbIO::IoLockEnd() {
    // The claim is released only while this object still holds the lock, and before the base class
    // gives the lock up.
    if (IsLockHeld() && m_record.szDevicePath[0] != '\0') platform::usb::ReleaseDevice(m_record.szDevicePath);
    return IoObject::IoLockEnd();
}

// close=true always closes the device. Otherwise the claim is released only when no lock is held,
// so a locked session keeps the device claimed between transactions.
void CUsbIO::EndDeviceUse(bool close) {
    if (m_record.szDevicePath[0] == '\0') return;
    if (close) {
        platform::usb::CloseDevice(m_record.szDevicePath);
    } else if (!IsLockHeld()) {
        platform::usb::ReleaseDevice(m_record.szDevicePath);
    }
}

// The status starts with the two-byte big-endian control ID and ends with a code in which 2 marks
// a check condition. A sense code is returned only when reportSense is set and the nested
// RequestSense failed with a non-zero error. Every other path gives RZ_ERR_SYSTEM.
int32_t CUsbIO::DrainStatus(Device* dev, const uint8_t* command, bool reportSense) {
    uint8_t st[3];
    size_t got = 0;
    if (dev->BulkRead(st, sizeof st, &got) != Result::Ok || got != 3 || LoadBE16(st) != m_wControlId)
        return RZ_ERR_SYSTEM;
    // A failed sense request is never followed by another: a scanner failing every
    // transfer would otherwise nest requests without end.
    if (st[2] != 2 || command[0] == kOpRequestSense) return RZ_ERR_SYSTEM;
    bool senseOk = RequestSense(0);
    int32_t code = GetLastError();
    if (reportSense && !senseOk && code != 0) return code;
    return RZ_ERR_SYSTEM;
}

bool CUsbIO::DoIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength) {
    const uint8_t* c = command;
    DebugPrint(1, "=>CUsbIO::DoIo  cmd=0x%02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X", c[0],
               c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
    FilterBeforeIo(command, data, inLength, outLength);
    const uint16_t cid = m_wControlId;

    // The depth rises before the open. When RequestSense runs a nested DoIo, only the outer call
    // that brings the depth back to 0 ends the device use.
    ++m_nIoDepth;
    std::unique_ptr<Device> dev = platform::usb::OpenDevice(m_record.szDevicePath);
    IoCall call{dev.get(), command, data, inLength, outLength, cid};
    // A path that does not open counts as a system failure with Gone. call.dev is null then, so
    // EndFailedIo skips the device-test wait.
    if (!dev) {
        call.sys = Result::Gone;
        call.fail = IoFail::System;
    } else {
        Transact(call);
    }

    bool result = call.fail == IoFail::None;
    EndFailedIo(call);
    dev.reset();
    // m_bCloseAfterIo collects failures from nested transactions. The outermost call closes on any
    // of them and then clears the flag.
    if (--m_nIoDepth == 0) {
        EndDeviceUse(m_bCloseAfterIo);
        m_bCloseAfterIo = false;
    }
    FilterAfterIo(command, data, inLength, outLength, &result);
    DebugPrint(1, "<=CUsbIO::DoIo ret=%d", result ? 1 : 0);
    return result;
}

void CUsbIO::Transact(IoCall& call) {
    // The same seconds apply to every timeout that SetTimeouts takes. For example, an IOTimeout of
    // 0 gives 30 for each of them.
    const uint32_t t = TimeoutSeconds(IOTimeout());
    call.dev->SetTimeouts(t, t, t);
    if (m_bBusyCheck && !CheckIoPermission(call)) return;
    if (!SendCommand(call)) return;
    // A transaction with both lengths set reads its data first and then sends its data.
    if (call.inLength != 0 && !ReceiveData(call)) return;
    if (call.outLength != 0 && !SendData(call)) return;
    ReceiveStatus(call);
}

bool CUsbIO::CheckIoPermission(IoCall& call) {
    // The busy query carries the object's control ID in the fourth field and expects 3 bytes back:
    // the owner's big-endian ID and a code.
    const ControlSetup busy = {0xC0, 4, 0, call.cid, 3};
    uint8_t r[3] = {0, 0, 0};
    size_t n = 0;
    call.sys = call.dev->Control(busy, r, &n);
    if (call.sys != Result::Ok || n != 3) {
        DebugPrint(1, "Check IO permission : CTL IN-Send error(A)");
        call.fail = call.sys != Result::Ok ? IoFail::System : IoFail::Transfer;
        return false;
    }
    // A code of 2, or a device that names another control ID, means another owner holds the
    // device. This sets RZ_ERR_BUSY, which EndFailedIo leaves unchanged.
    if (r[2] == 2 || LoadBE16(r) != call.cid) {
        DebugPrint(1, "Check IO permission : fail because busy.");
        SetLastError(RZ_ERR_BUSY);
        call.fail = IoFail::Busy;
        return false;
    }
    return true;
}

bool CUsbIO::SendCommand(IoCall& call) {
    DebugPrint(1, "IO Send command 12 bytes");
    uint8_t cmd[12];
    // The copy makes the command's length fixed at 12 bytes, matching kCommandSetup, so callers
    // must pass at least 12 bytes.
    std::memcpy(cmd, call.command, sizeof cmd);
    size_t sent = 0;
    call.sys = call.dev->Control(kCommandSetup, cmd, &sent);
    if (call.sys != Result::Ok) {
        DebugPrint(1, "Send scsi command error(A)");
        call.fail = IoFail::System;
        return false;
    }
    return true;
}

bool CUsbIO::ReceiveData(IoCall& call) {
    DebugPrint(1, "IO total need to receive data %d bytes", call.inLength);
    size_t total = 0;
    call.sys = ReadBulkIn(call.dev, ChunkedLink(), call.data, call.inLength, &total);
    if (call.sys != Result::Ok) {
        DebugPrint(1, "Read data error(A)");
        call.fail = IoFail::System;
        // After a read failure the status is drained only if the device still answers, so the next
        // command is not answered with this one's status.
        if (Drainable(call.sys)) DrainStatus(call.dev, call.command, false);
        return false;
    }
    DebugPrint(1, "System total receive data %d bytes", int(total));
    if (total != call.inLength) {
        DebugPrint(1, "Read data error only %d bytes read", int(total));
        call.fail = IoFail::Transfer;
        DrainStatus(call.dev, call.command, false);
        return false;
    }
    // Command bytes 3 and 4 hold the big-endian data type. For data types that start with a
    // control ID, the first two data bytes must equal this object's control ID.
    const uint16_t dataType = LoadBE16(call.command + 3);
    if (dataType != 0 && DataTypeReadHasControlId(dataType) && call.inLength >= 2 && LoadBE16(call.data) != call.cid) {
        DebugPrint(1, "Control ID not match.");
        call.reported = DrainStatus(call.dev, call.command, true);
        // A drained status that yields a sense code reports that code. Otherwise the failure
        // counts as a transfer error.
        call.fail = call.reported == RZ_ERR_SYSTEM ? IoFail::Transfer : IoFail::Reported;
        return false;
    }
    return true;
}

bool CUsbIO::SendData(IoCall& call) {
    DebugPrint(1, "IO send data %d bytes", call.outLength);
    // When the command names a data type (byte 3 or 4 non-zero), the first two data bytes are
    // overwritten with the control ID in big-endian order. A cid of 0x1234 gives 0x12 and then
    // 0x34.
    if ((call.command[3] != 0 || call.command[4] != 0) && call.outLength >= 2) {
        call.data[0] = uint8_t(call.cid >> 8);
        call.data[1] = uint8_t(call.cid);
    }
    size_t put = 0;
    call.sys = call.dev->BulkWrite(call.data, call.outLength, &put);
    if (call.sys != Result::Ok) {
        DebugPrint(1, "send data error");
        call.fail = IoFail::System;
        if (Drainable(call.sys)) DrainStatus(call.dev, call.command, false);
        return false;
    }
    DebugPrint(1, "System Send data %d bytes", int(put));
    if (put != call.outLength) {
        DebugPrint(1, "Write data error only %d bytes written", int(put));
        call.fail = IoFail::Transfer;
        DrainStatus(call.dev, call.command, false);
        return false;
    }
    return true;
}

void CUsbIO::ReceiveStatus(IoCall& call) {
    DebugPrint(1, "IO receieve status 3 bytes");
    uint8_t st[3] = {0, 0, 0};
    size_t got = 0;
    call.sys = call.dev->BulkRead(st, sizeof st, &got);
    if (call.sys != Result::Ok) {
        DebugPrint(1, "Read status error(A)");
        call.fail = IoFail::System;
        return;
    }
    DebugPrint(1, "System receieve status %d bytes", int(got));
    if (got != 3) {
        DebugPrint(1, "Read status error, get %d bytes", int(got));
        call.fail = IoFail::Transfer;
        return;
    }
    if (LoadBE16(st) != call.cid) {
        DebugPrint(1, "Control ID not match.");
        call.fail = IoFail::Transfer;
        return;
    }
    // A status code of 0 is success, 2 is a check condition, and any other code is a transfer
    // failure.
    if (st[2] == 2) {
        // The sense request itself is not asked for sense again: its data is the answer.
        if (call.command[0] != kOpRequestSense && !RequestSense(0)) {
            // A failed sense that left no error code still reports RZ_ERR_OTHER, so the caller
            // never sees a failure with error 0.
            if (GetLastError() == 0) SetLastError(RZ_ERR_OTHER);
            call.fail = IoFail::CheckCondition;
        }
    } else if (st[2] != 0) {
        DebugPrint(1, "Status return %d, undefined value", st[2]);
        call.fail = IoFail::Transfer;
    }
}

void CUsbIO::EndFailedIo(const IoCall& call) {
    // Busy and CheckCondition set their errors where they happened, so this function leaves them
    // unchanged.
    if (call.fail == IoFail::Reported) {
        SetLastError(call.reported);
    } else if (call.fail == IoFail::System || call.fail == IoFail::Transfer) {
        SetLastError(RZ_ERR_SYSTEM);
        DebugPrint(1, "System return error code=%d", static_cast<int>(call.sys));
        // The device-test wait follows only transport failures with an open device. A short or
        // mismatched transfer closes the device without waiting.
        if (call.fail == IoFail::System && call.dev) WaitTestHandleFail(call.dev);
        // As when every transaction opened the device anew: the next one starts afresh.
        m_bCloseAfterIo = true;
    }
}

bool CUsbIO::DoIoPass(int operation, uint8_t* buffer, uint32_t length, uint32_t* done, int32_t timeoutSeconds) {
    DebugPrint(1, "=>CUsbIO::DoIoPass ");
    uint32_t doneLocal = 0;
    // A null done pointer is replaced by a local one, so every path below can write *done
    // unconditionally.
    if (!done) done = &doneLocal;
    *done = 0;
    bool ok = false;
    bool systemFailed = false;
    std::unique_ptr<Device> dev = platform::usb::OpenDevice(m_record.szDevicePath);
    // A null buffer is accepted only with length 0. Otherwise the call fails with RZ_ERR_SYSTEM
    // and no device-test wait.
    if (dev && (buffer || length == 0)) {
        // Unlike DoIo, a time-out of 0 or less is passed as 0 here. Only the interrupt wait below
        // maps 0 to 30 seconds.
        const uint32_t t = timeoutSeconds > 0 ? uint32_t(timeoutSeconds) : 0;
        dev->SetTimeouts(t, t, t);
        switch (operation) {
        case kPassControlOut: {
            DebugPrint(1, "IO control out %d bytes", length);
            if (length > 0xFFFF) {   // the control request carries a 16-bit length
                DebugPrint(1, "Control out error(A)");
                break;
            }
            const ControlSetup s = {0x40, 4, 0, 0, uint16_t(length)};
            size_t n = 0;
            if (dev->Control(s, buffer, &n) != Result::Ok) {
                DebugPrint(1, "Control out error(A)");
                systemFailed = true;
                break;
            }
            *done = uint32_t(n);
            ok = true;
            break;
        }
        case kPassBulkIn: {
            DebugPrint(1, "IO Bulk-in total need to receive data %d bytes", length);
            size_t total = 0;
            // *done is set from total even when the read fails, so the caller learns how much
            // arrived before the error.
            const Result r = ReadBulkIn(dev.get(), ChunkedLink(), buffer, length, &total);
            *done = uint32_t(total);
            if (r != Result::Ok) {
                DebugPrint(1, "Read data error(A)");
                systemFailed = true;
                break;
            }
            DebugPrint(1, "System total receive data %d bytes", int(total));
            // A short read fails the call but is not a system failure, so the device is released
            // and not closed.
            if (total != length) {
                DebugPrint(1, "Read data error only %d bytes read", int(total));
                break;
            }
            ok = true;
            break;
        }
        case kPassBulkOut: {
            DebugPrint(1, "IO Bulk-out Send data %d bytes", length);
            size_t put = 0;
            if (dev->BulkWrite(buffer, length, &put) != Result::Ok) {
                DebugPrint(1, "Send scsi data error(A)");
                systemFailed = true;
                break;
            }
            *done = uint32_t(put);
            DebugPrint(1, "System Send data %d bytes", int(put));
            if (put != length) {
                DebugPrint(1, "Send data only with %d bytes", int(put));
                break;
            }
            ok = true;
            break;
        }
        case kPassInterruptIn: {
            DebugPrint(1, "IO Interrupt-in need to receive data %d bytes", length);
            Result r = dev->StartInterruptRead(length);
            // No time-out (0) still ends: such a wait is bounded like a command's. In 64
            // bits: seconds up to 2^31 times 1000 do not wrap into a short wait.
            const uint64_t waitMs = uint64_t(t ? t : kDefaultTimeoutSec) * 1000u;
            const auto start = std::chrono::steady_clock::now();
            size_t got = 0;
            while (r == Result::Ok || r == Result::Pending) {
                r = dev->PollInterruptRead(buffer, length, &got);
                if (r != Result::Pending) break;
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                if (uint64_t(ms.count()) >= waitMs) {
                    dev->CancelInterruptRead();
                    r = Result::Timeout;
                    break;
                }
                SleepMs(5);
            }
            if (r != Result::Ok) {
                DebugPrint(1, "GetLastError = %d", static_cast<int>(r));
                // No button within the caller's time-out is no sign of a vanished device:
                // no wait for one after it.
                systemFailed = r != Result::Timeout;
                break;
            }
            *done = uint32_t(std::min<size_t>(got, length));
            ok = true;
            break;
        }
        default:
            DebugPrint(1, "Unknow operation = %d", operation);
            break;
        }
    }
    // Every failing path reaches this point, including a device that does not open and an unknown
    // operation.
    if (!ok) {
        // A failed pass-through is reported, never left as an earlier success.
        SetLastError(RZ_ERR_SYSTEM);
        if (systemFailed) WaitTestHandleFail(dev.get());
    }
    dev.reset();
    // A system failure closes the device. Any other outcome only releases the claim when no lock
    // is held.
    EndDeviceUse(systemFailed);
    DebugPrint(1, "<=CUsbIO::DoIoPass ret=%d", ok ? 1 : 0);
    return ok;
}

bool CUsbIO::GetButtonStatus(uint8_t status[8]) {
    DebugPrint(1, "=>CUsbIO::GetButtonStatus");
    // The status is zeroed first, so every early return, and a read that is still pending, yields
    // eight zero bytes.
    std::memset(status, 0, 8);
    bool pending;
    {
        std::lock_guard<std::mutex> g(m_interruptMutex);
        pending = m_bInterruptPending;
    }
    if (!pending) {
        std::unique_ptr<Device> dev = platform::usb::OpenDevice(m_record.szDevicePath);
        // A device that does not open is reinitialised by a lock cycle and then opened once more.
        // If IoLockStart fails, the function returns false without setting an error here.
        if (!dev) {
            // Re-initialise the device through the lock, then try once more.
            if (!IoLockStart()) {
                DebugPrint(1, "<=CUsbIO::GetButtonStatus");
                return false;
            }
            IoLockEnd();
            dev = platform::usb::OpenDevice(m_record.szDevicePath);
        }
        if (!dev) {
            SetLastError(RZ_ERR_SYSTEM);
            DebugPrint(1, "<=CUsbIO::GetButtonStatus");
            return false;
        }
        DebugPrint(1, "Read Interrupt size=%d", 8);
        // The 8-byte interrupt read is started once and then kept pending across calls. The handle
        // moves into m_interruptDevice so that the read outlives this call.
        Result r = dev->StartInterruptRead(8);
        if (r != Result::Ok && r != Result::Pending) {
            SetLastError(RZ_ERR_SYSTEM);
            DebugPrint(1, "<=CUsbIO::GetButtonStatus");
            return false;
        }
        std::lock_guard<std::mutex> g(m_interruptMutex);
        m_interruptDevice = std::move(dev);
        m_bInterruptPending = true;
    }
    // The sleep happens outside the mutex, so TerminateDevice can cancel the read meanwhile. In
    // that case the pending flag is false and the poll below is skipped.
    SleepMs(g_buttonPollMs.load());

    bool ok = true;
    {
        std::lock_guard<std::mutex> g(m_interruptMutex);
        if (m_bInterruptPending && m_interruptDevice) {
            uint8_t buf[8] = {0};
            size_t got = 0;
            Result r = m_interruptDevice->PollInterruptRead(buf, sizeof buf, &got);
            // For example, a poll that brings 5 bytes copies those 5 bytes. The rest of status
            // stays zero.
            m_dwInterruptCount = uint32_t(std::min<size_t>(got, sizeof buf));
            DebugPrint(1, "Interrupt have returned size=%d", int(m_dwInterruptCount));
            if (r == Result::Pending) {
                // Not completed yet: zeros now, the read stays pending for the next call.
            } else {
                if (r == Result::Ok) {
                    std::memcpy(status, buf, m_dwInterruptCount);
                } else if (r == Result::Gone) {
                    m_interruptDevice->CancelInterruptRead();
                } else {
                    SetLastError(RZ_ERR_SYSTEM);
                    ok = false;
                }
                // A completed or failed read frees the handle, so the next call starts a new read.
                m_interruptDevice.reset();
                m_bInterruptPending = false;
            }
        }
    }
    // Without the lock held, the claim of the interface ends here even while a read stays pending.
    EndDeviceUse(false);
    DebugPrint(1, "<=CUsbIO::GetButtonStatus");
    return ok;
}
