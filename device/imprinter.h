// The imprinter a scanner may carry: found and probed when the device is opened.
#pragma once
#include <cstdint>

#include "core/rz_obj.h"

class IoObject;

constexpr uint16_t kDataImprinterStatus = 0x200;
constexpr uint16_t kDataImprinterInfo = 0x201;
constexpr uint32_t kImprinterStatusSize = 71;
constexpr uint32_t kImprinterInfoSize = 74;

class Imprinter : public RZObj {
public:
    explicit Imprinter(IoObject* io) : m_pIo(io) {}
    virtual ~Imprinter() = default;
    Imprinter(const Imprinter&) = delete;
    Imprinter& operator=(const Imprinter&) = delete;

    // READ 0x200: present = byte 7 bit 0 (0 when the read fails); the read's result.
    bool FindImprinter();
    // When present, READ 0x200 again: head present = byte 7 bit 1.
    bool CheckImprinterHead();
    // READ 0x201 (74 bytes) into out when given.
    bool GetImprinterInfo(uint8_t* out);

    bool IsPresent() const { return m_bPresent; }
    bool IsHeadPresent() const { return m_bHeadPresent; }

private:
    bool ReadStatus(uint8_t* status);

    IoObject* m_pIo;
    bool m_bPresent = false;
    bool m_bHeadPresent = false;
};
