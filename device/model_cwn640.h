// The CWN640 model family: fixed defaults, and an adjustment that asks the device for the
// nearest resolution, mode and width it can scan, leaving the rest to the stage plan.
#pragma once
#include "device/scanner.h"

class CWN640 : public CScanner {
public:
    explicit CWN640(const int32_t* capabilities);
    ~CWN640() override;

    uint32_t GetJpegReadUnit() override;
    void GetDemuxUnit(uint8_t* inLines, uint32_t* unit) override;
    void AdjustScanParameter(DeviceContext* ctx) override;
    virtual void SetModelDefaults();

protected:
    // Rule of the resolutions the device scans: sets IO XRes/YRes; true when changed.
    using ResolutionRule = bool (*)(ScanParameter* io);
    static bool ResolutionRuleA(ScanParameter* io);
    void AdjustWithRule(ResolutionRule rule);
};

// Registry value read afresh at every adjustment: not 0 keeps colour and gray pages raw.
constexpr const char* kScanRealRawValue = "LLDScanRealRaw";
bool ScanRealRawRequested();
