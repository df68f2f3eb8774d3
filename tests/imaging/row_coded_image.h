// An image whose rows are coded by their number, and the check that a JFIF holds its rows in place.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jpeg_helpers.h"

namespace qxtest {

// Row r holds a value that changes from row to row, so any shift of rows shows.
inline Image rowCoded(int w, int h, int channels) {
    Image img{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
    for (int y = 0; y < h; ++y)
        memset(&img.pixels[static_cast<size_t>(y) * w * channels], (y * 7) % 251, static_cast<size_t>(w) * channels);
    return img;
}

// Every decoded row lies within the JPEG error of the row that went in at that place, img's rows
// from firstRow on; wantRows >= 0 is the height the file must have.
inline void expectRows(const std::vector<uint8_t>& file, const Image& img, int firstRow = 0, int wantRows = -1) {
    Decoded d = libjpegDecode(file, false);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.img.width, img.width);
    if (wantRows >= 0) {
        ASSERT_EQ(d.img.height, wantRows);
    }
    ASSERT_LE(firstRow + d.img.height, img.height);
    const size_t line = static_cast<size_t>(img.width) * img.channels;
    for (int y = 0; y < d.img.height; ++y) {
        const std::vector<uint8_t> got(d.img.pixels.begin() + y * line, d.img.pixels.begin() + (y + 1) * line);
        const std::vector<uint8_t> want(img.pixels.begin() + (firstRow + y) * line,
                                        img.pixels.begin() + (firstRow + y + 1) * line);
        ASSERT_LE(maxDiff(got, want), 12) << "row " << firstRow + y;
    }
}

}  // namespace qxtest
