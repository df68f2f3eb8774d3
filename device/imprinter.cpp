/*
 * Drives an imprinter through m_pIo: status and information reads, head and motor switch blocks,
 * and the parameter set that InternalSetImprinterParameter sends. FindImprinter sets m_bPresent
 * from the status. Without it, CheckImprinterHead and the parameter send do nothing to the device.
 * Every failed transfer stores the I/O object's last error through SetLastError and returns false.
 * The destructor clears the flags and buffers before sending, so a present imprinter is left with
 * a format of no items.
 */
#include "device/imprinter.h"

#include <cstring>

#include "core/debug_print.h"
#include "device/data_type.h"
#include "device/imprinter_blocks.h"
#include "device/io_object.h"
#include "platform/clock.h"

namespace {
// Offsets of the information's numbers, turned to host order on receipt.
constexpr uint8_t kInfo32[] = {3, 7, 11, 15, 19, 26, 30, 34, 38};
// Each listed offset starts a big-endian number of that width in the information block.
constexpr uint8_t kInfo16[] = {23, 42, 44};
}  // namespace

Imprinter::~Imprinter() {
    ClearParameterFlags();
    FreeImprinterBuffers();
    InternalSetImprinterParameter();
}

bool Imprinter::ReadStatus() {
    // Cleared first so a failed read leaves no stale bits for the byte-7 tests.
    std::memset(m_abStatus, 0, sizeof m_abStatus);
    bool ok = m_pIo->Read(m_abStatus, kImprinterStatusSize, kDataImprinterStatus);
    if (!ok) SetLastError(m_pIo->GetLastError());
    return ok;
}

bool Imprinter::FindImprinter() {
    DebugPrint(1, "=>FindImprinter()");
    bool ok = ReadStatus();
    // Present only when the read worked and bit 0 of byte 7 is set; a failed read also reports
    // absent.
    m_bPresent = ok && (m_abStatus[7] & 0x01) != 0;
    DebugPrint(1, "ImprinterStatus = %d", m_bPresent ? 1 : 0);
    DebugPrint(1, "<=FindImprinter ret=%d", ok ? 1 : 0);
    return ok;
}

bool Imprinter::CheckImprinterHead() {
    DebugPrint(1, "=>CheckImprinterHead()");
    bool ok = true;
    // Reset first, so without an imprinter or after a failed read the head counts as absent. With
    // no imprinter the call succeeds without a read.
    m_bHeadPresent = false;
    if (m_bPresent) {
        ok = ReadStatus();
        if (ok) m_bHeadPresent = (m_abStatus[7] & 0x02) != 0;
    }
    DebugPrint(1, "ImprinterHeadStatus = %i", m_bHeadPresent ? 1 : 0);
    DebugPrint(1, "<=CheckImprinterHead ret=%d", ok ? 1 : 0);
    return ok;
}

bool Imprinter::GetImprinterInfo(uint8_t* out) {
    DebugPrint(1, "=>GetImprinterInfo()");
    uint8_t info[kImprinterInfoSize] = {};
    bool ok = m_pIo->Read(info, kImprinterInfoSize, kDataImprinterInfo);
    if (!ok) {
        SetLastError(m_pIo->GetLastError());
    } else {
        for (uint8_t at : kInfo32) {
            // Example: bytes 00 00 01 2C at an offset become the host number 300.
            uint32_t v = uint32_t(info[at]) << 24 | uint32_t(info[at + 1]) << 16 | uint32_t(info[at + 2]) << 8 |
                         info[at + 3];
            std::memcpy(info + at, &v, 4);
        }
        for (uint8_t at : kInfo16) {
            uint16_t v = uint16_t(info[at] << 8 | info[at + 1]);
            std::memcpy(info + at, &v, 2);
        }
        // m_abInfo and out change only on success, and out may be null.
        std::memcpy(m_abInfo, info, sizeof info);
        if (out) std::memcpy(out, info, kImprinterInfoSize);
    }
    DebugPrint(1, "<=GetImprinterInfo ret=%d", ok ? 1 : 0);
    return ok;
}

bool Imprinter::SendBlock(std::vector<uint8_t>& block, uint16_t dataType) {
    if (m_pIo->Send(block.data(), uint32_t(block.size()), dataType)) return true;
    SetLastError(m_pIo->GetLastError());
    return false;
}

bool Imprinter::SendSwitch8(uint8_t value, uint16_t dataType) {
    std::vector<uint8_t> b = BuildImprinterMotor(value);
    return SendBlock(b, dataType);
}

bool Imprinter::SwitchHead(bool on) {
    const char* name = on ? "EnableImprinterHead" : "DisableImprinterHead";
    DebugPrint(1, "=>%s", name);
    const bool ok = SendSwitch8(on ? 1 : 0, kDtImprinterHeadEnable);
    if (!ok) DebugPrint(1, "send %s imprinter head failure", on ? "enable" : "disable");
    DebugPrint(1, "<=%s ret=%d", name, ok ? 1 : 0);
    return ok;
}

