// Names of the model capability numbers: each tells what the capability switches.
#pragma once
#include <cstdint>

// Any one of them lets the YCC forms pass without the inquiry's YCC ability bit.
constexpr int32_t kCapsYccForms[] = {7, 1, 2, 3, 4};
constexpr int32_t kCapYccGammaBank4 = 6;               // YCC forms: bank 4 for all channels
constexpr int32_t kCapResetBackgroundLines = 8;        // adjustment corrects byBackgroundLines
constexpr int32_t kCapListedOnly = 9;                  // in the model's list; nothing depends on it
constexpr int32_t kCapRepeatCalibration = 10;          // calibrate again before later pages
constexpr int32_t kCapReleaseUnitPerPage = 11;         // continuous: release and reserve per page
constexpr int32_t kCapContinuousReadState3 = 12;       // continuous read path after an end packet
constexpr int32_t kCapScanBackground = 13;             // background lines scanned, not read
constexpr int32_t kCapResendWindowPerPage = 15;        // with 11 or 20: window sent again per page
constexpr int32_t kCapColorMatrixEveryForm = 16;       // colour matrix for every form
constexpr int32_t kCapBackgroundScanWidth = 19;        // background as wide as the scan
constexpr int32_t kCapReleaseUnitPerPageAlt = 20;      // like 11 for the release between pages
constexpr int32_t kCapMediaCheckEveryPage = 21;
constexpr int32_t kCapEopMark = 22;
constexpr int32_t kCapEopMarkByModel = 23;             // end-of-page mark when the model sets it
constexpr int32_t kCapCalibrationChannelsByInfo = 25;
constexpr int32_t kCapCalibrationThreeChannels = 26;
constexpr int32_t kCapFilterGammaAllChannels = 27;
constexpr int32_t kCapPixelAlignmentFixed = 28;
constexpr int32_t kCapNvmAtJobStart = 29;
constexpr int32_t kCapBuiltInHalftones = 30;
constexpr int32_t kCapTransferBlockUncapped = 31;
constexpr int32_t kCapGammaInverted = 33;
constexpr int32_t kCapMultifeedReleasesUnit = 34;
constexpr int32_t kCapUsbTexts = 35;
constexpr int32_t kCapSimplexRestNotCarried = 37;      // simplex sets the duplex modes 2/3 flag
constexpr int32_t kCapErrorDiffusionAsGray = 38;
constexpr int32_t kCapInquiryRetry = 41;
constexpr int32_t kCapNoJobCalibration = 42;
constexpr int32_t kCapOneGammaBank = 43;
constexpr int32_t kCapDuplexContinuousFlagClear = 44;
constexpr int32_t kCapDuplexTwoLineReads = 48;
constexpr int32_t kCapPaddingInverted = 59;
constexpr int32_t kCapPageMode = 60;
constexpr int32_t kCapReleaseLinkOnCancel = 61;
constexpr int32_t kCapGrayInvertQuirk = 62;
constexpr int32_t kCapIrUvFormBits = 63;
constexpr int32_t kCapJpegLineLimit = 64;
constexpr int32_t kCapJpegByDevice = 65;
constexpr int32_t kCapMinResolution75 = 67;
constexpr int32_t kCapInquiry96Path = 68;
