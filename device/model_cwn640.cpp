#include "device/model_cwn640.h"

#include <algorithm>

#include "core/debug_print.h"
#include "core/driver_config.h"
#include "device/capability.h"
#include "device/duplex_modes.h"
#include "platform/registry.h"

bool ScanRealRawRequested() {
    uint32_t value = 0;
    // A missing key or value, or one that cannot be read, counts as 0.
    if (platform::RegReadDword(kDriverConfigKey, kScanRealRawValue, &value) != platform::RegResult::Ok)
        return false;
    return value != 0;
}

CWN640::CWN640(const int32_t* capabilities) : CScanner(capabilities) {
    CWN640::SetModelDefaults();
}

CWN640::~CWN640() = default;

void CWN640::SetModelDefaults() {
    m_dwTransferBlockSize = 0x40000;
    m_blBilinearScaling = 1;
    m_blEopMark = 0;
    m_dwDuplexTransferMode = kDuplexModePacked;
}

uint32_t CWN640::GetJpegReadUnit() { return 32; }

void CWN640::GetDemuxUnit(uint8_t* inLines, uint32_t* unit) {
    *inLines = 1;
    *unit = m_wDemuxUnit;
}

void CWN640::AdjustScanParameter(DeviceContext*) { AdjustWithRule(ResolutionRuleA); }

bool CWN640::ResolutionRuleA(ScanParameter* io) {
    const uint16_t x = io->XRes;
    if (x < 200) { io->XRes = 200; io->YRes = 200; return true; }
    if (x == 200 || x == 300 || x == 600) return false;
    if (x < 300) { io->XRes = 300; io->YRes = 300; return true; }
    io->XRes = 600;
    io->YRes = 600;
    return true;
}

void CWN640::AdjustWithRule(ResolutionRule rule) {
    AdjustBegin();
    AdjustBackgroundLines();
    ScanParameter& io = IOScanParameter;
    const bool unknownLength = m_dwLineNum == kLineNumUnknown;

    m_blResize = 0;
    bool changed = false;
    if (rule(&io)) {
        m_blResize = 1;
        changed = true;
    }

    if ((io.ScanMode == kModeHalftone && HasCapability(kCapBuiltInHalftones)) ||
        (io.ScanMode == kModeErrorDiffusion && HasCapability(kCapErrorDiffusionAsGray))) {
        io.ScanMode = kModeGray;
        io.BitsPerPixel = 8;
        io.DitherIndex = 0;
        changed = true;
    }
    if (HasCapability(kCapJpegByDevice) && !ScanRealRawRequested()) {
        // Only the depths the device's JPEG carries: any other depth scanned as JPEG would
        // reach the application in a page sized for its own depth.
        if (io.ScanMode == kModeColor && io.BitsPerPixel == 24 && InquiryBit(52, 4)) {
            io.ScanMode = kScanJpegColor1;
            io.BitsPerPixel = 24;
            io.Compression = 132;
            changed = true;
        } else if (io.ScanMode == kModeGray && io.BitsPerPixel == 8 && InquiryBit(51, 0)) {
            io.ScanMode = kScanJpegGray;
            io.BitsPerPixel = 8;
            io.Compression = 132;
            changed = true;
        }
    }

    const uint32_t e = InquiryPixelMultiple(ScanModeLow24(io.ScanMode), io.BitsPerPixel, 1);
    if ((HasCapability(kCapPixelAlignmentFixed) && io.PixelNum % e != 0) || changed) {
        const uint64_t w = uint64_t{io.Width} * io.XRes / 300;
        const uint32_t g = static_cast<uint32_t>(std::min<uint64_t>((w + e - 1) / e * e, UINT32_MAX));
        if (!m_blResize) {
            if (g >= io.PixelNum) m_dwCutRight += g - io.PixelNum;
            else m_blResize = 1;
        }
        io.PixelNum = g;
        io.BytesPerLine = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{g} * io.BitsPerPixel / 8, UINT32_MAX));
        if (!unknownLength) {
            uint64_t lines = uint64_t{io.YRes} * m_dwLength / 300;
            // Without a scaling stage the application's page is the device's lines as they
            // come: a Length worth fewer lines than the asked LineNum would end every page
            // short. The device is asked for the application's lines at least, so that a
            // record gives the same page whether or not its width or form made this count.
            const ScanParameter& ap = APScanParameter;
            if (!m_blResize && ap.LineNum > 0) lines = std::max<uint64_t>(lines, uint32_t(ap.LineNum));
            // A Length worth no line at the device's resolution leaves the scaling stage
            // nothing to make the page of: the device is asked for the lines that LineNum
            // covers at its resolution (rounded up), as the resolutions it scans itself give
            // LineNum lines of the paper's top.
            if (m_blResize && lines == 0 && ap.LineNum > 0 && ap.YRes != 0)
                lines = (uint64_t(uint32_t(ap.LineNum)) * io.YRes + ap.YRes - 1) / ap.YRes;
            m_dwLineNum = static_cast<uint32_t>(std::min<uint64_t>(lines, kLineNumUnknown - 1));
        }
    }
    AdjustLines();
    AdjustEnd();
}
