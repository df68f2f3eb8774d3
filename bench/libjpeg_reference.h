// The libjpeg-turbo reference of the JPEG road benchmark: a colour page encoded with chosen
// luminance sampling and quantisers or quality, and decoded to RGB, both in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
// After <cstdio>: the header uses FILE and size_t.
#include <jpeglib.h>

#include <vector>

namespace benchref {

struct RgbPage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // packed RGB lines
};

struct LibjpegEncoding {
    int quality = 75;
    int hSamp = 1, vSamp = 1;                      // luminance factors (chroma 1x1)
    const uint8_t* quant[2] = {nullptr, nullptr};  // own quantisers (natural order) instead of the quality
    int components = 3;                            // 1 gray, 3 RGB
    bool fastDct = false;                          // the integer fast transform instead of the accurate one
    int densityDpi = 0;                            // JFIF density in dots per inch (0: the library's default)
    int restartInRows = 0;                         // a restart marker every so many MCU rows (0: none)
};

// Packed lines of width x components bytes.
inline std::vector<uint8_t> LibjpegEncode(const uint8_t* pixels, int width, int height, const LibjpegEncoding& e) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = e.components;
    c.in_color_space = e.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, e.quality, TRUE);
    for (int t = 0; t < 2; ++t)
        if (e.quant[t]) {
            unsigned int table[64];
            for (int k = 0; k < 64; ++k) table[k] = e.quant[t][k];
            jpeg_add_quant_table(&c, t, table, 100, TRUE);
        }
    if (e.fastDct) c.dct_method = JDCT_IFAST;
    if (e.components == 3) {
        c.comp_info[0].h_samp_factor = e.hSamp;
        c.comp_info[0].v_samp_factor = e.vSamp;
    }
    if (e.restartInRows > 0) c.restart_in_rows = e.restartInRows;
    if (e.densityDpi > 0) {
        c.density_unit = 1;
        c.X_density = c.Y_density = static_cast<UINT16>(e.densityDpi);
    }
    jpeg_start_compress(&c, TRUE);
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(e.components);
    JSAMPROW rows[16];
    while (c.next_scanline < c.image_height) {
        JDIMENSION n = 0;
        for (; n < 16 && c.next_scanline + n < c.image_height; ++n)
            rows[n] = const_cast<JSAMPROW>(pixels + (c.next_scanline + n) * stride);
        jpeg_write_scanlines(&c, rows, n);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> file(out, out + outSize);
    free(out);
    return file;
}

inline std::vector<uint8_t> LibjpegEncode(const RgbPage& page, const LibjpegEncoding& e) {
    return LibjpegEncode(page.pixels.data(), page.width, page.height, e);
}

inline RgbPage LibjpegDecode(const std::vector<uint8_t>& file) {
    RgbPage page;
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    page.width = static_cast<int>(c.output_width);
    page.height = static_cast<int>(c.output_height);
    const size_t stride = static_cast<size_t>(page.width) * 3;
    page.pixels.resize(stride * page.height);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = page.pixels.data() + c.output_scanline * stride;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return page;
}

}  // namespace benchref
