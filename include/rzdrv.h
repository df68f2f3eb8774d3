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
/* The records of every function family: byte-packed, numbers in host order unless a
   record says otherwise. */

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
    uint32_t ScanMode;             /* the page's mode by its image type: 0 line art (modes 0
                                      and 3), 1, 2, 4, 5, 6, 7; 0 for an unknown type */
    uint16_t JPEGDRI;              /* JPEG restart interval */
    uint8_t  Reserved[38];
} ImageInformation;

/* An image the application sends for the scanner to process (version 200, 40 bytes). */
typedef struct ImageInfo {
    uint16_t version;              /* 200 */
    uint16_t Size;                 /* 40 */
    uint32_t ImageMode;            /* 0 line art, 1 halftone, 2 gray, 3 line art with dynamic
                                      threshold, 4 colour, 5 error diffusion */
    uint32_t ImageWidth;           /* pixels per line */
    uint32_t ImageHeight;          /* lines */
    uint8_t  BitsPerPixel;
    uint8_t  Reserved[23];
} ImageInfo;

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

/* Whole NVM record of a version-1 scanner (version 100, 132 bytes, host order). */
typedef struct NVMData {
    uint16_t CtrlID;
    uint8_t  Version;              /* 100 */
    uint8_t  Size;
    uint32_t PadScanCount;
    uint32_t ADFSingleModeScanCount;
    uint32_t ADFDuplexModeScanCount;
    uint32_t FlatbedScanCount;
    uint16_t LeadingEdgeFletbed;
    uint16_t SideEdgeFletbed;
    uint16_t LeadingEgdeADFFrontPage;
    uint16_t SideEdgeADFFrontPage;
    uint16_t LeadingEdgeADFRearPage;
    uint16_t SideEdgeADFRearPage;
    uint16_t BornMonth;
    uint16_t BornDay;
    uint16_t BornYear;
    uint16_t FirstScanMonth;
    uint16_t FirstScanDay;
    uint16_t FirstScanYear;
    uint16_t VerticalMagnification;
    uint16_t HorizontalMagnification;
    uint8_t  CCDType;
    uint8_t  ScanSpeed;
    char     SN[24];
    uint16_t PowerSavingTime;
    uint8_t  byte76;
    uint32_t RollerCount;
    uint32_t MultifeedCount;
    uint32_t JamCount;
    uint8_t  byte89;
    char     IdentifyInfo[16];
    char     FormalName[16];
    uint8_t  byte122;
    uint8_t  PreFeed;
    uint8_t  PreFeedTime;
    uint8_t  FunctionIndex;
    uint16_t PowerOffTime;
    uint32_t PowerOnTime;
} NVMData;

/* Whole NVM record of a version-2 scanner (version 200, 153 bytes, host order; the three
   life values stay in the scanner's big-endian order). */
typedef struct NVMData200 {
    uint16_t CtrlID;
    uint8_t  Version;              /* 200 */
    uint16_t Size;
    uint32_t PadScanCount;
    uint32_t ADFSingleModeScanCount;
    uint32_t ADFDuplexModeScanCount;
    uint32_t FlatbedScanCount;
    uint16_t LeadingEdgeFletbed;
    uint16_t SideEdgeFletbed;
    uint16_t LeadingEgdeADFFrontPage;
    uint16_t SideEdgeADFFrontPage;
    uint16_t LeadingEdgeADFRearPage;
    uint16_t SideEdgeADFRearPage;
    uint16_t BornMonth;
    uint16_t BornDay;
    uint16_t BornYear;
    uint16_t FirstScanMonth;
    uint16_t FirstScanDay;
    uint16_t FirstScanYear;
    uint16_t VerticalMagnification;
    uint16_t HorizontalMagnification;
    uint8_t  CCDType;
    uint8_t  ScanSpeed;
    char     SN[24];
    uint16_t PowerSavingTime;
    uint8_t  byte77;
    uint32_t RollerCount;
    uint32_t MultifeedCount;
    uint32_t JamCount;
    uint8_t  byte90;
    char     IdentifyInfo[16];
    char     FormalName[16];
    uint8_t  byte123;
    uint8_t  PreFeed;
    uint8_t  PreFeedTime;
    uint8_t  FunctionIndex;
    uint16_t PowerOffTime;
    uint32_t PowerOnTime;
    uint32_t ReverseRollerCount;
    uint32_t PickupRollerCount;
    uint32_t PadLife;              /* big-endian */
    uint32_t ReverseRollerLife;    /* big-endian */
    uint32_t PickupRollerLife;     /* big-endian */
} NVMData200;

