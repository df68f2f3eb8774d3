/* Public interface of the scanner driver librzdrv.so. */
#ifndef RZDRV_H
#define RZDRV_H

#include <stdint.h>

#if defined(RZ_BUILDING_DRIVER)
#define RZ_API __attribute__((visibility("default")))
#else
#define RZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HDevice;

#pragma pack(push, 1)
/* Records land here as their families are built. */

/* Scan settings of a job (version 200, 116 bytes). Areas are in 1/300 inch. */
typedef struct ScanParameter {
    uint16_t version;              /* 200 */
    uint16_t Size;                 /* as the application states it; informative only */
    uint16_t BaseRes;
    uint8_t  Reserved1[2];
    uint32_t Left;
    uint32_t Top;
    uint32_t Width;
    uint32_t Length;
    uint16_t XRes;
    uint16_t YRes;
    uint32_t PixelNum;
    int32_t  LineNum;              /* -1: page length unknown */
    uint32_t BytesPerLine;
    uint32_t ScanMode;             /* low byte mode, top byte form */
    uint16_t ScanMethod;           /* 0 flatbed, 1 ADF front, 4 duplex, 5 ADF rear */
    uint16_t Compression;
    uint8_t  BitsPerPixel;
    uint8_t  SpeedMode;
    int8_t   Contrast;
    int8_t   Brightness;
    uint8_t  DitherIndex;
    uint8_t  Highlight;
    uint8_t  Shadow;
    uint8_t  ColorFilter;
    uint8_t  Invert;
    uint16_t CtrlMode;             /* bit 0 page mode, bit 1 fixed size, bit 2 continuous */
    uint8_t  CacheMode;
    uint32_t CacheSize;
    uint32_t JobPages;
    uint32_t DetectFeedLength;
    uint8_t  byBackgroundLines;
    uint8_t  Threshold;
    uint16_t TuneScanLengthBottom;
    uint16_t TuneScanLengthTop;
    uint16_t TuneScanLengthLeft;
    uint16_t TuneScanLengthRight;
    uint8_t  Reserved2[14];
    uint32_t ExtParam0;
    uint32_t ExtParam1;
    uint32_t ExtParam2;
    uint32_t ExtParam3;
    uint32_t ExtParam4;
} ScanParameter;

/* Image processing done in the scanner, one record per side (version 200, 132 bytes). */
typedef struct HWImageProcParam {
    uint16_t version;              /* 200 */
    uint16_t Size;
    uint8_t  AutoColor;
    uint8_t  BlurLevel;
    uint8_t  SharpenLevel;
    uint8_t  RemoveBG;
    uint8_t  BlankDetect;
    uint8_t  Hori_MagSwitch;
    uint8_t  Ver_MagSwitch;
    uint8_t  WatermarkSwitch;
    uint8_t  ImageMode;
    uint8_t  AutoOrientation;
    uint8_t  CropDeskew;
    uint16_t CropDeskewMarginBottom;  /* low byte: bit 7 sign, bits 0-6 magnitude */
    uint16_t CropDeskewMarginRight;
    uint16_t CropDeskewMarginTop;
    uint16_t CropDeskewMarginLeft;
    uint8_t  Rotate;
    uint32_t ImageWidthResize;
    uint32_t ImageHeightResize;
    uint8_t  CropBgPaddingR;
    uint8_t  CropBgPaddingG;
    uint8_t  CropBgPaddingB;
    uint8_t  Reserved[97];
} HWImageProcParam;

/* One scanner of the list RZGetDeviceList returns (64 bytes); the texts come from the
   driver's record pool: address 256 bytes, vendor 64, model 64, serial 128, interface 10
   ("usb", "scsi", "dualusb", "tcpip", "virtual" or "???"). */
typedef struct DeviceListEntry {
    char*    pszAddress;
    char*    pszVendor;
    char*    pszModel;
    char*    pszSerial;
    char*    pszInterface;
    uint32_t dwVendorId;
    uint32_t dwProductId;
    void*    pAddress;             /* always null */
    struct DeviceListEntry* pNext; /* null in the last entry */
} DeviceListEntry;

/* Head of the device list (10 bytes). */
typedef struct DeviceListHead {
    uint16_t wReserved;            /* 0 */
    DeviceListEntry* pFirst;
} DeviceListHead;

/* What an opened scanner can do (version 200, 242 bytes). Numbers are host order; the
   text blocks are separate pool blocks that RZMemFree of the record does not free. */
