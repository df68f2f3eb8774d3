// Test helpers: libjpeg-turbo as the outside judge, and the own codec driven over image ids.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
// After <cstdio>: the header uses FILE and size_t.
#include <jpeglib.h>
#include <setjmp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "imaging/JPGJpegLib.h"

namespace qxtest {

// An image as packed lines: width * channels bytes per line, no padding, lines top to bottom.
struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;  // packed lines
};

// Smooth shapes with edges and some noise: content a scanner page might hold.
inline Image makeImage(int w, int h, int channels, unsigned seed = 1) {
    // The seed alone fixes the noise, so equal arguments always give equal pixels.
    Image img{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // A ramp from 0 at the left edge to 255 at the right. max(1, w - 1) keeps a
                // one-pixel-wide image from dividing by zero.
                int v = (x * 255) / std::max(1, w - 1);
                // Each channel scales the ramp by c + 1 and adds its own vertical slope, 6 per
                // line for even channels and 3 for odd ones, wrapped into 0..255.
                v = (v * (c + 1) + y * 3 * (2 - c % 2)) % 256;
                if (((x / 13) + (y / 11)) % 5 == 0) v = 255 - v;      // blocks of contrast
                if ((x + y) % 37 == 0) v = 20;                         // thin dark strokes
                // Noise of up to 6 either way; the sum is clamped back into 0..255 when stored.
                v += noise(rng);
                img.pixels[(static_cast<size_t>(y) * w + x) * channels + c] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
            }
    return img;
}

// pub comes first, so the jpeg_error_mgr pointer libjpeg keeps in cinfo->err can be cast back to
// the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int warnings = 0;
};
// Replaces libjpeg's exit on fatal errors with a jump back to the setjmp in the calling helper.
inline void onError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
// libjpeg passes negative levels for warnings. Those are counted, and no message of any level is
// printed.
inline void onMessage(j_common_ptr cinfo, int level) {
    if (level < 0) ++reinterpret_cast<ErrorManager*>(cinfo->err)->warnings;
}

struct LibjpegOptions {
    int quality = 75;
    int hSamp = 1, vSamp = 1;   // luminance factors (chroma 1x1)
    // 0 writes no restart markers.
    int restartInterval = 0;
    bool icc = false, xmp = false;
    const uint8_t* quant[2] = {nullptr, nullptr};  // own quantisers (natural order) instead of the quality
    bool fastDct = false;                           // the AAN integer transform, as the own encoder uses
    bool optimize = false, progressive = false, arithmetic = false, comment = false;
    bool scanPerComponent = false;                  // sequential, one scan for each component
    int density = 0;                                // dots per inch in APP0 when not 0
};

