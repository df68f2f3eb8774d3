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

/* The image callback: return 0 to go on, 1 to stop the page, 2 to cancel the job. */
typedef int32_t (*RZImageCallback)(uint32_t apId, HDevice* pHDevice, uint8_t* buffer, uint32_t dwReceivedSize,
                                   int32_t lReceivedLines, int32_t lReceivedPixels, CallbackStatus* status);

RZ_API int32_t RZInitializeDriver(uint32_t dwControlID);
RZ_API int32_t RZTerminateDriver(void);

/* Job and scan. */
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