typedef struct DeviceAbility {
    uint16_t wVersion;             /* 200 */
    uint16_t wSize;                /* 242 */
    char*    pszInquiryText1;
    char*    pszInquiryText2;
    char*    pszInquiryText3;
    char*    pszLinkText;
    char*    pszInterfaceText;
    uint16_t wBaseResolution;
    uint32_t adwInquiryValue24[6];
    uint16_t awInquiryValue16[6];
    uint8_t  abyReserved82[2];
    uint8_t  byInquiryTableCount;
    uint8_t  abyReserved85[3];
    uint32_t dwFormatAbility;
    uint32_t dwScanMethodAbility;
    uint32_t dwIrUvAbility;
    uint16_t wResolution1;
    uint16_t wResolution2;
    uint16_t wResolution3;
    uint8_t  byInquiryValue;
    uint8_t  byHalftoneCount;
    uint8_t  abyHalftoneIndex[8];
    uint8_t  bySecondTableCount;
    uint8_t  abySecondTable[8];
    uint8_t  abyPixelAlignment[6];
    uint8_t  abyInquiry76[2];      /* inquiry bytes 76 and 77 */
    uint8_t  abyReserved133[2];
    uint8_t  byInquiry93;          /* inquiry byte 93 */
    uint16_t wMinResolution;
    uint8_t  abyInquiry103[9];     /* inquiry bytes 103-111 */
    uint8_t  byInquiry97Bit4;      /* inquiry byte 97 bit 4 (0 or 1) */
    uint8_t  abyReserved148[10];
    uint32_t dwAbility1;
    uint32_t dwAbility2;
    uint32_t dwAbility3;
    uint8_t  abyReserved170[72];
} DeviceAbility;

/* Push-button state (version 200, 20 bytes). */
typedef struct ButtonStatus {
    uint16_t wVersion;             /* 200 */
    uint16_t wSize;                /* 20 */
    uint8_t  abyStatus[8];         /* as the scanner's interrupt pipe delivered them */
    uint8_t  abyReserved[8];
} ButtonStatus;

/* Image facts of the current page (version 200, 64 bytes), from RZRequestImageInfo. */
typedef struct ImageInformation {
    uint16_t version;              /* 200 */
    uint16_t Size;                 /* 64 */
    uint32_t Width;                /* pixels per line */
    uint32_t Height;               /* lines */
    uint32_t ImageSize;            /* bytes */
    uint32_t BytesPerLine;
    uint32_t ScanMode;             /* ScanParameter mode number 0 to 7 */
    uint16_t JPEGDRI;              /* JPEG restart interval */
    uint8_t  Reserved[38];
} ImageInformation;

/* Status record handed to the image callback (version 200, 48 bytes). lEvent lists up to
   six codes in this order: status, message, -2045 end of scan, -2038 end of file,
   -2022 end of page; unused entries are 0. */
typedef struct CallbackStatus {
    uint16_t wVersion;             /* 200 */
    uint16_t wSize;                /* 48 */
    uint8_t  Reserved1[4];
    int32_t  lEvent[6];
    uint8_t  Reserved2[16];
} CallbackStatus;
#pragma pack(pop)

/* ---- Status and event codes ------------------------------------------------------------
   Every RZ function returns 0 or a negative status. The same codes appear as events in
   CallbackStatus.lEvent. */
#define RZ_OK                        0
#define RZ_ERR_LOCK_TIMEOUT      (-2000) /* another program held the scanner for 10 s */
#define RZ_ERR_BUSY              (-2001) /* a job is active, or the scanner is busy */
#define RZ_ERR_HANDSHAKE_TIMEOUT (-2003)
#define RZ_ERR_PARAMETER         (-2005) /* a record or value the scanner cannot take */
#define RZ_ERR_NO_MEMORY         (-2006)
#define RZ_ERR_SCANNER_LOCKED    (-2008)
#define RZ_ERR_WARMING_UP        (-2009)
#define RZ_ERR_READ_ABORTED      (-2010)
#define RZ_ERR_PAPER_JAM         (-2013)
#define RZ_ERR_ADF_COVER_OPEN    (-2014)
#define RZ_ERR_NO_PAPER          (-2015)
#define RZ_ERR_NO_DEVICE         (-2019) /* no device for this handle or address */
#define RZ_ERR_HOME_POSITION     (-2021)
#define RZ_ERR_SYSTEM            (-2023) /* a transfer or system call failed */
#define RZ_ERR_NVM_WRITE         (-2024)
#define RZ_ERR_STAPLE            (-2044)
#define RZ_ERR_OTHER             (-2999)
#define RZ_ERR_FLATBED_MEMORY    (-3003)
#define RZ_ERR_ADF_MEMORY        (-3004)
#define RZ_ERR_FLATBED_LAMP      (-3005)
#define RZ_ERR_ADF_LAMP          (-3006)
#define RZ_ERR_FLATBED_COVER     (-3007)

/* Events of the image callback (CallbackStatus.lEvent). */
#define RZ_EVENT_END_OF_PAGE     (-2022)
#define RZ_EVENT_END_OF_FILE     (-2038)
#define RZ_EVENT_END_OF_SCAN     (-2045)
/* Messages: the page is delivered and the job goes on. */
#define RZ_MSG_SKEW              (-2033)
#define RZ_MSG_BLANK_PAGE        (-2039)
#define RZ_MSG_MULTI_FEED        (-3101)

/* What the callback returns. */
#define RZ_CALLBACK_CONTINUE     0
#define RZ_CALLBACK_STOP         1       /* no more blocks of this page */
#define RZ_CALLBACK_CANCEL       2       /* cancel the whole job */
/* dwReceivedSize of the error form of a call: buffer null, lines and pixels -1, the
   failure in lEvent[0]. */
