// The JPEG kit: libjpeg-turbo behind a small interface that speaks kit results (0 success,
// negative failure codes) and never leaves the process. Each call runs libjpeg in a thin C-style
// frame whose error handler returns here by longjmp.
#pragma once
#include <cstddef>
#include <cstdint>

// Kit results the adapter maps to Msg/Status.
enum IjlKitResult : int32_t {
    kIjlOk = 0,
    kIjlException = -1,
    kIjlBadSampling = -3,
    kIjlMemory = -5,
    kIjlBadHuffman = -6,
    kIjlBadQuant = -7,
    kIjlBadProperties = -8,
    kIjlEof = -11,
    kIjlNotSupported = -12,
    kIjlNotJpeg = -13,
    kIjlBadComponent = -14,
    kIjlNoImage = -22,
    kIjlBufferTooSmall = -28,
    kIjlUnsupportedFrame = -29,
    kIjlOther = -100
};

// Pixel layouts the kit reads or writes.
enum class IjlPixels : int32_t { Grey, Rgb, Bgr, Rgbx, Bgrx, Xrgb };

using IjlAllocator = void* (*)(size_t size);

// Encode of a whole image into a memory buffer. With `grow` the buffer is the adapter's: the kit
// replaces it with a larger one (4 MiB more, same allocator, freed with qxFree) when it fills.
// Without, a full buffer ends the job with kIjlBufferTooSmall.
struct IjlEncodeJob {
    const uint8_t* pixels;
    int32_t width, height;
    int64_t bytesPerLine;
    IjlPixels layout;
    int32_t quality;      // 1..100
    int32_t subsampling;  // 0 none, 1 luminance 2x2, 2 luminance 2x1
    int32_t xDensity, yDensity;
    uint8_t* out;
    uint64_t outCapacity;
    bool grow;
    IjlAllocator allocate;
    uint64_t outSize;  // out: bytes written
};
int32_t ijlKitEncode(IjlEncodeJob* job);

// Decoder of one JFIF in memory, kept open between strips.
struct IjlDecoder;
struct IjlImageInfo {
    int32_t width, height, channels;  // channels 1 or 3 as the file says
    int32_t densityUnit;              // 0 none/aspect, 1 dpi, 2 dots per cm; -1 without APP0
    int32_t xDensity, yDensity;
    int32_t subsampling;              // 1 for 2x2 luminance, 2 for 2x1, else 0
};
// Opens a decoder on data (which must stay until the decoder is closed) and reads the header.
// A file with restart intervals of whole MCU rows is decoded in segments on worker threads
// (see IjlSegmentDecoder), with the same lines.
int32_t ijlKitDecodeOpen(const uint8_t* data, size_t size, IjlDecoder** decoder, IjlImageInfo* info);
// Decodes the next `lines` lines as packed grey or R,G,B into dst (line pitch bytesPerLine).
// Warnings (damaged or truncated data) are added to *warnings; the lines are still delivered.
int32_t ijlKitDecodeLines(IjlDecoder* decoder, uint8_t* dst, int64_t bytesPerLine, int32_t lines,
                          int32_t* warnings);
void ijlKitDecodeClose(IjlDecoder* decoder);
// Whether the decoder runs in segments on worker threads.
bool ijlKitDecodeInSegments(const IjlDecoder* decoder);

// Test seam: a hook asked before each kit call; a non-zero answer is returned as that call's
// kit result (so tests can make the kit report the exception -1).
enum class IjlKitCall : int32_t { Encode, DecodeOpen, DecodeLines };
using IjlKitFaultHook = int32_t (*)(IjlKitCall call);
void ijlKitSetFaultHook(IjlKitFaultHook hook);
