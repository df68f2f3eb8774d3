// The JPEG decode thread's work, over pipes given as arguments: the scanner's JPEG pages are
// joined into one JFIF file each, decoded in bands of lines and written out as raw image
// packets, padded with the background colour where the page must be longer.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "job/side_pipes.h"
#include "job/quorvix_library.h"

struct JpegDecodeSettings {
    uint32_t readSize = 0;        // the job's aligned read size: bound of one decoded packet
    uint32_t bitsPerPixel = 24;   // the device's depth (8 or 24)
    uint32_t scanMode = 0;        // the device's ScanMode
    int32_t pixelNum = 0;         // the device's PixelNum
    int32_t lineNum = 0;          // the device's LineNum; -1 when the length is unknown
    int32_t xRes = 0, yRes = 0;
    uint32_t scanMethod = 0;
    bool join = true;             // capability 68, or inquiry byte 96 low bits not 1
    bool fixedPageSize = false;   // capability 64 and CtrlMode bit 1
    bool multiFeedBothSides = false;  // ExtParam0 bits 4-5 equal 1
    bool duplex = false;
    bool continuous = false;      // pages follow each other with one release unit at the job's end
    // Lines of the asked page: the device's LineNum less the lines it adds for whole JPEG
    // blocks (-1 unknown). Continuous pages are cut to it: downstream, only their end packets
    // end them.
    int32_t pageLines = -1;
    uint8_t background[9] = {};   // inquiry bytes 103-111: three colours of three bytes
    std::string dumpPrefix;       // start of the source dump names; empty: no dumps
};

// The library calls, through the driver's library object (tests replace them to inject failures).
struct JpegDecodeLibrary {
    int32_t (*decode)(uint8_t*, uint8_t**, NiRecord*, uint32_t*, int32_t*) = QuorvixJpegDecoder;
    int32_t (*release)(void*) = QuorvixFreeMemory;
};

using JpegDecodePipes = SidePipes;

// Runs page by page until the release unit that ends the job, or until a pipe fails.
// `cancelled` is read at each page's end.
void RunJpegDecode(const JpegDecodeSettings& settings, const JpegDecodePipes& pipes,
                   const std::function<bool()>& cancelled, const JpegDecodeLibrary& library = {});

// Background colour `side` (0..2) of the nine inquiry bytes: gray (ScanMode 2) gets the mean
// of the three bytes in every byte, colour (4) whole pixels of the three; others stay as they are.
void FillBackground(uint8_t* buffer, uint32_t size, int side, const uint8_t background[9], uint32_t scanMode);

// Lines per band: the read size in whole lines, a multiple of 16 and at least 16.
uint32_t JpegDecodeBandLines(uint32_t readSize, uint32_t bytesPerLine);
