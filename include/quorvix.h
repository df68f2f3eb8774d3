/* Public interface of the imaging library quorvix (static, linked into the driver). */
#ifndef QUORVIX_H
#define QUORVIX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of every image entry point (Msg). */
enum {
    QX_MSG_OK = 0,
    QX_MSG_ILLEGAL_ID = -4000,     /* wrong or unavailable slot/id, JPEG size 0, other own-codec failure */
    QX_MSG_NO_MEMORY = -4001,
    QX_MSG_UNSUPPORTED = -4002,
    QX_MSG_BAD_ARGUMENT = -4003,
    QX_MSG_KIT_EXCEPTION = -4004,
    QX_MSG_SEQUENCE = -4005,       /* wrong calling sequence, damaged header, unconvertible strip */
    QX_MSG_BUFFERS = -4007         /* source/destination buffers do not fit the call */
};

/* Detail codes written through the status pointer (Status). */
enum {
    QX_STATUS_OK = 0,
    QX_STATUS_OUT_OF_RANGE = -1006,
    QX_STATUS_WRONG_VALUE = -1007, /* also with Msg 0: damaged entropy data, decoding went on */
    QX_STATUS_MODE_UNSUPPORTED = -1008,
    QX_STATUS_EMPTY_STRIP = -1009,
    QX_STATUS_KIT_MEMORY = -1011,
    QX_STATUS_ALLOC_FAILED = -1012,
    QX_STATUS_NULL_POINTER = -1013,
    QX_STATUS_BITS_UNSUPPORTED = -1014,
    QX_STATUS_ILLEGAL_ID = -1015,
    QX_STATUS_BUFFER_MISSING = -1018,
    QX_STATUS_KIT_BUFFER_SMALL = -1023,
    QX_STATUS_LOW_MEMORY_PATH = -1035,
    QX_STATUS_MORE_STRIPS = -1036
};

/* Colour codes of InImage.ScanMode / OutImage.OutMode bits 0-6. */
enum {
    QX_COLOR_LINEART = 0x01,
    QX_COLOR_GRAY = 0x02,
    QX_COLOR_RGB = 0x04,
    QX_COLOR_RGBX = 0x08,
    QX_COLOR_XRGB = 0x10
};
#define QX_SCANMODE_JPEG 0x80u   /* InImage.ScanMode: the source is JFIF */
#define QX_OUTMODE_JPEG 0x80u    /* OutImage.OutMode: the output is JPEG */
#define QX_OUTMODE_COMPACT 0x2000u
#define QX_COMPRESSION_JPEG 2

/* The request record of every image operation: byte-packed, little-endian, 269 bytes.
   Callers zero the whole record; reserved bytes stay zero. */
#pragma pack(push, 1)
typedef struct NiInImage {
    uint8_t ScanType;       /* 28 */
    uint8_t ScanMode;       /* 29 */
    uint8_t BitsPerPixel;   /* 30 */
    uint8_t SamplePerPixel; /* 31 */
    uint16_t StartPixel;    /* 32 */
    uint16_t StartLine;     /* 34 */
    int32_t Pixel;          /* 36 */
    int32_t Line;           /* 40 */
    uint16_t CurPages;      /* 44 */
    uint8_t reserved46[2];
    uint16_t XRes;          /* 48 */
    uint16_t YRes;          /* 50 */
    int32_t BytesPerLine;   /* 52 */
    uint8_t reserved56[8];
} NiInImage;

typedef struct NiRecord {
    uint8_t reserved0[28];
    NiInImage InImage;              /* 28..63 */
    /* DoCrop and DoDeskew sit inside the output description's byte range, so the two views
       share their bytes through an anonymous union. */
    union {
        struct {
            uint16_t OutMode;           /* 64 */
            uint8_t reserved66[45];
            struct {
                uint8_t Compression;    /* 111 */
                uint8_t reserved112[9];
                uint8_t JPEGQuality;    /* 121 */
            } Gray;
            uint8_t reserved122[55];
            struct {
                uint8_t Compression;    /* 177 */
                uint8_t JPEGQuality;    /* 178 */
            } Color;
            uint8_t reserved179[4];
            uint8_t cropFlags[2];       /* 183, 184: DoCrop, DoDeskew */
            int32_t ImageWidth;         /* 185 */
            int32_t ImageHeight;        /* 189 */
        } OutImage;
        struct {
            uint8_t outImageHead[119];  /* 64..182 */
            uint8_t DoCrop;             /* 183 */
            uint8_t DoDeskew;           /* 184 */
            uint8_t outImageSize[8];    /* 185..192 */
        };
    };
    uint8_t reserved193[7];
    uint8_t QXJPGImageId;           /* 200 */
    uint8_t reserved201[3];
    uint8_t DoEdgeCleanup;          /* 204 */
    uint8_t reserved205[28];
    struct {
        uint16_t JPEGDecodePosY;    /* 233 */
        uint16_t JPEGDecodeLines;   /* 235 */
    } Jpeg;
    uint8_t reserved237[32];
} NiRecord;
#pragma pack(pop)

/* Life cycle: counted; the first InitializeLib and the TerminateLib that drops the count
   below 1 reset every slot and image id. Both return 0. */
int32_t InitializeLib(void);
int32_t TerminateLib(void);
/* Library log level (0 = off) and the folder of "QXJPGDebugLog.Log". Returns 0. */
int32_t SetDebugLog(uint32_t level, const char* folder);

/* RAW region described by pNi -> one JFIF at *pDes (allocated when null; a buffer of the
   caller's is accepted only when it is the source itself). Neither buffer: reset call. */
int32_t JpegEncoder(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulJFIFSize, int32_t* pStatus);
/* JFIF of *pulJpegSize bytes -> RAW lines at *pDes (allocated when null, else it must hold bytes
   per line x the strip's lines), whole or the strip Jpeg.JPEGDecodePosY/JPEGDecodeLines selects;
   without pDes only the header is read into pNi. Neither buffer: reset call. */
int32_t JpegDecoder(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulJpegSize, int32_t* pStatus);
/* Strip store and JPEG output per crop slot: an input call (pSrc) stores a strip, an output call
   (pDes) emits the image or its next strip, a call with neither resets the slot. */
int32_t JpegCropEx(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, int32_t reserved, uint32_t* pulDesJFIFSize,
                   int32_t* pStatus, uint32_t ulSrcJFIFSize, int32_t* plDesStripHeight);
int32_t JpegCrop(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulDesJFIFSize, int32_t* pStatus,
                 uint32_t ulSrcJFIFSize, int32_t* plDesStripHeight);

/* Memory: every buffer the library hands to a caller comes from AllocateMemory and is
   released with FreeMemory. The size is taken as 32 bits. */
void* GlobalAllocateMemory(uint32_t size);
void* AllocateMemory(uint32_t size);
int32_t GlobalFreeMemory(void* p);
int32_t FreeMemory(void* p);

#ifdef __cplusplus
}
#endif

#endif /* QUORVIX_H */
