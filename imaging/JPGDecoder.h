// The own baseline JPEG decoder: header parser, Huffman decoding and MCU placement.
#pragma once
#include <cstdint>

#include "JPGJpegLib.h"

// Parses a JPEG file into the context: tables, geometry and, unless infoOnly, the entropy-coded
// segments (stuffed zero bytes removed). With infoOnly the segments are only counted.
// Returns 1, -2, -3, -4 or -302.
int32_t jpgReadJFIFInfo(JPGContext* context, const uint8_t* data, uint32_t size, int32_t infoOnly);

// Decodes one MCU from the segment's read cursor and places it (components bytes per pixel,
// upsampled by repetition) at `destination`, the MCU's top-left pixel; only the first
// `columns` x `rows` pixels are written (edge MCUs). Returns 1 or -301.
int32_t jpgDecodeMCU(JPGECSBlock* segment, JPGContext* context, uint8_t* destination, int64_t lineStride,
                     int32_t columns, int32_t rows, int64_t mcuNumber);

// Decodes one MCU into full-resolution component planes, upsampled by repetition: the MCU's
// top-left sample of component c goes to planes[c] + x0, lines planeStride apart. Returns 1 or -301.
int32_t jpgDecodeMCUPlanar(JPGECSBlock* segment, JPGContext* context, uint8_t* const planes[3], int64_t planeStride,
                           int32_t x0, int64_t mcuNumber);

// Dequantisation and inverse transform of one block into 64 samples (a block without AC
// coefficients takes a shortcut with the same result).
void jpgBlockSamples(const int16_t* coef, const int16_t* scaled, uint8_t* samples);

// Coefficients of one block: DC (with the predictor) and AC. Return 1 or -301.
int32_t jpgDecodingDCFirst(JPGECSBlock* segment, int16_t* block, int32_t* dcPredictor, const JPGHuffTable* table);
int32_t jpgDecodingHuff(JPGECSBlock* segment, int16_t* block, const JPGHuffTable* table, const uint8_t* zeroPosition);

// The next 32 stream bits at the cursor.
uint32_t jpgFetchBits(const uint8_t* data, int32_t bytePosition, int32_t bitPosition);

uint32_t jpgGetWord16BE(const uint8_t* data, int64_t* position);
uint32_t jpgGetWord16LE(const uint8_t* data, int64_t* position);
uint32_t jpgGetWord32BE(const uint8_t* data, int64_t* position);
uint32_t jpgGetWord32LE(const uint8_t* data, int64_t* position);
