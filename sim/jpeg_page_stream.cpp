/*
 * Encodes page images to JPEG with libjpeg, stripe by stripe, and finds segments in the resulting
 * JFIF bytes. EncodeJpegPage plans stripes, encodes each with EncodeJpegStripe into its own buffer
 * through a growing in-memory destination, and joins them. Encoder errors and a raised stop flag
 * become a false return through setjmp and longjmp instead of ending the process. JpegPageStream
 * reports one encode's bytes, facts and success, each read through encode_->Wait().
 */
#include "sim/jpeg_page_stream.h"

#include "sim/page_encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

namespace sim {
namespace {
// pub must stay first so that the jpeg_error_mgr pointer libjpeg holds can be cast back to the
// whole struct in ErrorExit.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Control returns to the setjmp in EncodeJpegStripe, which destroys the compressor and reports
// failure.
void ErrorExit(j_common_ptr cinfo) {
    // libjpeg's default would end the process.
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
// Drops warnings and trace messages instead of printing them.
void Silent(j_common_ptr, int) {}

// Output straight into a vector: nothing of libjpeg's own to free when an encode fails or
// stops half-way.
struct VectorDestination {
    // pub first, so that cinfo->dest can be cast back to the whole struct.
    jpeg_destination_mgr pub;
    PageBytes* bytes;
    size_t first;   // room to start with: most pages need no more
};

// Resizes the buffer to size and points libjpeg past the old end, rebuilding the pointer from
// data() because resizing may move the storage. Example: a full 64 KiB buffer grows to 128 KiB,
// with writing resuming at offset 65536 and 65536 bytes free.
void Grow(j_compress_ptr c, size_t size) {
    auto* d = reinterpret_cast<VectorDestination*>(c->dest);
    const size_t old = d->bytes->size();
    bool grown = false;
    try {
        d->bytes->resize(size);
        grown = true;
    } catch (const std::bad_alloc&) {
    }
    // The error exit jumps away: not from inside the handler, which would leave the
    // exception caught for good.
    if (!grown) c->err->error_exit(reinterpret_cast<j_common_ptr>(c));
    d->pub.next_output_byte = d->bytes->data() + old;
    d->pub.free_in_buffer = size - old;
}
void InitDestination(j_compress_ptr c) {
    auto* d = reinterpret_cast<VectorDestination*>(c->dest);
    d->bytes->clear();
    Grow(c, d->first);
}
// libjpeg calls this only when the buffer is full, so doubling keeps every written byte and frees
// the new half; first is at least 64 KiB, so a size of 0 is never doubled.
boolean EmptyOutput(j_compress_ptr c) {
    Grow(c, 2 * reinterpret_cast<VectorDestination*>(c->dest)->bytes->size());
    return TRUE;
}
void TermDestination(j_compress_ptr c) {
    auto* d = reinterpret_cast<VectorDestination*>(c->dest);
    // Cuts off the room libjpeg never filled, leaving exactly the encoded length.
    d->bytes->resize(d->bytes->size() - d->pub.free_in_buffer);
}
}  // namespace

bool JpegEncodable(uint32_t pixels, uint32_t lines, uint32_t components) {
    // JPEG frame headers carry 16-bit dimensions, hence the 65535 limits; only gray or RGB input
    // is accepted.
    return pixels != 0 && lines != 0 && pixels <= 65535 && lines <= 65535 && (components == 1 || components == 3);
}

bool EncodeJpeg(const PageImage& image, uint32_t pixels, uint32_t lines, uint32_t components, uint8_t subFormat,
                const JpegTables& tables, std::vector<uint8_t>* out, const std::atomic<bool>* stop) {
    PageBytes bytes;
    if (!EncodeJpegPage(image, pixels, lines, components, subFormat, tables, &bytes, stop)) return false;
    // Copies the page into a plain vector; on failure out is left as it was.
    out->assign(bytes.begin(), bytes.end());
    return true;
}

JpegLineDrawer PageLineDrawer(const PageImage& image, uint32_t pixels, uint32_t components) {
    const size_t lineBytes = size_t(pixels) * components;
    // Captures image by reference, so the drawer must not outlive it; each line is rendered at 8
    // bits per component.
    return [&image, pixels, components, lineBytes](uint32_t y, uint32_t n, uint8_t* to) {
        for (uint32_t k = 0; k < n; ++k) RenderLine(image, y + k, pixels, components * 8, to + k * lineBytes);
    };
}

bool EncodeJpegPage(const PageImage& image, uint32_t pixels, uint32_t lines, uint32_t components, uint8_t subFormat,
                    const JpegTables& tables, PageBytes* out, const std::atomic<bool>* stop) {
    if (!JpegEncodable(pixels, lines, components)) return false;
    const JpegLineDrawer draw = PageLineDrawer(image, pixels, components);
    const JpegStripePlan plan = PlanJpegStripes(pixels, lines, components, subFormat);
    // Stripes are encoded one after another, and the first failure or stop abandons the whole
    // page.
    std::vector<PageBytes> stripes(plan.count);
    for (uint32_t i = 0; i < plan.count; ++i)
        if (!EncodeJpegStripe(draw, plan, i, pixels, lines, components, subFormat, tables, &stripes[i], stop))
            return false;
    return JoinJpegStripes(&stripes, lines, out);
}

bool EncodeJpegStripe(const JpegLineDrawer& draw, const JpegStripePlan& plan, uint32_t i, uint32_t pixels,
                      uint32_t lines, uint32_t components, uint8_t subFormat, const JpegTables& tables, PageBytes* out,
                      const std::atomic<bool>* stop) {
    if (!JpegEncodable(pixels, lines, components) || i >= plan.count) return false;
    uint32_t first = 0, count = 0;
    // The encoder sees a count-line image whose line k is page line first + k.
    plan.Range(i, lines, &first, &count);
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = Silent;
    PageBytes bytes;
    VectorDestination dest;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutput;
    dest.pub.term_destination = TermDestination;
    dest.bytes = &bytes;
    // The image's own size: a JPEG page rarely needs more, and what it leaves unwritten of
    // the mapped room costs nothing.
    const size_t lineBytes = size_t(pixels) * components;
    // Example: 2550 RGB pixels over 100 lines start with 765,000 bytes, while a small stripe still
    // starts with 64 KiB.
    dest.first = std::max<size_t>(64 * 1024, lineBytes * count);
    // Lines go to the encoder in groups of an MCU row's height at most.
    constexpr uint32_t kGroup = 16;
    std::vector<uint8_t> group(lineBytes * kGroup);
    // A libjpeg error jumps back here; the compressor is destroyed and the stripe fails with out
    // unchanged.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.image_width = pixels;
    cinfo.image_height = count;
    cinfo.input_components = int(components);
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.optimize_coding = FALSE;
    // With several stripes, a restart marker follows every MCU row.
    if (plan.count > 1) cinfo.restart_in_rows = 1;
    if (tables.present) {
        unsigned int q[64];
        // A zero entry becomes 1 because the quantiser divides by it; scale 100 keeps the given
        // values and TRUE limits them to baseline's 8 bits.
        for (int k = 0; k < 64; ++k) q[k] = tables.luma[k] ? tables.luma[k] : 1;
        jpeg_add_quant_table(&cinfo, 0, q, 100, TRUE);
        for (int k = 0; k < 64; ++k) q[k] = tables.chroma[k] ? tables.chroma[k] : 1;
        jpeg_add_quant_table(&cinfo, 1, q, 100, TRUE);
    } else {
        jpeg_set_quality(&cinfo, 85, TRUE);
    }
    if (components == 3) {
        // subFormat 1 samples luma 2x2 against chroma (4:2:0), 2 samples it 2x1 (4:2:2), and any
        // other value keeps all components at 1x1.
        const int h = subFormat == 1 || subFormat == 2 ? 2 : 1;
        const int v = subFormat == 1 ? 2 : 1;
        cinfo.comp_info[0].h_samp_factor = h;
        cinfo.comp_info[0].v_samp_factor = v;
        for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[kGroup];
    for (uint32_t k = 0; k < kGroup; ++k) rows[k] = group.data() + k * lineBytes;
    while (cinfo.next_scanline < cinfo.image_height) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            jpeg_destroy_compress(&cinfo);
            return false;
        }
        // A 40-line stripe goes in groups of 16, 16 and 8, with the stop flag checked before each
        // group.
        const uint32_t n = std::min(kGroup, cinfo.image_height - cinfo.next_scanline);
        draw(first + cinfo.next_scanline, n, group.data());
        jpeg_write_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Only a finished stripe reaches out, by swap.
    out->swap(bytes);
    return true;
}

size_t EntropyDataOffset(const std::vector<uint8_t>& jfif) { return EntropyDataOffset(jfif.data(), jfif.size()); }

size_t HeaderSegmentOffset(const uint8_t* j, size_t size, uint8_t marker) {
    // Walks segments from just past the two-byte start marker; each length counts its own two
    // bytes but not the marker, so an APP0 at 2 with length 16 leads to the next segment at 20.
    // Zero means absent, truncated or malformed, and can never be a hit because no segment starts
    // before 2.
    size_t p = 2;
    while (p + 4 <= size) {
        if (j[p] != 0xFF) return 0;
        const size_t len = size_t(j[p + 2]) << 8 | j[p + 3];
        if (p + 2 + len > size) return 0;
        if (j[p + 1] == marker) return p;
        if (j[p + 1] == 0xDA) return 0;  // the header ends at the scan header
        p += 2 + len;
    }
    return 0;
}

size_t EntropyDataOffset(const uint8_t* j, size_t size) {
    const size_t sos = HeaderSegmentOffset(j, size, 0xDA);
    // Entropy data starts right after the scan header, at its offset plus 2 plus its length; the
    // result is 0 when there is no scan header.
    return sos ? sos + 2 + (size_t(j[sos + 2]) << 8 | j[sos + 3]) : 0;
}

JpegPageStream::~JpegPageStream() { encode_->Abandon(); }

uint64_t JpegPageStream::Size() const { return encode_->Wait().bytes.size(); }
PageFacts JpegPageStream::Facts() const { return encode_->Wait().facts; }
bool JpegPageStream::Ok() const { return encode_->Wait().ok; }

uint32_t JpegPageStream::PaddableEndBytes() const {
    const PageBytes& b = encode_->Wait().bytes;
    const size_t n = b.size();
    // The two bytes counted are the FF D9 end marker, and only when at least 4 bytes exist.
    return n >= 4 && b[n - 2] == 0xFF && b[n - 1] == 0xD9 ? 2 : 0;
}

void JpegPageStream::CopyOut(uint64_t offset, uint32_t n, uint8_t* dst) {
    // offset + n must stay within Size(), since nothing bounds the copy; with n = 0 nothing is
    // touched.
    if (n) std::memcpy(dst, encode_->Wait().bytes.data() + offset, n);
}
}  // namespace sim
