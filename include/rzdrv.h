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
#pragma pack(pop)

/* Starts the driver: reads the configuration (once per start), opens the trace log and
   finds the scanners. The control ID is the low 16 bits of the argument, or the high 16
   bits when those are 0. Returns 0, -2006 (out of memory) or -2023 (imaging library). */
RZ_API int32_t RZInitializeDriver(uint32_t dwControlID);
/* Stops every job, releases every device and record, closes the log. Always 0. */
RZ_API int32_t RZTerminateDriver(void);

#ifdef __cplusplus
}
#endif

#endif /* RZDRV_H */
