// Byte positions of R, G, B (and X) in a pixel, refusing layouts that would reach outside it.
#pragma once
#include <cstdint>

// As jpgGetRGBChannelSequence, but a 3-byte pixel with sequence 5 (X,R,G,B) is refused: its
// positions 1..3 reach one byte past the pixel. Returns 1, or -2.
int32_t jpgChannelPositions(int32_t bytesPerPixel, int32_t channelSeq, int32_t positions[4]);
