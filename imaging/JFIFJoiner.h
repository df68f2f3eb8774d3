// The JFIF strip joiner core: pieces of JPEG data (whole strips with their own headers, or bare
// entropy data) gathered behind 1024 reserved bytes and completed by a header written backwards
// into that room. The library's joiner and the driver's writer are two policies of this core.
#pragma once
#include <cstddef>
#include <cstdint>

// The joiner record (the same fields in the same order for both users).
struct JPGJFIF {
    uint8_t* pJFIF;
    int32_t lJFIFSize;
    int32_t lBufferSize;
    int32_t lBitsPerPixel;
    int32_t lWidth;
    int32_t lHeight;
    int32_t lStripLines;
    int32_t lXResolution;
    int32_t lYResolution;
    int32_t lSampling;
    int32_t lRestartInterval;
    const uint8_t* pLumaQuantTable;
    const uint8_t* pChromaQuantTable;
    uint8_t* pBuffer;
    int32_t lHasHeader;
    int32_t lStripCount;
    int32_t lSOFHeightPos;
    int32_t lDRIPos;
};
static_assert(sizeof(void*) != 8 || sizeof(JPGJFIF) == 88, "joiner record is 88 bytes");

constexpr int32_t kJfifHeaderRoom = 1024;

// Where the two users differ.
struct JfifJoinPolicy {
    // Result codes.
    int32_t rcBadParameter;   // bad record fields, unknown depth or sampling
    int32_t rcInterval;       // lRestartInterval outside -1..65535
    int32_t rcNoMemory;
    int32_t rcSequence;       // caller buffer too small, final call without header room
    int32_t rcDriOneBit;      // restart interval asked for 1-bit data
    int32_t rcDriBad;         // restart interval arguments refused
    int32_t rcDriTooMany;     // more than 65535 MCUs per strip
    // Sampling codes count in steps of this (1: codes 0..3; 16: 0, 16, 32, 48).
    int32_t samplingStep;
    int32_t minWidth;           // 0 or 1
    const char* banner;         // COM text
    int32_t bannerLength;
    bool walkEndsAtFirstSos;    // else only after an SOF0
    bool laterSofRaisesHeight;  // a later strip's SOF0 raises lHeight
    bool growByPieceAndStep;    // growth: capacity + piece + 2 MiB; else the larger of two rules
    bool chromaTableFirst;      // header build: DQT id 1 before id 0
    bool jbigForOneBit;         // header build: 1-bit data gets a bi-level image header
    bool driLinesMultipleOf16;  // restart interval: strip lines a multiple of 16 (else of the MCU height)
    bool driRoundRowsUp;        // MCU rows per strip rounded up (else strip lines / MCU height)
    bool log;                   // library log lines
    void* (*allocate)(size_t size);
    void (*release)(void* p);
};

int32_t jfifJoinWrite(JPGJFIF* record, const uint8_t* data, int32_t length, int32_t final,
                      const JfifJoinPolicy& policy);
int32_t jfifJoinGetDri(int32_t sampling, int32_t bits, int32_t width, int32_t stripLines, int32_t* count,
                       const JfifJoinPolicy& policy);
void jfifJoinFree(JPGJFIF* record, const JfifJoinPolicy& policy);
