// The imprinter a scanner may carry: found and probed when the device is opened, it holds
// the application's imprint parameters as device blocks and switches its head and motor.
#pragma once
#include <cstdint>
#include <vector>

#include "core/rz_obj.h"
#include "rzdrv.h"

class IoObject;

constexpr uint16_t kDataImprinterStatus = 0x200;
constexpr uint16_t kDataImprinterInfo = 0x201;
constexpr uint32_t kImprinterStatusSize = 71;
constexpr uint32_t kImprinterInfoSize = 74;

class Imprinter : public RZObj {
public:
    explicit Imprinter(IoObject* io) : m_pIo(io) {}
    // Tells the device that nothing is to be printed. Its owner holds the device lock.
    ~Imprinter();
    Imprinter(const Imprinter&) = delete;
    Imprinter& operator=(const Imprinter&) = delete;

    // READ 0x200: present = byte 7 bit 0 (0 when the read fails); the read's result.
    bool FindImprinter();
    // When present, READ 0x200 again: head present = byte 7 bit 1.
    bool CheckImprinterHead();
    // READ 0x201 (74 bytes), numbers turned to host order, into out when given.
    bool GetImprinterInfo(uint8_t* out);

    bool EnableImprinterHead();
    bool DisableImprinterHead();
    // Nothing when the motor already runs.
    bool StartImprinterMotor(bool prefire);
    // Nothing when the motor does not run.
    bool StopImprinterMotor(bool needCheck);
    // SEND 0xB2 of the 9-byte switch block.
    bool SendImprinterSwitch();
    void FreeImprinterBuffers();
    // Sends the kept parameters; true only when every block was sent.
    bool InternalSetImprinterParameter();
    // Clears the six parameter flags.
    void ClearParameterFlags();

    // Takes the application's parameter and its data into blocks (flags cleared and old
    // blocks freed first). 0, RZ_ERR_PARAMETER for a record the blocks cannot be built from.
    int32_t TakeParameters(const ImprinterParameter& p, const uint8_t* counterText, const uint8_t* image,
                           const uint8_t* dateTimeText, const uint8_t* multiPage);

    // The device lock could not be had for the end: the end then sends nothing.
    void LeaveDeviceUntold() { m_bPresent = false; }

    bool IsPresent() const { return m_bPresent; }
    bool IsHeadPresent() const { return m_bHeadPresent; }
    bool IsArmed() const { return m_bArmed; }
    void SetArmed(bool armed) { m_bArmed = armed; }
    bool IsMotorRunning() const { return m_bMotorRunning; }
    bool IsEnabled() const { return m_bEnabled; }
    // The last status reply (kImprinterStatusSize bytes).
    const uint8_t* Status() const { return m_abStatus; }

private:
    bool ReadStatus();
    bool SendBlock(std::vector<uint8_t>& block, uint16_t dataType);
    bool SendSwitch8(uint8_t value, uint16_t dataType);
    bool SwitchHead(bool on);
    bool MotorCommand(bool start, bool option);

    IoObject* m_pIo;
    bool m_bPresent = false;
    bool m_bHeadPresent = false;
    bool m_bArmed = false;
    bool m_bMotorRunning = false;
    // Parameter flags.
    bool m_bEnabled = false;
    bool m_bCounter = false;
    bool m_bImage = false;
    bool m_bDateTime = false;
    uint8_t m_byDateTimeKind = 0;
    bool m_bMultiPage = false;
    uint32_t m_dwCounterStart = 0, m_dwCounterLength = 0, m_dwCounterY = 0, m_dwImageY = 0, m_dwDateTimeY = 0;
    // Parameter blocks, whole as sent.
    std::vector<uint8_t> m_multiPage, m_counterText, m_image, m_dateTimeText;
    uint8_t m_abStatus[kImprinterStatusSize] = {};
    uint8_t m_abInfo[kImprinterInfoSize] = {};
};
