/*
 * Refuses the one channel layout that overruns a 3-byte pixel; otherwise defers to
 * jpgGetRGBChannelSequence.
 */
#include "JPGChannelOrder.h"

#include "JPGCommon.h"

int32_t jpgChannelPositions(int32_t bytesPerPixel, int32_t channelSeq, int32_t positions[4]) {
    if (bytesPerPixel == 3 && channelSeq == 5) return -2;
    return jpgGetRGBChannelSequence(bytesPerPixel, channelSeq, positions);
}