/* Input of RZInitializeNVM (version 200; the first 55 bytes are read). */
typedef struct InitNVMParam {
    uint16_t version;              /* 200 */
    uint8_t  Reserved2[2];
    char     SN[24];
    uint8_t  Reserved28[19];
    uint8_t  CCDType;
    uint8_t  Reserved48[6];
    uint8_t  FunctionIndex;
} InitNVMParam;

/* What the imprinter reports (version 200, 121 bytes). */
typedef struct ImprinterAbility {
    uint16_t wVersion;             /* 200 */
    uint16_t wSize;                /* 121 */
    uint8_t  byReserved4;
    uint8_t  abyStatus18[8];       /* imprinter status bytes 18-25 */
    uint8_t  abyStatus26[8];       /* status bytes 26-33 */
    uint8_t  abyReserved21[16];
    uint8_t  abyStatus14[4];       /* status bytes 14-17 */
    uint8_t  abyReserved41[4];
    uint32_t adwInfo[4];           /* information values at bytes 7, 11, 15 and 19 */
    uint8_t  abyReserved61[60];
} ImprinterAbility;

/* What the imprinter is to print (96 bytes). Texts hold 2-byte characters. */
typedef struct ImprinterParameter {
    uint8_t  Reserved0[4];
    uint8_t  EnableCounter;
    uint8_t  EnablePrintImage;
    uint8_t  CounterLength;
    uint8_t  DigitNumberDirection;
    uint8_t  CounterSymbol[10];
    uint8_t  CounterSymbolLength[10];
    uint32_t dwCounterStartValue;
    uint32_t dwCounterYPosition;
    uint32_t dwPrintImageYPosition;
    uint32_t dwPrintImageSize;
    uint8_t  DateTimeType;         /* 0 none, 1-6 */
    uint8_t  DateTimeSeparateSymbolDirection;
    uint8_t  DateTimeSymbol[6];
    uint8_t  DateTimeSymbolLength[6];
    uint32_t dwDateTimeYPosition;
    uint8_t  EnableMultiPagesSetting;
    uint32_t dwMultiPagesSettingSize;
    uint8_t  Reserved67[29];
} ImprinterParameter;
/* Raw-data control settings for calibration tools (version 200, 40 bytes); the meaning
   of the values is the scanner's. */
typedef struct RawDataControl {
    uint16_t wVersion;             /* 200 */
    uint16_t wSize;
    uint16_t wValue4;
    uint8_t  byValue6;
    uint8_t  byValue7;
    uint32_t dwValue8;
    uint8_t  abyReserved12[8];
    uint8_t  byRawFormat;          /* 0, 1: flash raw size / 8; 3, 4: x 3; others as is */
    uint8_t  byValue21;
    uint8_t  abyReserved22[18];
} RawDataControl;

/* One control-raw request (version 200, 20 bytes). */
typedef struct ControlRawRequest {
    uint16_t wVersion;             /* 200 */
    uint16_t wSize;                /* 20 */
    uint16_t wValue;
    uint8_t  abyRequest[14];
} ControlRawRequest;

/* The scanner's answer to a control-raw request (36 bytes). */
typedef struct ControlRawResult {
    uint16_t wVersion;             /* 200 */
    uint16_t wSize;                /* 20 */
    uint16_t awValue[5];
    uint8_t  abyReserved[22];
} ControlRawResult;

/* Flash raw-data facts (version 200, 44 bytes), made without asking the scanner. */
typedef struct FlashRAMInfo {
    uint16_t wVersion;             /* 200 */
    uint16_t wSize;                /* 44 */
    uint8_t  byCount;              /* 1 */
    uint8_t  byFlags;              /* 4 */
    uint8_t  abyReserved6[4];
    uint32_t dwSignature;          /* 0xAABBCC */
    uint32_t dwRawSize;
    uint8_t  abyReserved18[26];
} FlashRAMInfo;

/* A command passed through as three raw transfers (45 bytes). IoType: 2 control out,
   3 bulk in, 4 bulk out, 5 interrupt in. A phase with a null pointer or count 0 is skipped. */