// On any libjpeg error the setjmp branch destroys the compressor, frees the output and returns an
// empty vector.
inline std::vector<uint8_t> libjpegEncode(const Image& img, const LibjpegOptions& o) {
    jpeg_compress_struct c;
    ErrorManager err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    // jpeg_mem_dest allocates out itself and grows it as needed; it is released with free.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(out);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    c.input_components = img.channels;
    c.in_color_space = img.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Defaults come first, then quality, so own tables added next replace the quality tables for
    // their slot.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, o.quality, TRUE);
    for (int t = 0; t < 2; ++t)
        if (o.quant[t]) {
            unsigned int table[64];
            for (int k = 0; k < 64; ++k) table[k] = o.quant[t][k];
            // Scale 100 keeps the given values; force_baseline TRUE limits them to 1..255.
            jpeg_add_quant_table(&c, t, table, 100, TRUE);
        }
    // Only colour images get explicit factors; chroma stays at 1x1 whatever the luminance factors
    // are.
    if (img.channels == 3) {
        c.comp_info[0].h_samp_factor = o.hSamp;
        c.comp_info[0].v_samp_factor = o.vSamp;
        c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
        c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
    }
    c.restart_interval = static_cast<unsigned>(o.restartInterval);
    if (o.fastDct) c.dct_method = JDCT_IFAST;
    c.optimize_coding = o.optimize ? TRUE : FALSE;
    if (o.progressive) jpeg_simple_progression(&c);
    // c.scan_info points into scans, which lives to the end of the function. Because it is set
    // after jpeg_simple_progression, scanPerComponent replaces a progressive script.
    jpeg_scan_info scans[3];
    if (o.scanPerComponent) {
        for (int k = 0; k < img.channels; ++k) {
            scans[k].comps_in_scan = 1;
            scans[k].component_index[0] = k;
            scans[k].Ss = 0;
            scans[k].Se = 63;
            scans[k].Ah = scans[k].Al = 0;
        }
        c.scan_info = scans;
        c.num_scans = img.channels;
    }
    c.arith_code = o.arithmetic ? TRUE : FALSE;
    if (o.density) {
        c.density_unit = 1;
        c.X_density = c.Y_density = static_cast<UINT16>(o.density);
    }
    jpeg_start_compress(&c, TRUE);
    // Markers can only be written between jpeg_start_compress and the first scanline, which is why
    // they come here.
    if (o.comment) jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>("scanned page"), 12);
    if (o.icc) {
        std::vector<uint8_t> icc(300, 0);
        const char tag[] = "ICC_PROFILE";
        // sizeof tag copies the terminating NUL too, 12 bytes. Bytes 12 and 13 are the chunk's
        // sequence number and chunk count, both 1.
        memcpy(icc.data(), tag, sizeof tag);
        icc[12] = 1;
        icc[13] = 1;
        // Bytes that look like markers must not be taken for the image's own.
        const uint8_t fake[] = {0xFF, 0xDA, 0x00, 0x08, 0xFF, 0xC4, 0xFF, 0xC2, 0xFF, 0xD9};
        // The marker-like bytes sit at offset 40 inside the APP2 payload.
        memcpy(icc.data() + 40, fake, sizeof fake);
        jpeg_write_marker(&c, JPEG_APP0 + 2, icc.data(), static_cast<unsigned>(icc.size()));
    }
    if (o.xmp) {
        // The XMP namespace identifier and its NUL come first, then a packet holding the byte pair
        // 0xFF 0xC0, the SOF0 marker.
        std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta>\xFF\xC0 fake</x:xmpmeta>";
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(xmp.data()), static_cast<unsigned>(xmp.size()));
    }
    const int stride = img.width * img.channels;
    while (c.next_scanline < c.image_height) {
        // The const_cast is only for libjpeg's row type; the row is read, not written.
        JSAMPROW row = const_cast<JSAMPROW>(img.pixels.data() + static_cast<size_t>(c.next_scanline) * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The bytes are copied out before libjpeg's buffer is freed.
    std::vector<uint8_t> file(out, out + outSize);
    free(out);
    return file;
}

struct Decoded {
    bool ok = false;
    int warnings = 0;
    Image img;
};

// libjpeg-turbo decode; fast integer IDCT and replicating upsampling when `fast`, the
// accurate IDCT with replicating upsampling (as the kit decodes) when `replicate`.
inline Decoded libjpegDecode(const std::vector<uint8_t>& file, bool fast, bool rgb = true, bool replicate = false) {
    // On error ok stays false and the image stays empty.
    Decoded d;
    jpeg_decompress_struct c;
    ErrorManager err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return d;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    if (fast) c.dct_method = JDCT_IFAST;
    // With fancy upsampling off, chroma is replicated instead of interpolated.
    if (fast || replicate) c.do_fancy_upsampling = FALSE;
    // Three-component files are asked for RGB; with rgb false they come back in libjpeg's default
    // output space.
    if (c.num_components == 3 && rgb) c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    d.img.width = static_cast<int>(c.output_width);
    d.img.height = static_cast<int>(c.output_height);
    d.img.channels = c.output_components;
    const size_t stride = static_cast<size_t>(d.img.width) * d.img.channels;
    // stride * height bytes; each read writes the line at output_scanline.
    d.img.pixels.resize(stride * d.img.height);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = d.img.pixels.data() + c.output_scanline * stride;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    // Warnings are taken before the decompressor is destroyed.
    d.warnings = err.warnings;
    jpeg_destroy_decompress(&c);
    d.ok = true;
    return d;
}

// The quantised DCT coefficients of every component as stored in the file, without any inverse
// transform.
struct Coefficients {
    bool ok = false;
    int warnings = 0;
    struct Component {
        int hSamp = 0, vSamp = 0, widthInBlocks = 0, heightInBlocks = 0;
        std::vector<int16_t> blocks;  // row-major blocks of 64 (natural order)
        std::vector<uint16_t> quant;  // natural order
    };
    std::vector<Component> comps;
    unsigned restartInterval = 0;
};

inline Coefficients libjpegCoefficients(const std::vector<uint8_t>& file) {
    Coefficients r;
    jpeg_decompress_struct c;
    ErrorManager err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return r;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    // Decodes the entropy data into one virtual block array per component, with no IDCT.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&c);
    r.restartInterval = c.restart_interval;
    for (int ci = 0; ci < c.num_components; ++ci) {
        jpeg_component_info* comp = &c.comp_info[ci];
        Coefficients::Component out;
        out.hSamp = comp->h_samp_factor;
        out.vSamp = comp->v_samp_factor;
        out.widthInBlocks = static_cast<int>(comp->width_in_blocks);
        out.heightInBlocks = static_cast<int>(comp->height_in_blocks);
        // libjpeg keeps quantval in natural order, so the copy needs no reordering.
        for (int k = 0; k < 64; ++k) out.quant.push_back(comp->quant_table->quantval[k]);
        out.blocks.resize(static_cast<size_t>(out.widthInBlocks) * out.heightInBlocks * 64);
        for (int by = 0; by < out.heightInBlocks; ++by) {
            // Reads one block row at a time, read-only (FALSE); row[0] holds that row's blocks.
            JBLOCKARRAY row = c.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&c), arrays[ci],
                                                        static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < out.widthInBlocks; ++bx)
                for (int k = 0; k < 64; ++k)
                    out.blocks[(static_cast<size_t>(by) * out.widthInBlocks + bx) * 64 + k] = row[0][bx][k];
        }
        r.comps.push_back(std::move(out));
    }
    jpeg_finish_decompress(&c);
    r.warnings = err.warnings;
    jpeg_destroy_decompress(&c);
    r.ok = true;
    return r;
}

