// The JPEG encode thread's work, over pipes given as arguments: raw pages compressed with the
// library's strip store into JPEG image packets, the page's info packet telling the JPEG size.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "job/side_pipes.h"
#include "job/quorvix_library.h"

// The application's parameters the encoder works from.
struct JpegEncodeSettings {
    uint32_t scanMode = 0;       // kScanJpegColor3, kScanJpegColor1, kScanJpegColor0 or kScanJpegGray
    uint32_t bitsPerPixel = 24;
    int32_t pixelNum = 0;
    int32_t bytesPerLine = 0;
    int32_t xRes = 0, yRes = 0;
    uint32_t readSize = 0;       // bound of one JPEG output packet
    uint32_t bufferSize = 0;     // the raw input buffer (grown for a larger packet, up to a cap)
    bool duplex = false;
    std::string dumpPrefix;      // start of the source dump names; empty: no dumps
};

// The library calls, through the driver's library object (tests replace them to inject failures).
struct JpegEncodeLibrary {
    int32_t (*crop)(uint8_t*, uint8_t**, NiRecord*, uint32_t*, int32_t*, uint32_t, int32_t*) = QuorvixJpegCrop;
    int32_t (*release)(void*) = QuorvixFreeMemory;
};

using JpegEncodePipes = SidePipes;

// Runs page by page until the release unit that ends the job, or until a pipe fails.
void RunJpegEncode(const JpegEncodeSettings& settings, const JpegEncodePipes& pipes,
                   const std::function<bool()>& cancelled, const JpegEncodeLibrary& library = {});

// The request record the encoder sets up for the library.
NiRecord JpegEncodeRequest(const JpegEncodeSettings& settings);
