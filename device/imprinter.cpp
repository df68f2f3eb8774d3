#include "device/imprinter.h"

#include <cstring>

#include "core/debug_print.h"
#include "device/io_object.h"

bool Imprinter::ReadStatus(uint8_t* status) {
    std::memset(status, 0, kImprinterStatusSize);
    bool ok = m_pIo->Read(status, kImprinterStatusSize, kDataImprinterStatus);
    if (!ok) SetLastError(m_pIo->GetLastError());
    return ok;
}

bool Imprinter::FindImprinter() {
    DebugPrint(1, "=>FindImprinter()");
    uint8_t status[kImprinterStatusSize];
    bool ok = ReadStatus(status);
    m_bPresent = ok && (status[7] & 0x01) != 0;
    DebugPrint(1, "ImprinterStatus = %d", m_bPresent ? 1 : 0);
    DebugPrint(1, "<=FindImprinter ret=%d", ok ? 1 : 0);
    return ok;
}

bool Imprinter::CheckImprinterHead() {
    DebugPrint(1, "=>CheckImprinterHead()");
    bool ok = true;
    m_bHeadPresent = false;
    if (m_bPresent) {
        uint8_t status[kImprinterStatusSize];
        ok = ReadStatus(status);
        if (ok) m_bHeadPresent = (status[7] & 0x02) != 0;
    }
    DebugPrint(1, "ImprinterHeadStatus = %i", m_bHeadPresent ? 1 : 0);
    DebugPrint(1, "<=CheckImprinterHead ret=%d", ok ? 1 : 0);
    return ok;
}

bool Imprinter::GetImprinterInfo(uint8_t* out) {
    DebugPrint(1, "=>GetImprinterInfo()");
    uint8_t info[kImprinterInfoSize] = {};
    bool ok = m_pIo->Read(info, kImprinterInfoSize, kDataImprinterInfo);
    if (!ok) SetLastError(m_pIo->GetLastError());
    if (ok && out) std::memcpy(out, info, kImprinterInfoSize);
    DebugPrint(1, "<=GetImprinterInfo ret=%d", ok ? 1 : 0);
    return ok;
}