typedef struct SCSICommand {
    uint8_t* pCommand;
    uint8_t  byCommandSize;
    uint32_t dwCommandIoType;
    uint8_t* pData;
    uint32_t dwDataSize;
    uint32_t dwDataIoType;
    uint8_t* pStatus;
    uint32_t dwStatusSize;
    uint32_t dwStatusIoType;
} SCSICommand;

/* One raw pipe transfer (13 bytes). PipeType 0 control out (the setup packet is only
   logged: the data goes out as the command request), 1 bulk, 2 interrupt in. */
typedef struct USBBypass {
    uint8_t PipeType;
    union {
        struct { uint8_t SetupPacket[8]; uint32_t dwDataSize; } Control;
        struct { uint32_t Direct; uint32_t dwDataSize; } Bulk;            /* Direct != 0: in */
        struct { uint32_t Direct; uint32_t dwDataSize; uint32_t dwTimeOut; } Interrupt;  /* seconds */
    } u;
} USBBypass;

/* Job information: this 9-byte head, then wRowCount rows, then the values they point to
   (dwSize bytes in all; numbers in host order, kind-1 values too). */
typedef struct JobInformation {
    uint16_t wControlId;
    uint8_t  byVersion;            /* 100 as read */
    uint32_t dwSize;
    uint16_t wRowCount;
} JobInformation;

typedef struct JobInformationRow {
    uint16_t wId;
    uint16_t wKind;                /* 1: a 32-bit value */
    uint32_t dwValue;
    uint32_t dwOffset;             /* of the row's value from the start of the block */
} JobInformationRow;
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
#define RZ_MSG_IMAGE_DAMAGED     (-1007) /* the scanner's JPEG was damaged or cut short; lines
                                            it lacked are filled in */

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
   - Blocks: each call brings dwReceivedSize bytes (the block size given to RZStartScan;
     when that was 0, what has arrived of the page, at most the rest of it; a JPEG page
     comes as one whole JFIF file), with lReceivedLines lines of lReceivedPixels pixels;
     -1 lines and pixels mean "not counted for this block". A call with size 0 and an end
     event may repeat after the page end until the callback returns RZ_CALLBACK_STOP.
   - Error form: buffer null, dwReceivedSize RZ_CALLBACK_ERROR_SIZE, lines and pixels -1;
     lEvent[0] holds the failure. The page ends after it.
   - Calls allowed inside: RZRequestImageInfo and RZMemFree. RZStopScan, RZStopJob,
     RZInitializeDriver, RZTerminateDriver and RZTerminateDevice there return RZ_ERR_BUSY
     and change nothing: return RZ_CALLBACK_STOP or RZ_CALLBACK_CANCEL instead, and call
     RZStopScan after the callback has returned. Other device calls answer from what the
     job knows or refuse with RZ_ERR_BUSY.
   - Return RZ_CALLBACK_CONTINUE for more blocks; whatever the answer, the application
     ends each page with RZStopScan from its own thread. */

/* The image callback: return 0 to go on, 1 to stop the page, 2 to cancel the job. */
typedef int32_t (*RZImageCallback)(uint32_t apId, HDevice* pHDevice, uint8_t* buffer, uint32_t dwReceivedSize,
                                   int32_t lReceivedLines, int32_t lReceivedPixels, CallbackStatus* status);


/* Starts the driver: reads the configuration (once per start), opens the trace log and
   finds the scanners. The control ID is the low 16 bits of the argument, or the high 16
   bits when those are 0. Returns 0, -2006 (out of memory) or -2023 (imaging library).
   Both this call and RZTerminateDriver first wait, at most 10 s, for the calls other threads
   are making (calls made meanwhile find the driver down); a call still running after that
   leaves the driver as it is (here -2001). */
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

/* Send-image path: RZSendImageInfo, RZStartSend, RZSendImageData as often as needed,
   RZStopSend; then RZStartRead (the arguments of RZStartScan) reads the scanner's processed
   image like a scanned page, and RZStopRead ends it. With a null callback RZStartRead only
   asks the scanner for the processed image's facts (RZRequestImageInfo). The held data is
   at most 0xFFFFFFFF bytes; RZSendImageData answers RZ_ERR_BUSY while a job is active. */
