#include "sim/jpeg_page_stream.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace sim {
namespace {
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
    // libjpeg's default would end the process.
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void Silent(j_common_ptr, int) {}
}  // namespace

bool EncodeJpeg(const PageImage& image, uint32_t pixels, uint32_t lines, uint32_t components, uint8_t subFormat,
                const JpegTables& tables, std::vector<uint8_t>* out) {
    if (pixels == 0 || lines == 0 || pixels > 65535 || lines > 65535 || (components != 1 && components != 3))
        return false;
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = Silent;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    std::vector<uint8_t> line(size_t(pixels) * components);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = pixels;
    cinfo.image_height = lines;
    cinfo.input_components = int(components);
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.optimize_coding = FALSE;
    if (tables.present) {
        unsigned int q[64];
        for (int i = 0; i < 64; ++i) q[i] = tables.luma[i] ? tables.luma[i] : 1;
        jpeg_add_quant_table(&cinfo, 0, q, 100, TRUE);
        for (int i = 0; i < 64; ++i) q[i] = tables.chroma[i] ? tables.chroma[i] : 1;
        jpeg_add_quant_table(&cinfo, 1, q, 100, TRUE);
    } else {
        jpeg_set_quality(&cinfo, 85, TRUE);
    }
    if (components == 3) {
        const int h = subFormat == 1 || subFormat == 2 ? 2 : 1;
        const int v = subFormat == 1 ? 2 : 1;
        cinfo.comp_info[0].h_samp_factor = h;
        cinfo.comp_info[0].v_samp_factor = v;
        for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        RenderLine(image, cinfo.next_scanline, pixels, components * 8, line.data());
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out->assign(mem, mem + memSize);
    std::free(mem);
    return true;
}

size_t EntropyDataOffset(const std::vector<uint8_t>& j) {
    size_t p = 2;
    while (p + 4 <= j.size()) {
        if (j[p] != 0xFF) return 0;
        const uint8_t marker = j[p + 1];
        const size_t len = size_t(j[p + 2]) << 8 | j[p + 3];
        if (marker == 0xDA) return p + 2 + len <= j.size() ? p + 2 + len : 0;
        p += 2 + len;
    }
    return 0;
}

JpegPageStream::JpegPageStream(std::unique_ptr<PageImage> image, const ScanWindow& w, const JpegTables& tables,
                               const JpegForm& form) {
    const uint32_t components = w.subFormat == 4 || w.bitsPerPixel == 8 ? 1 : 3;
    const uint32_t lines = PageLines(w, *image);
    ok_ = EncodeJpeg(*image, w.pixelNum, lines, components, w.subFormat, tables, &bytes_);
    if (ok_ && form.headerless) {
        const size_t cut = EntropyDataOffset(bytes_);
        bytes_.erase(bytes_.begin(), bytes_.begin() + cut);
    }
    if (ok_ && form.cutPercent) bytes_.resize(bytes_.size() - bytes_.size() * std::min(form.cutPercent, 99u) / 100);
    facts_.width = w.pixelNum;
    facts_.height = lines;
    facts_.size = uint32_t(bytes_.size());
    facts_.bytesPerLine = w.pixelNum * components;
    facts_.scanMode = w.imageType;
}

uint32_t JpegPageStream::PaddableEndBytes() const {
    const size_t n = bytes_.size();
    return n >= 4 && bytes_[n - 2] == 0xFF && bytes_[n - 1] == 0xD9 ? 2 : 0;
}

void JpegPageStream::CopyOut(uint64_t offset, uint32_t n, uint8_t* dst) {
    if (n) std::memcpy(dst, bytes_.data() + offset, n);
}
}  // namespace sim