bool Imprinter::EnableImprinterHead() { return SwitchHead(true); }

bool Imprinter::DisableImprinterHead() { return SwitchHead(false); }

bool Imprinter::MotorCommand(bool start, bool option) {
    const char* name = start ? "StartImprinterMotor" : "StopImprinterMotor";
    DebugPrint(1, "=>%s -- %s = %d", name, start ? "Prefire" : "NeedCheck", option ? 1 : 0);
    // Four codes: start with or without prefire, stop with or without the check.
    const uint8_t code = start ? (option ? kMotorStartPrefire : kMotorStart) : (option ? kMotorStopCheck : kMotorStop);
    const bool ok = SendSwitch8(code, kDtImprinterMotor);
    // Only a successful start counts as running. Any stop, even a failed one, clears the flag, so
    // the next StopImprinterMotor sends nothing.
    m_bMotorRunning = start && ok;
    if (!ok) DebugPrint(1, "%s", start ? "send start imprinter motor failure!!" : "send stop imprinter motor failure");
    DebugPrint(1, "<=%s ret=%d", name, ok ? 1 : 0);
    return ok;
}

// A start while running, or a stop while stopped, succeeds without sending.
bool Imprinter::StartImprinterMotor(bool prefire) { return m_bMotorRunning || MotorCommand(true, prefire); }

bool Imprinter::StopImprinterMotor(bool needCheck) { return !m_bMotorRunning || MotorCommand(false, needCheck); }

bool Imprinter::SendImprinterSwitch() {
    std::vector<uint8_t> b = BuildImprinterSwitch();
    return SendBlock(b, kDtDuplexModeImprinterSwitch);
}

void Imprinter::FreeImprinterBuffers() {
    for (std::vector<uint8_t>* b : {&m_multiPage, &m_counterText, &m_image, &m_dateTimeText}) {
        b->clear();
        // shrink_to_fit asks to release the memory as well as the contents.
        b->shrink_to_fit();
    }
}

void Imprinter::ClearParameterFlags() {
    m_bEnabled = m_bCounter = m_bImage = m_bDateTime = m_bMultiPage = false;
    m_byDateTimeKind = 0;
}

bool Imprinter::InternalSetImprinterParameter() {
    DebugPrint(1, "=>InternalSetImprinterParameter");
    bool ok = true;
    if (m_bPresent && m_bEnabled) {
        std::vector<uint8_t> now = BuildImprinterDateTime(platform::GetLocalTime());
        // ok &= keeps sending the later blocks after a failure, and the result is false when any
        // block failed.
        ok &= SendBlock(now, kDtImprinterDateTime);
        if (m_bMultiPage) {
            // The stored multi-page format replaces the built one; when it is empty, no format is
            // sent.
            if (!m_multiPage.empty()) ok &= SendBlock(m_multiPage, kDtImprinterFormat);
        } else {
            // Item bits: image 0x01, counter 0x06, and date-time 0x08 with its kind's low four
            // bits in the top nibble. Example: image plus date-time kind 3 gives 0x39.
            uint8_t items = 0;
            if (m_bImage) items |= 0x01;
            if (m_bCounter) items |= 0x06;
            if (m_bDateTime) items |= uint8_t(0x08 | (m_byDateTimeKind & 0x0F) << 4);
            std::vector<uint8_t> format = BuildImprinterFormat(items);
            ok &= SendBlock(format, kDtImprinterFormat);
        }
        // The counter text also goes out when only date-time is on.
        if ((m_bCounter || m_bDateTime) && !m_counterText.empty()) ok &= SendBlock(m_counterText, kDtImprinterCounterText);
        if (m_bImage && !m_image.empty()) ok &= SendBlock(m_image, kDtImprinterImage);
        if (m_bDateTime && !m_dateTimeText.empty()) ok &= SendBlock(m_dateTimeText, kDtImprinterDateTimeText);
        // Items that are off keep zero positions.
        ImprinterPositions pos{};
        if (m_bCounter) {
            pos.counterStart = m_dwCounterStart;
            pos.counterLength = m_dwCounterLength;
            pos.counterY = m_dwCounterY;
        }
        if (m_bImage) pos.imageY = m_dwImageY;
        if (m_bDateTime) pos.dateTimeY = m_dwDateTimeY;
        std::vector<uint8_t> positions = BuildImprinterPositions(pos);
        ok &= SendBlock(positions, kDtImprinterPositions);
    } else if (m_bPresent) {
        // Present but not enabled: a format with no items is sent. An absent imprinter gets
        // nothing, and the call succeeds.
        std::vector<uint8_t> none = BuildImprinterFormat(0);
        ok = SendBlock(none, kDtImprinterFormat);
    }
    DebugPrint(1, "<=InternalSetImprinterParameter ret=%d", ok ? 1 : 0);
    return ok;
}
