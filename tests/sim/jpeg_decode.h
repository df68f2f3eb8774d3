// What libjpeg makes of a JPEG stream the scanner sent: pixels, frame, tables, restart
// interval and the warnings it gave.
#pragma once
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace simtest {
// Fields filled before a fatal libjpeg error stay in the returned value, so callers must check ok
// first.
struct Decoded {
    bool ok = false;
    long warnings = 0;
    uint32_t width = 0, height = 0, components = 0;
    uint16_t restartInterval = 0;
    std::vector<uint8_t> pixels;
    std::array<uint16_t, 64> luma{};  // natural order, as libjpeg keeps it
    int hSamp = 0, vSamp = 0;
};

inline Decoded Decode(const std::vector<uint8_t>& jfif) {
    struct Err {
        jpeg_error_mgr pub;
        jmp_buf jump;
    };
    Decoded d;
    jpeg_decompress_struct c;
    Err err;
    c.err = jpeg_std_error(&err.pub);
    // libjpeg's default error_exit ends the process; this one jumps back to the setjmp below
    // instead. The cast works because the jpeg_error_mgr is Err's first member.
    err.pub.error_exit = [](j_common_ptr ci) { longjmp(reinterpret_cast<Err*>(ci->err)->jump, 1); };
    // A negative level is a warning: it is only counted, and nothing is printed.
    err.pub.emit_message = [](j_common_ptr ci, int level) {
        if (level < 0) ++ci->err->num_warnings;
    };
    // setjmp returns nonzero only when arriving from error_exit; the decoder is destroyed, and d
    // goes back with ok still false.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return d;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jfif.data(), jfif.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    d.width = c.output_width;
    d.height = c.output_height;
    d.components = c.output_components;
    d.restartInterval = uint16_t(c.restart_interval);
    d.hSamp = c.comp_info[0].h_samp_factor;
    d.vSamp = c.comp_info[0].v_samp_factor;
    // Quant table 0 is taken as the luma table.
    for (int i = 0; i < 64; ++i) d.luma[i] = c.quant_tbl_ptrs[0]->quantval[i];
    const size_t line = size_t(d.width) * d.components;
    d.pixels.resize(line * d.height);
    // Scanlines are decoded one at a time, each straight into its own row of pixels.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = d.pixels.data() + c.output_scanline * line;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    d.warnings = err.pub.num_warnings;
    jpeg_destroy_decompress(&c);
    d.ok = true;
    return d;
}
}  // namespace simtest
