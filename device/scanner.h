// Model description of one scanner: capabilities, the device's inquiry data and NVM record,
// the application's and the device-side scan parameters, and the queries the job code asks.
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/rz_obj.h"
#include "improc/stage_descriptor.h"
#include "device/duplex_modes.h"
#include "device/hw_image_proc_param.h"
#include "device/scan_parameter.h"

struct DeviceContext;
struct StageRecords;
struct WindowDescriptor;

constexpr size_t kInquiryKeptSize = 265;
constexpr size_t kNvmData1Size = 132;
constexpr size_t kNvmData2Size = 261;
constexpr size_t kStageParamAreaSize = 3488;
constexpr uint32_t kMaxStages = 8;
constexpr int32_t kCapabilityCount = 72;

// A stage plan: up to kMaxStages descriptors whose records live in the model's
// stage parameter area. Filled by the stage planning.
struct StagePlan {
    uint32_t dwCount = 0;
    StageDescriptor aList[kMaxStages] = {};
};

class CScanner : public RZObj {
public:
    // capabilities: zero-terminated list of capability numbers, or null for none.
    explicit CScanner(const int32_t* capabilities);
    // Virtual here (the models are deleted through this base).
    virtual ~CScanner();
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // Keeps the inquiry data of a version-2 reply (at most 265 bytes, and never more than
    // replySize). Any other version: false, nothing kept.
    virtual bool ParseInquiry(const uint8_t* reply, size_t replySize);
    // Sides 0 and 1: page plan; 2 and 3: background plan; other sides: 0 and null.
    virtual void GetStageList(uint32_t side, uint32_t* count, StageDescriptor** list);
    virtual void GetIrUvStageList(uint32_t* count, StageDescriptor** list);
    virtual void SetBilinearScaling(bool on);
    virtual uint32_t GetJpegReadUnit();
    virtual uint32_t GetTransferBlockSize();
    virtual bool HasCapability(int32_t n) const;
    virtual bool GetBilinearScaling();
    virtual bool UsesEopMark();
    virtual uint32_t GetLineAlignment();
    virtual uint32_t GetMultiFeedMode();
    virtual void SetMultiFeedMode(uint32_t mode);
    virtual void SetDemuxUnit(uint16_t unit);
    virtual void GetDemuxUnit(uint8_t* inLines, uint32_t* unit);
    virtual void SetDuplexTransferMode(uint32_t mode);
    virtual uint32_t GetDuplexTransferMode();
    virtual bool PrepareReadFlashRAM();
    virtual void AdjustGammaTable(uint8_t* table, uint32_t bank, uint32_t length, const ScanParameter& io);
    virtual void AdjustScanParameter(DeviceContext* ctx);
    virtual void BuildPageStageList(DeviceContext* ctx);
    virtual void BuildBackgroundStageList(DeviceContext* ctx);

    // Copies the 265 kept inquiry bytes out (out holds at least kInquiryKeptSize bytes).
    void GetInquiry(uint8_t* out) const;
    const uint8_t* Inquiry() const { return abyInquiry; }
    // Keeps an NVM record by its version (1xx: kind 1, 2xx: kind 2); false for other kinds.
    bool SetNvmData(const uint8_t* record, uint8_t version, uint16_t size);
    uint8_t GetNvmKind() const { return byNvmKind; }
    const uint8_t* GetNvmData1() const { return abyNvmData1; }
    const uint8_t* GetNvmData2() const { return abyNvmData2; }

    void SetAPScanParameter(const ScanParameter& p) { APScanParameter = p; }
    void GetAPScanParameter(ScanParameter* p) const { *p = APScanParameter; }
    void GetIOScanParameter(ScanParameter* p) const { *p = IOScanParameter; }
    const ScanParameter& AP() const { return APScanParameter; }
    const ScanParameter& IO() const { return IOScanParameter; }
    // Side 0 both, 1 front, 2 rear; index 0 front, 1 rear. Others: false, nothing touched.
    bool SetHWProcessParameter(const HWImageProcParam& p, int32_t side);
    bool GetHWProcessParameter(HWImageProcParam* p, int32_t index) const;
    void SetHWProcessSet(bool set) { blHWProcessSet = set ? 1 : 0; }
    bool GetHWProcessSet() const { return blHWProcessSet != 0; }

    // AdjustScanParameter, then the page and the background stage plans.
    void PrepareJob(DeviceContext* ctx);
    // A job that reads back an image the scanner was sent: the scanner returns the image at
    // its own size, so the device-side parameters are the application's own, without the
    // model's adjustment (resolution, width, lines, JPEG); then the stage plans.
    void PrepareReadBackJob(DeviceContext* ctx);

    // The 96-byte window descriptor of a scan parameter record, with the driver's control ID.
    static void GetWindowDescriptor(WindowDescriptor* out, const ScanParameter& p);
    // Window descriptor of the device-side parameters.
    void BuildWindowDescriptor(DeviceContext* ctx, WindowDescriptor* out) const;

