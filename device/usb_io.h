// USB transport of the command layer: enumeration of the scanners into device records,
// opening and device check, command transactions over the control and bulk pipes, the
// push-button read on the interrupt pipe and raw pass-through transfers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "device/io_object.h"
#include "platform/usb.h"

class CUsbIO : public IoObject {
public:
    explicit CUsbIO(uint16_t controlId);
    ~CUsbIO() override;

    bool InitializeDevice(const DeviceRecord& record) override;
    bool TerminateDevice() override;
    bool CheckDevice() override;
    bool DoIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength) override;
    bool DoIoPass(int operation, uint8_t* buffer, uint32_t length, uint32_t* done, int32_t timeoutSeconds) override;
    bool GetButtonStatus(uint8_t status[8]) override;
    // Gives up the interface of a real device kept open between transactions before the
    // lock goes: the next holder, maybe another process, claims it.
    bool IoLockEnd() override;

    // The scanners of the known models; *records is freed by the caller with delete[]
    // (null and 0 when none).
    static bool GetDeviceList(DeviceRecord** records, uint32_t* count);

    uint32_t LinkSpeed() const { return m_dwLinkSpeed; }
    // Full- and low-speed links read bulk data in pieces.
    bool ChunkedLink() const { return m_dwLinkSpeed == 1 || m_dwLinkSpeed == 12; }
    bool BusyCheck() const { return m_bBusyCheck; }

private:
    bool InitializeOnce(const DeviceRecord& record, bool allowReenumerate);
    // Reads the 3-byte status of a transaction abandoned after its data phase so that the
    // next command is not answered out of step; the sense of a check condition is fetched.
    int32_t DrainStatus(platform::usb::Device* dev, const uint8_t* command, bool reportSense);
    // After a call that used the device: a failed transfer closes it; without the lock held
    // the claim of its interface ends.
    void EndDeviceUse(bool close);

    // One transaction of DoIo and how it ended: the failure, the transport's last result and,
    // for a failure a drained status explained, the code its sense gave.
    enum class IoFail { None, System, Transfer, Busy, CheckCondition, Reported };
    struct IoCall {
        platform::usb::Device* dev;
        uint8_t* command;
        uint8_t* data;
        uint32_t inLength, outLength;
        uint16_t cid;
        IoFail fail = IoFail::None;
        platform::usb::Result sys = platform::usb::Result::Ok;
        int32_t reported = 0;
    };
    // DoIo's steps, in the order of the transport calls; each step returns false when the
    // transaction ends there.
    void Transact(IoCall& call);
    bool CheckIoPermission(IoCall& call);   // the busy check of the releases that need it
    bool SendCommand(IoCall& call);
    bool ReceiveData(IoCall& call);
    bool SendData(IoCall& call);
    void ReceiveStatus(IoCall& call);
    // The error a failed transaction leaves; a failed transfer closes the device after it.
    void EndFailedIo(const IoCall& call);

    int m_nIoDepth = 0;            // DoIo nests for the sense of a check condition
    bool m_bCloseAfterIo = false;  // a nested transaction failed: closed by the outermost

    std::mutex m_interruptMutex;   // GetButtonStatus against TerminateDevice
    std::unique_ptr<platform::usb::Device> m_interruptDevice;
    bool m_bInterruptPending = false;
    uint32_t m_dwInterruptCount = 0;
    uint32_t m_dwLinkSpeed = 0;
    bool m_bBusyCheck = false;
};

// Transport factory: a CUsbIO initialised on the record, or null. Without a control ID
// it takes the driver's (g_wControlId).
IoObject* CreateUsbIo(const DeviceRecord& record, uint16_t controlId);
IoObject* CreateUsbIo(const DeviceRecord& record);

// Model filter of the enumeration (the device manager installs its model-table check;
// until then every scanner is kept). Null restores the default.
using KnownModelFilter = bool (*)(const DeviceRecord& record);
void SetKnownModelFilter(KnownModelFilter filter);

// Bulk read in pieces of at most 204800 bytes (full- and low-speed links), stopping after a
// piece that brings fewer bytes than asked.
platform::usb::Result ReadFileChunked(platform::usb::Device* dev, uint8_t* buffer, size_t size, size_t* total);
// A bulk-in data phase: reads until `length` bytes came, a read brings none (a short phase)
// or a read fails; chunked on full- and low-speed links. *total is what came.
platform::usb::Result ReadBulkIn(platform::usb::Device* dev, bool chunked, uint8_t* buffer, size_t length,
                                 size_t* total);
// After a failed transfer: polls the device test until it fails (device dropped off) or
// the wait ends. True when the wait ended with the device still answering.
bool WaitTestHandleFail(platform::usb::Device* dev);
// The device's own link speed in Mbit/s (1, 12, 480; 0 unknown).
uint32_t ProbeUsbLinkSpeed(platform::usb::Device* dev);

// Tests shorten the device-test wait (30 ms steps up to 3000 ms) and the button poll (70 ms).
void SetDeviceTestTimingForTest(uint32_t intervalMs, uint32_t limitMs);
void SetButtonPollDelayForTest(uint32_t ms);
