// Codec front: which codec runs, result conversion, image-id reset and assignment, and the own
// codec's encode, decode and header operations with their argument checks.
#pragma once
#include <cstdint>

// Own-codec result -> Msg, with *pStatus written (when given).
int32_t jpgConvertResult(int32_t code, int32_t* pStatus);
// Frees the codec state of the id held at pbyImageId, or of every id with `all`, in both codecs;
// zeroes the byte.
void jpgReset(uint8_t* pbyImageId, int32_t all);
// Resets the id held at pbyImageId, takes a free image id and stores it there.
int32_t jpgAssign(uint8_t* pbyImageId, int32_t* pStatus);

// The use-the-kit flag: set at load, cleared once for the rest of the process.
bool jpgUseKit();
// Test seam: sets or clears the flag.
void jpgSetUseKit(bool use);
// After a kit result: true when the operation is to be done again by the own codec (the kit
// raised its exception at the start of an operation; the flag is then cleared and logged in the
// name of `caller`).
bool jpgKitFallsBack(const char* caller, int32_t kitMsg, int32_t kitStatus, bool atStart);

// Own sampling value (0, 16, 32, 48; 255 refused) and quality of a quality byte.
int32_t jpgOwnSampling(int32_t qualityByte);
int32_t jpgOwnQuality(int32_t qualityByte);

// RAW image -> one JFIF at *pJFIF. A null *pJFIF is allocated here (size + 4,000,000 bytes); a
// buffer of the caller's is only written when its capacity is given and the file fits (else
// -4001/-1023), so ulCapacity 0 refuses a caller's buffer (-4007/-1018).
int32_t jpgEncoder(const uint8_t* pImage, uint8_t** pJFIF, int32_t lCompactMode, int32_t lQuality,
                   int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                   int32_t lXResolution, int32_t lYResolution, uint32_t* pulJFIFSize, int32_t* pStatus,
                   uint64_t ulCapacity = 0);
// JFIF -> RAW lines, whole (lStripLines 0 at lPosY 0) or strip by strip under the id at pbyImageId.
int32_t jpgDecoder(uint8_t* pbyImageId, const uint8_t* pJFIF, uint8_t** pImage, uint32_t ulJFIFSize, int32_t lPosY,
                   int32_t lStripLines, int32_t lRGBChannelSeq, int32_t* plBitsPerPixel, int32_t* plWidth,
                   int32_t* plHeight, int32_t* plBytesPerLine, int32_t* plXResolution, int32_t* plYResolution,
                   int32_t* pStatus);
// Header facts of a JFIF in memory; the last three outputs may be null.
int32_t jpgGetJFIFImageInfo(const uint8_t* pJFIF, uint32_t ulJFIFSize, int32_t* plBitsPerPixel, int32_t* plWidth,
                            int32_t* plHeight, int32_t* plXResolution, int32_t* plYResolution, int32_t* plMCUCount,
                            int32_t* plStripCount, int32_t* plStripMCUCount, int32_t* pStatus);

// Largest whole-image buffer the library allocates from header or request sizes.
constexpr uint64_t kQxMaxImageBytes = 1ull << 31;
// A whole-image buffer of `bytes` (with the low-memory retry), or null above that bound.
uint8_t* jpgAllocateImage(uint64_t bytes);

// A Msg/Status pair as the library's operations carry it along.
struct JpgResult {
    int32_t msg = 0;
    int32_t status = 0;
    bool failed() const { return msg < 0; }
    void set(int32_t m, int32_t s) {
        msg = m;
        status = s;
    }
    // Takes an own-codec result; false when it failed.
    bool codec(int32_t rc) {
        if (rc >= 1) return true;
        msg = jpgConvertResult(rc, &status);
        return !failed();
    }
};