#define RZ_CALLBACK_ERROR_SIZE   0xFFFFFFFFu

/* The callback contract.
   - Thread: the callback runs on the driver's own callback thread, one per page, started by
     RZStartScan; never on the thread that called RZStartScan. Guard data you share with
     your other threads.
   - Buffer: the buffer and the CallbackStatus record are valid only during the call; the
     driver reuses the buffer for the next block. Copy what you keep. Do not free either.
   - Blocks: each call brings dwReceivedSize bytes (the block size given to RZStartScan,
     or a whole page when that was 0; a JPEG page comes as one whole JFIF file), with
     lReceivedLines lines of lReceivedPixels pixels; -1 lines and pixels mean "not
     counted for this block". A call with size 0 and an end event may repeat after the page
     end until the callback returns RZ_CALLBACK_STOP.
   - Error form: buffer null, dwReceivedSize RZ_CALLBACK_ERROR_SIZE, lines and pixels -1;
     lEvent[0] holds the failure. The page ends after it.
   - Calls allowed inside: RZRequestImageInfo and RZMemFree. RZStopScan there only marks the
     page to stop (with control 1 it cancels the job) and returns RZ_ERR_BUSY: return
     RZ_CALLBACK_STOP or RZ_CALLBACK_CANCEL instead, and call RZStopScan after the callback
     has returned. Other device calls answer from what the job knows or refuse with
     RZ_ERR_BUSY; RZInitializeDriver, RZTerminateDriver and RZTerminateDevice must not be
     called there.
   - Return RZ_CALLBACK_CONTINUE for more blocks; whatever the answer, the application
     ends each page with RZStopScan from its own thread. */

/* The image callback: return 0 to go on, 1 to stop the page, 2 to cancel the job. */
typedef int32_t (*RZImageCallback)(uint32_t apId, HDevice* pHDevice, uint8_t* buffer, uint32_t dwReceivedSize,
                                   int32_t lReceivedLines, int32_t lReceivedPixels, CallbackStatus* status);


/* Starts the driver: reads the configuration (once per start), opens the trace log and
   finds the scanners. The control ID is the low 16 bits of the argument, or the high 16
   bits when those are 0. Returns 0, -2006 (out of memory) or -2023 (imaging library). */
RZ_API int32_t RZInitializeDriver(uint32_t dwControlID);
/* Stops every job, releases every device and record, closes the log. Always 0. */
RZ_API int32_t RZTerminateDriver(void);

/* Devices: list, open, reset, close. */
RZ_API int32_t RZGetDeviceList(uint32_t apId, DeviceListHead** list, uint32_t* count);
RZ_API int32_t RZInitializeDevice(uint32_t apId, const char* target, HDevice* handle);
RZ_API int32_t RZResetDevice(uint32_t apId, HDevice* handle);
RZ_API int32_t RZTerminateDevice(uint32_t apId, HDevice* handle);

/* Device information. */
RZ_API int32_t RZGetDeviceAbility(uint32_t apId, HDevice* handle, DeviceAbility** record);
RZ_API int32_t RZDeviceStatus(uint32_t apId, HDevice* handle);
RZ_API int32_t RZReadPushButton(uint32_t apId, HDevice* handle, ButtonStatus** record);
RZ_API int32_t RZSensorStatus(uint32_t apId, HDevice* handle, uint32_t* sensor, uint8_t* out, uint32_t itemType);
RZ_API int32_t RZReleasePaper(uint32_t apId, HDevice* handle, uint32_t dir, uint32_t pages, uint32_t extraSetting);
/* Gives back a record the driver allocated (device list, ability, button status...). */
RZ_API int32_t RZMemFree(uint32_t apId, void* record);

/* Scan settings. */
RZ_API int32_t RZSetParameter(uint32_t apId, HDevice* handle, ScanParameter* record);

/* Job and scan: RZStartJob before RZSetHWProcess; per page RZStartScan, the callback, RZStopScan. */
RZ_API int32_t RZStartJob(uint32_t apId, HDevice* pHDevice, uint32_t reserved1, uint32_t reserved2);
RZ_API int32_t RZSetHWProcess(uint32_t apId, HDevice* pHDevice, HWImageProcParam* param, uint32_t side);
RZ_API int32_t RZSetGamma(uint32_t apId, HDevice* pHDevice, uint8_t* table, uint32_t size, uint32_t bits,
                          uint32_t filter, uint32_t head);
RZ_API int32_t RZStartScan(uint32_t apId, HDevice* pHDevice, RZImageCallback callback, uint32_t blockSize);
RZ_API int32_t RZStopScan(uint32_t apId, HDevice* pHDevice, uint32_t control);
RZ_API int32_t RZStopJob(uint32_t apId, HDevice* pHDevice);
RZ_API int32_t RZRequestImageInfo(uint32_t apId, HDevice* pHDevice, ImageInformation** info, uint32_t reserved);

#ifdef __cplusplus
}
#endif

#endif /* RZDRV_H */