RZ_API int32_t RZSendImageInfo(uint32_t apId, HDevice* pHDevice, ImageInfo* info);
RZ_API int32_t RZStartSend(uint32_t apId, HDevice* pHDevice);
RZ_API int32_t RZSendImageData(uint32_t apId, HDevice* pHDevice, uint8_t* data, uint32_t size);
RZ_API int32_t RZStopSend(uint32_t apId, HDevice* pHDevice);
RZ_API int32_t RZStartRead(uint32_t apId, HDevice* pHDevice, RZImageCallback callback, uint32_t blockSize);
RZ_API int32_t RZStopRead(uint32_t apId, HDevice* pHDevice);

/* NVM: tag 0 the whole record (NVMData or NVMData200 by the scanner's version), 1-12 one
   field. A null *record gets a pool block of the returned size. */
RZ_API int32_t RZReadNVMData(uint32_t apId, HDevice* handle, void** record, uint32_t tag);
RZ_API int32_t RZWriteNVMData(uint32_t apId, HDevice* handle, uint32_t tag, uint32_t type, void* data,
                              int32_t writeToDevice);
RZ_API int32_t RZTestNVM(uint32_t apId, HDevice* handle);
RZ_API int32_t RZInitializeNVM(uint32_t apId, HDevice* handle, InitNVMParam* param);

/* Imprinter. */
RZ_API int32_t RZGetImprinterAbility(uint32_t apId, HDevice* handle, ImprinterAbility** record);
RZ_API int32_t RZSetImprinterParameter(uint32_t apId, HDevice* handle, ImprinterParameter* parameter,
                                       uint8_t* counterText, uint8_t* image, uint8_t* dateTimeText,
                                       uint8_t* multiPageSettings);
/* General tags: Operation 1 reads tag 1-31 into data, 2 writes tag 0x400B-0x4013 from it;
   the byte count is DataCount times the element size of DataType. */
RZ_API int32_t RZGeneralOperation(uint32_t apId, HDevice* pHDevice, uint8_t Operation, uint32_t Tag,
                                  uint32_t DataType, uint32_t DataCount, void* data);

/* Network values (which 0 or 1; a null *value gets a pool block) and tags 1-7. */
RZ_API int32_t RZReadNetworkValue(uint32_t apId, HDevice* pHDevice, int32_t which, void** value);
RZ_API int32_t RZWriteNetworkValue(uint32_t apId, HDevice* pHDevice, uint32_t tag, uint32_t Size, void* data);
/* Job information; pass a null *record to get a pool block of the scanner's size. */
RZ_API int32_t RZReadJobInformation(uint32_t apId, HDevice* pHDevice, JobInformation** record);
RZ_API int32_t RZWriteJobInformation(uint32_t apId, HDevice* pHDevice, JobInformation** record);

/* Calibration and raw data. A calibration run holds the device from RZResetCalibrationData
   until RZDoCalibrationData reports the scanner finished (or a failure, or RZTerminateDevice,
   ends it). A RZDoCalibrationData outside a run holds the device for its own commands only. */
RZ_API int32_t RZSendRawDataControl(uint32_t apId, HDevice* pHDevice, RawDataControl* record);
RZ_API int32_t RZShadingCalibration(uint32_t apId, HDevice* pHDevice, uint8_t value);
RZ_API int32_t RZReadFlashRAMInfo(uint32_t apId, HDevice* pHDevice, FlashRAMInfo* info);
RZ_API int32_t RZReadFlashRAMData(uint32_t apId, HDevice* pHDevice, uint8_t* buffer, uint32_t size);
RZ_API int32_t RZResetCalibrationData(uint32_t apId, HDevice* pHDevice, uint32_t* passes);
RZ_API int32_t RZDoCalibrationData(uint32_t apId, HDevice* pHDevice);
RZ_API int32_t RZSendControlRawData(uint32_t apId, HDevice* pHDevice, ControlRawRequest* request,
                                    ControlRawResult* result);
RZ_API int32_t RZReadRawData(uint32_t apId, HDevice* pHDevice, uint8_t* buffer, uint32_t size);

/* Pass-through for service tools; refused with -2001 while a job runs. */
RZ_API int32_t RZSCSICommand(uint32_t apId, HDevice* pHDevice, SCSICommand* command);
RZ_API int32_t RZUSBBypass(uint32_t apId, HDevice* pHDevice, USBBypass* bypass, uint8_t* data);

#ifdef __cplusplus
}
#endif

#endif /* RZDRV_H */
