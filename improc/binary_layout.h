// Where the 1-bit lines of the binarisation stages go in their output.
#pragma once
#include <cstddef>
#include <cstring>

#include "improc/image_process_stage.h"

namespace improc {

// With pixels per line a multiple of 8 the lines follow each other without padding and the
// output is input / 8 bytes, as planned jobs have always had it. Other widths start every
// line on a byte boundary (ceil(P / 8) bytes per line) so that lines stay lines.
struct BinaryLayout {
    size_t lines;      // whole input lines
    size_t lineBytes;  // output bytes per line
    size_t outSize;    // counted output bytes
    size_t fillFrom;   // bytes from here up to fillTo are left black (0xFF)
    size_t fillTo;
};

inline BinaryLayout BinaryLayoutFor(size_t inSize, size_t pixels) {
    BinaryLayout l{};
    l.lines = inSize / pixels;
    l.lineBytes = (pixels + 7) / 8;
    if (pixels % 8 == 0) {
        l.outSize = inSize / 8;
        l.fillFrom = l.lines * l.lineBytes;
        l.fillTo = (inSize + 7) / 8;  // a partial last byte is written, inside the margin
    } else {
        l.outSize = l.lines * l.lineBytes;
        l.fillFrom = l.fillTo = l.outSize;
    }
    return l;
}

// Makes room for the layout and blackens the bytes no line covers.
inline bool PrepareBinaryOutput(ImageProcessStage* stage, const BinaryLayout& l) {
    if (!EnsureStageOutput(stage, l.fillTo)) return false;
    if (l.fillTo > l.fillFrom) std::memset(stage->pOut + l.fillFrom, 0xFF, l.fillTo - l.fillFrom);
    return true;
}

}  // namespace improc
