// Pure functions that turn a job's parameters into its flags and sizes. No device, no
// context: each answer depends only on its inputs, so each is tested as a table.
#pragma once
#include <cstdint>

#include "rzdrv.h"

// Bound of one device read: larger blocks would make the 16-block job buffer absurd.
constexpr uint64_t kMaxReadSize = 256u << 20;
// Largest page a job may hold; a larger one is capped (pipes) or refused (application page).
constexpr int64_t kPageSizeLimit = 150000000000LL;

uint64_t GreatestCommonDivisor64(uint64_t a, uint64_t b);

struct JobFlags {
    bool continuous;
    bool multiFeedAsMessage;
    bool skewAsMessage;
    bool unknownLength;
    bool jpegIO;            // the device sends JPEG
    bool jpegDecodeOnly;    // ... which the driver decodes for an application that asked for raw
    bool irUv;
    bool multiFeedBothSides;
};
// ap: the application's record; io: the device-side record; jpegByDevice: the model
// sends JPEG for colour and gray itself.
JobFlags DeriveJobFlags(const ScanParameter& ap, const ScanParameter& io, bool jpegByDevice);

// Bytes of one device line; 0 when the line is empty or above the read bound.
uint64_t DeviceLineBytes(const ScanParameter& io);

struct ReadSizeInputs {
    uint64_t lineBytes;        // one device line
    uint64_t transferBlock;    // the model's transfer block
    uint64_t lineAlignment;    // the model's line multiple
    uint32_t form;             // top byte of the device ScanMode
    bool jpegIO;
    uint64_t jpegReadUnit;
    bool demux;
    uint64_t demuxBytes;       // one demultiplex unit
    bool demuxTwoLines;        // the demultiplexed kind without end-of-page mark
    bool twoLineReads;         // ... read exactly two units at a time
};
struct ReadSizes {
    uint32_t readSize;
    uint32_t readUnit;
    uint32_t alignedReadSize;
};
// False when a size is 0 or above the read bound: the job is refused.
bool DeriveReadSizes(const ReadSizeInputs& in, ReadSizes* out);

struct PageSizes {
    int64_t page;       // one device page (the IO pipe's unit)
    int64_t apPage;     // one application page, saturated
};
PageSizes DerivePageSizes(const ScanParameter& ap, const ScanParameter& io, bool unknownLength, bool continuous);

// How much pipe memory a job may use and when batch scanning stops caching.
struct PipeBudget {
    uint32_t memoryDivider;
    uint64_t diskHardLimit;
    uint64_t batchDisableThreshold;
};
PipeBudget DerivePipeBudget(const ScanParameter& ap, bool duplex);

// Minimum and maximum sizes of the pipes by size class.
struct PipeSizes {
    int64_t ioMin, ioMax;       // the IO pipe (page based)
    int64_t apSize;             // the application page
    int64_t readMin, readMax;   // the read pipe (packets of a block)
};
PipeSizes DerivePipeSizes(const PageSizes& pages, uint64_t readSize, bool pageMode, bool unknownLength, bool demux,
                          uint64_t batchDisableThreshold);
