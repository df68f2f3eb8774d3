// The 16-bit AAN transforms of the own codec (SSE2, each with a scalar twin that computes the
// same bits) and the decoder's YCbCr to RGB conversion.
#pragma once
#include <cstdint>

// Forward DCT and quantisation of one block of 64 level-shifted samples (natural order), in
// place: the 64 quotients F[k] / S[k], truncated toward zero. `scaled` holds S (shift 11).
void jpgFDCTQuantSIMD(int16_t* block, const int32_t* scaled);
// Same, with the multipliers of jpgQuotientReciprocal in place of the division.
void jpgFDCTQuantSIMD(int16_t* block, const float* reciprocal);
void jpgFDCTQuantScalar(int16_t* block, const int32_t* scaled);
// The transform alone (no quantisation), for tests.
void jpgFDCTSIMD(int16_t* block);
void jpgFDCTScalar(int16_t* block);

// Dequantisation and inverse DCT of one block: `out` receives the outputs shifted right by 5
// (before the range limit). `scaled` holds S (shift 12) as 16-bit values.
void jpgIDCTSIMD(const int16_t* coef, const int16_t* scaled, int16_t* out);
void jpgIDCTScalar(const int16_t* coef, const int16_t* scaled, int16_t* out);
// Same, with the range limit clamp(f + 128, 0, 255) applied: 64 samples in natural order.
void jpgIDCTSamplesSIMD(const int16_t* coef, const int16_t* scaled, uint8_t* samples);
void jpgIDCTSamplesScalar(const int16_t* coef, const int16_t* scaled, uint8_t* samples);

// Converts lines of the decoder's intermediate layout (components bytes per pixel) to the
// caller's pixel format; runs in place (source == destination) from the last line to the first
// and right to left, so pixels may grow from 3 to 4 bytes. Returns a JPGMsg.
int32_t jpgConvertYCbCrToRGBSIMD(const uint8_t* source, uint8_t* destination, int32_t precision,
                                 int32_t components, int32_t bytesPerPixel, int32_t channelSeq, int32_t width,
                                 int32_t lines, int32_t sourceStride, int32_t destinationWidth,
                                 int32_t destinationLines, int32_t destinationStride);
// Converts one line of full-resolution planes Y, Cb, Cr to `width` pixels of 3 or 4 bytes with
// R, G, B at positions[0..2]; a fourth byte is left as it is. SSE2 with a scalar twin.
void jpgPlanarYCbCrToRGBLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t width,
                             int32_t bytesPerPixel, const int32_t positions[4]);
void jpgPlanarYCbCrToRGBLineScalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
                                   int32_t width, int32_t bytesPerPixel, const int32_t positions[4]);

// One pixel's conversion, clamped to 0..255.
void jpgYCbCrToRGB(int y, int cb, int cr, uint8_t* r, uint8_t* g, uint8_t* b);