    // Bounded reads of the kept inquiry data (zero outside the kept bytes).
    uint8_t InquiryByte(size_t n) const { return n < kInquiryKeptSize ? abyInquiry[n] : 0; }
    bool InquiryBit(size_t n, unsigned bit) const { return (InquiryByte(n) >> bit) & 1u; }
    uint16_t InquiryBE16(size_t n) const;
    uint32_t InquiryBE24(size_t n) const;
    // Offset of an inquiry table named by the big-endian 16-bit value at `field`, or 0 when
    // the offset is 0 or a table of `minBytes` would not fit inside the kept bytes.
    size_t InquiryTableOffset(size_t field, size_t minBytes) const;
    // Copies the zero-terminated text whose offset is at `field` into out (bounded by the
    // kept bytes and by outSize; always terminated). False when there is no such text.
    bool GetInquiryText(size_t field, char* out, size_t outSize) const;
    // Base resolution of the inquiry's lengths (bytes 16-17); 300 when the device gives 0.
    uint32_t GetBaseResolution() const;
    // The device's full scan width (bytes 24-26) in 1/300 inch.
    uint32_t GetFullScanWidth() const { return InquiryBE24(24); }
    // Device traits read at opening.
    bool KeepsNvmRecord() const { return InquiryBit(89, 4); }
    bool HasImprinter() const { return InquiryBit(97, 2); }
    bool DoesImageProcessing() const;
    uint32_t GammaBankSize() const { return (InquiryByte(120) >> 4) == 1 ? 2048u : 1024u; }
    // Built-in halftone patterns (5 with capability 30, else the count of the inquiry's
    // halftone table; 0 when the table is missing or does not fit).
    uint32_t HalftonePatternCount() const;
    // Table index of halftone pattern `ditherIndex` (1-based); entries of 16 or more give 0.
    uint8_t HalftoneTableIndex(uint32_t ditherIndex) const;

    // Pixel multiple of a mode from the inquiry bytes 70-75 (0 read as 1). `mode` is the whole
    // ScanMode; values above 7 give `above7`.
    uint32_t InquiryPixelMultiple(uint32_t mode, uint8_t bitsPerPixel, uint32_t above7) const;
    // GetInquiryPixelAlignment / GetPixelAlignment of a record (see the free functions below).
    uint32_t InquiryPixelAlignment(const ScanParameter& p) const;
    uint32_t PixelAlignment(const ScanParameter& p) const;

    // Model fields the adjustment and the stage planning share.
    uint32_t dwLineNum() const { return m_dwLineNum; }
    uint32_t dwLength() const { return m_dwLength; }
    uint32_t dwExtraLines() const { return m_dwExtraLines; }
    bool blResize() const { return m_blResize != 0; }
    uint32_t dwCutLeft() const { return m_dwCutLeft; }
    uint32_t dwCutRight() const { return m_dwCutRight; }
    uint32_t dwCutTop() const { return m_dwCutTop; }
    uint32_t dwTransferBlockSize() const { return m_dwTransferBlockSize; }
    // Atomic: a poll reads it while RZTerminateDevice on another thread may end the run.
    bool blCalibrationStarted() const { return __atomic_load_n(&m_blCalibrationStarted, __ATOMIC_ACQUIRE) != 0; }
    void SetCalibrationStarted(bool on) { __atomic_store_n(&m_blCalibrationStarted, uint8_t(on ? 1 : 0), __ATOMIC_RELEASE); }
    uint8_t* StageParamArea() { return m_pStageParamArea.get(); }
    // Why the last plans cannot give the application's form (null when they can).
    const char* PlanProblem() const { return m_pszPlanProblem; }

protected:
    void Init(const int32_t* capabilities);
    // Steps shared by every form of the adjustment.
    void AdjustBegin();                 // copy AP to IO, keep line count and length
    void AdjustBackgroundLines();       // capability 8
    void AdjustLines();                 // round the line count up to the line multiple
    void AdjustEnd();                   // write the line count and length back
    StageRecords* Records();

    uint8_t abyInquiry[kInquiryKeptSize];
    uint8_t byNvmKind;
    uint8_t abyNvmData1[kNvmData1Size];
    uint8_t abyNvmData2[kNvmData2Size];
    ScanParameter APScanParameter;
    ScanParameter IOScanParameter;
    uint8_t blHWProcessSet;
    HWImageProcParam HWProcessParameter[2];   // front, rear
    uint8_t m_blBilinearScaling;
    uint8_t m_blEopMark;
    uint32_t m_dwTransferBlockSize;
    uint32_t m_dwLineNum;
    uint32_t m_dwLength;
    uint32_t m_dwExtraLines;
    uint8_t m_blResize;
    uint32_t m_dwDuplexTransferMode;
    uint16_t m_wDemuxUnit;
    uint32_t m_dwMultiFeedMode;
    std::unique_ptr<uint8_t[]> m_pStageParamArea;
    StagePlan m_PagePlan;
    StagePlan m_BackgroundPlan;
    StagePlan m_IrUvPlan;
    uint32_t m_dwCutLeft;
    uint32_t m_dwCutRight;
    uint32_t m_dwCutTop;
    std::bitset<kCapabilityCount> m_Capabilities;
    uint8_t m_blCalibrationStarted;
    const char* m_pszPlanProblem = nullptr;
};

// Pixel multiple from the inquiry by the whole ScanMode (modes above 7: 16).
uint32_t GetInquiryPixelAlignment(DeviceContext* ctx, const ScanParameter& p);
// With capability 28 the model's fixed multiples, else GetInquiryPixelAlignment.
uint32_t GetPixelAlignment(DeviceContext* ctx, const ScanParameter& p);
