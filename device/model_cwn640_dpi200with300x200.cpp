/*
 * A CWN640 variant with its own capability list, whose adjustment passes ResolutionRuleB to
 * AdjustWithRule.
 */
#include "device/model_cwn640_dpi200with300x200.h"

const int32_t CWN640_DPI200with300X200::kCapabilities[] = {
    9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 65, 28, 0,
};

CWN640_DPI200with300X200::CWN640_DPI200with300X200() : CWN640(kCapabilities) {}
CWN640_DPI200with300X200::~CWN640_DPI200with300X200() = default;

CScanner* CWN640_DPI200with300X200::Create() { return new CWN640_DPI200with300X200(); }

void CWN640_DPI200with300X200::AdjustScanParameter(DeviceContext*) { AdjustWithRule(ResolutionRuleB); }

bool CWN640_DPI200with300X200::ResolutionRuleB(ScanParameter* io) {
    const uint16_t x = io->XRes;
    // Example: 150 or 200 dpi is scanned as 300 x 200, and true makes AdjustWithRule set resizing.
    if (x <= 200) { io->XRes = 300; io->YRes = 200; return true; }
    if (x == 300 || x == 600) return false;
    // Example: 250 becomes 300 x 300, and 400 falls through to 600 x 600.
    if (x < 300) { io->XRes = 300; io->YRes = 300; return true; }
    io->XRes = 600;
    io->YRes = 600;
    return true;
}