// Mean squared error over a's length, so b must be at least as long. Identical or empty inputs
// give 99 instead of an infinite value.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return 99.0;
    // For example, an MSE of 1 gives 10 * log10(65025), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// Largest absolute byte difference over a's length; 0 for empty input.
inline int maxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// Own encoder over an image id: the whole image in strips of `stripLines` (0: at once).
inline std::vector<uint8_t> ownEncode(const Image& img, int sampling, int quality, int stripLines = 0,
                                      int channelSeq = 1, int bitsPerPixel = 0, int stride = 0) {
    // 0 bits per pixel means 8 per channel, and 0 stride means packed lines.
    if (!bitsPerPixel) bitsPerPixel = img.channels * 8;
    if (!stride) stride = img.width * img.channels;
    int32_t id = 0;
    // Any result other than 1 from the encoder, a strip or the final read ends in an empty vector.
    if (QXJPGJpegEncoder(&id, 1, sampling, quality, bitsPerPixel, channelSeq, img.width, img.height, 300, 200) != 1)
        return {};
    // Each QXJPGWriteStrip call updates size. After the last strip it gives the output length
    // handed to QXJPGReadJFIF.
    uint32_t size = 0;
    const int step = stripLines ? stripLines : img.height;
    for (int y = 0; y < img.height; y += step) {
        const int n = std::min(step, img.height - y);
        // Each strip starts y lines into the pixels, and y is passed along with it.
        if (QXJPGWriteStrip(&id, img.pixels.data() + static_cast<size_t>(y) * stride, y, n, stride, &size) != 1)
            return {};
    }
    std::vector<uint8_t> out(size);
    if (QXJPGReadJFIF(&id, out.data(), size) != 1) return {};
    return out;
}

struct OwnDecoded {
    int32_t result = 0;
    int width = 0, height = 0, bitsPerPixel = 0;
    std::vector<uint8_t> pixels;
};

// Own decoder over an image id, strip by strip; pixels packed at `bytesPerPixel`.
inline OwnDecoded ownDecode(const std::vector<uint8_t>& file, int bytesPerPixel, int channelSeq, int stripLines,
                            int64_t maxPixels = 1 << 24,
                            void (*sink)(void*, int, int64_t, int, const int16_t*) = nullptr, void* user = nullptr) {
    OwnDecoded d;
    int32_t id = 0, bpp = 0, w = 0, h = 0;
    // Reading the file into an id yields its bit depth and size; a result below 1 returns at once
    // with no pixels.
    d.result = QXJPGWriteJFIF(&id, file.data(), static_cast<uint32_t>(file.size()), 0, &bpp, &w, &h, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    if (d.result < 1) return d;
    d.width = w;
    d.height = h;
    d.bitsPerPixel = bpp;
    // Pages over maxPixels (default 1 << 24, 16777216) are dropped with -1000 after the id is
    // reset.
    if (static_cast<int64_t>(w) * h > maxPixels) {
        QXJPGResetJpeg(&id);
        d.result = -1000;
        return d;
    }
    // A sink, when given, is installed on the id's context before the first strip is decoded.
    if (sink) {
        JPGContext* c = jpgImageIdContext(id);
        c->coefficientSink = sink;
        c->coefficientSinkUser = user;
    }
    const int stride = w * bytesPerPixel;
    d.pixels.assign(static_cast<size_t>(stride) * h, 0);
    const int step = stripLines ? stripLines : h;
    // One strip buffer of step lines is reused for every strip; the last strip may fill only n of
    // them.
    std::vector<uint8_t> strip(static_cast<size_t>(stride) * step);
    for (int y = 0; y < h; y += step) {
        const int32_t rc = QXJPGJpegDecoderStrip(&id, strip.data(), bytesPerPixel * 8, channelSeq, y, step, stride);
        const int n = std::min(step, h - y);
        // The strip is copied even when rc signals failure, so partial output is kept in pixels.
        memcpy(d.pixels.data() + static_cast<size_t>(y) * stride, strip.data(), static_cast<size_t>(n) * stride);
        if (rc < 1) {
            d.result = rc;
            QXJPGResetJpeg(&id);
            return d;
        }
    }
    d.result = 1;
    // The id is reset on every return after a successful read.
    QXJPGResetJpeg(&id);
    return d;
}

}  // namespace qxtest
