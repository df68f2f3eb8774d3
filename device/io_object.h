// Command layer of one scanner: the nine 12-byte device commands, sense translation, the
// multi-feed hold-back and the cross-process device lock. Each operation is one command
// transaction of the transport (DoIo).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/rz_obj.h"
#include "device/device_lock.h"
#include "device/device_record.h"
#include "device/read_end.h"

// Image facts that the sense data of a page, file or scan end carries.
struct SenseImageFacts {
    uint32_t dwSenseInfo;      // valid bytes of the last block
    uint32_t dwImageWidth;
    uint32_t dwImageHeight;
    uint32_t dwImageSize;
    uint32_t dwBytesPerLine;
    uint32_t dwImageScanMode;
    uint16_t wImageJPEGDRI;
};

// Operation codes of the nine command templates.
constexpr uint8_t kOpRequestSense = 0xE3;
constexpr uint8_t kOpMediaCheck = 0xE8;
constexpr uint8_t kOpInquiry = 0xE2;
constexpr uint8_t kOpReserveUnit = 0xE6;
constexpr uint8_t kOpReleaseUnit = 0xE7;
constexpr uint8_t kOpSetWindow = 0xE4;
constexpr uint8_t kOpRead = 0xA8;
constexpr uint8_t kOpSend = 0xAA;
constexpr uint8_t kOpReset = 0xFF;

constexpr uint32_t kSenseLength = 44;
constexpr uint8_t kMediaCheckToDevice = 2;

// Raw pipe operations of DoIoPass.
constexpr int kPassControlOut = 2;
constexpr int kPassBulkIn = 3;
constexpr int kPassBulkOut = 4;
constexpr int kPassInterruptIn = 5;

// What each side of the last image read gave, as the scanner reported it: the bytes it
// called valid and the end it marked, whether or not the read as a whole was kept.
struct ReadSideFacts {
    bool read = false;     // the side was read
    bool failed = false;   // its READ failed (nothing of it is kept)
    uint32_t valid = 0;    // bytes the scanner gave as the side's valid data
    ReadEndMarks marks{};
};
struct ReadSidesFacts {
    ReadSideFacts front, rear;
};

class IoObject : public RZObj {
public:
    explicit IoObject(uint16_t controlId);
    virtual ~IoObject();
    IoObject(const IoObject&) = delete;
    IoObject& operator=(const IoObject&) = delete;

    virtual bool InitializeDevice(const DeviceRecord& record);
    virtual bool TerminateDevice();
    virtual bool CheckDevice();
    virtual bool RequestSense(uint8_t argument);
    virtual bool ProcessSense();
    virtual bool MediaCheck(uint8_t* buffer, uint32_t length, uint8_t direction);
    virtual bool Inquiry(uint8_t* buffer, uint32_t length, uint8_t page);
    virtual bool StandardInquiry(uint8_t* buffer, uint32_t length);
    virtual bool ReserveUnit(uint8_t argument);
    virtual bool ReleaseUnit(uint8_t argument);
    virtual bool SetWindow(uint8_t* descriptor, uint32_t length);
    virtual bool Read(uint8_t* buffer, uint32_t length, uint16_t dataType);
    virtual bool ReadImage(void* context, uint8_t* front, uint8_t* rear, uint32_t size, uint16_t dataType,
                           uint32_t* outSize);
    virtual bool Send(uint8_t* buffer, uint32_t length, uint16_t dataType);
    virtual bool CommandFF();
    // One command transaction: the 12-byte command, inLength bytes into data or outLength
    // bytes from data, the status, and the sense after a check condition.
    virtual bool DoIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength) = 0;
    virtual bool DoIoPass(int operation, uint8_t* buffer, uint32_t length, uint32_t* done, int32_t timeoutSeconds);
    virtual void FilterBeforeIo(const uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength);
    virtual void FilterAfterIo(const uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength,
                               bool* result);
    virtual bool GetButtonStatus(uint8_t status[8]);
    virtual bool PrepareReadImage();
    virtual bool FinishReadImage();
    virtual bool IoLockStart();
    virtual bool IoLockEnd();

    void SetIOTimeout(int32_t seconds);
    // "Global\RZDrv2006ACCESS" and the path with its other characters escaped (one name per
    // path); a name longer than cap - 1 is cut and ends in a hash of the whole.
    static void GetLockName(const char* devicePath, char* name, size_t cap);
    void GetControlId(uint16_t* id) const { *id = m_wControlId; }

    const DeviceRecord& Record() const { return m_record; }
    const char* LinkText() const { return m_szLink; }
    const char* InterfaceText() const { return m_szInterface; }
    const uint8_t* SenseData() const { return m_abSense; }
    const SenseImageFacts& ImageFacts() const { return m_facts; }
    const ReadSidesFacts& LastReadSides() const { return m_sides; }
    int32_t IOTimeout() const { return m_lIOTimeout; }
    bool IsLockHeld() const { return m_lock.IsHeld(); }
    bool HasLock() const { return m_lock.IsOpen(); }
    bool MultiFeedArmed() const { return m_bMultiFeedArmed; }
    bool MultiFeedPending() const { return m_bMultiFeedPending; }
    bool BeforeFirstImageRead() const { return m_bBeforeFirstRead; }
    // True once after an image read that ended the page as blank or ended the scan and took
    // the multi-feed held before the sheet's first read (no code tells both).
    bool TakeMultiFeedWithReadEnd();

protected:
    enum Template { kTplRequestSense, kTplMediaCheck, kTplInquiry, kTplReserve, kTplRelease,
                    kTplSetWindow, kTplRead, kTplSend, kTplReset, kTplCount };
    uint8_t* Cmd(Template t) { return m_abCmd[t]; }
    void SetLinkText(const char* text);
    void SetInterfaceText(const char* text);

    DeviceRecord m_record;
    uint16_t m_wControlId;

private:
    bool LockStartOnce(bool allowReinit, bool* acquired);

    bool m_bMultiFeedArmed = false;
    bool m_bMultiFeedPending = false;
    bool m_bBeforeFirstRead = false;
    bool m_bMultiFeedWithReadEnd = false;
    int32_t m_lIOTimeout = 0;
    uint8_t m_abSense[kSenseLength];
    SenseImageFacts m_facts;
    ReadSidesFacts m_sides;
    char m_szLink[16];
    char m_szInterface[16];
    DeviceLock m_lock;
    uint8_t m_abCmd[kTplCount][12];
};
