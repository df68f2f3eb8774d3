// CWN640 variant that scans 200 dpi as 300 x 200 dpi.
#pragma once
#include "device/model_cwn640.h"

class CWN640_DPI200with300X200 : public CWN640 {
public:
    CWN640_DPI200with300X200();
    ~CWN640_DPI200with300X200() override;
    // Factory of the model table; throws std::bad_alloc when the object cannot be made.
    static CScanner* Create();

    void AdjustScanParameter(DeviceContext* ctx) override;

    static const int32_t kCapabilities[];
    static bool ResolutionRuleB(ScanParameter* io);
};
