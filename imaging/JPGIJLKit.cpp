/*
 * Wraps libjpeg as the kit's baseline JPEG codec: it encodes a pixel buffer into one JFIF stream,
 * and it opens an in-memory file for decoding and hands out its scanlines in batches. Each libjpeg
 * call runs inside a small C-style frame that sets a jump point in the shared KitError record, so
 * a library error jumps back and returns as a kit result code. Warnings are counted in that record
 * and reported to callers as the change since the last report. Decoding goes Open, then Lines as
 * often as needed, then Close, and the lines come from an IjlSegmentDecoder instead of libjpeg
 * when Open gets one. A process-wide fault hook can make Encode, DecodeOpen or DecodeLines return
 * a chosen code before doing any work.
 */
#include "JPGIJLKit.h"

#include <atomic>
#include <cstring>

#include "JPGCommon.h"
#include "JPGIJLKitError.h"
#include "JPGIJLKitSegments.h"
// After the kit's error header, which brings <jpeglib.h>.
#include <jerror.h>

namespace {

// The release store in ijlKitSetFaultHook pairs with the acquire load below, so a hook set on one
// thread is seen by calls on others.
std::atomic<IjlKitFaultHook> gFaultHook{nullptr};

// Gives 0 when no hook is set; a nonzero result is returned by the public entry in place of its
// work.
int32_t injectedFault(IjlKitCall call) {
    IjlKitFaultHook hook = gFaultHook.load(std::memory_order_acquire);
    return hook ? hook(call) : 0;
}

// Unlisted library codes become kIjlOther; for example a stream without a start marker raises
// JERR_NO_SOI, which gives kIjlNotJpeg.
int32_t kitResultOf(int msgCode) {
    switch (msgCode) {
    case JERR_NO_SOI: return kIjlNotJpeg;
    case JERR_BAD_HUFF_TABLE:
    case JERR_NO_HUFF_TABLE:
    case JERR_DHT_INDEX:
    case JERR_HUFF_CLEN_OVERFLOW:
    case JERR_HUFF_MISSING_CODE: return kIjlBadHuffman;
    case JERR_DQT_INDEX:
    case JERR_NO_QUANT_TABLE:
    case JERR_MISMATCHED_QUANT_TABLE: return kIjlBadQuant;
    case JERR_OUT_OF_MEMORY: return kIjlMemory;
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF: return kIjlEof;
    case JERR_BAD_COMPONENT_ID:
    case JERR_COMPONENT_COUNT: return kIjlBadComponent;
    case JERR_BAD_SAMPLING: return kIjlBadSampling;
    case JERR_SOF_UNSUPPORTED:
    case JERR_ARITH_NOTIMPL:
    case JERR_NOT_COMPILED: return kIjlUnsupportedFrame;
    case JERR_NO_IMAGE:
    case JERR_EMPTY_IMAGE:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW: return kIjlNoImage;
    case JERR_BAD_LENGTH:
    case JERR_BAD_PRECISION:
    case JERR_SOS_NO_SOF:
    case JERR_SOF_DUPLICATE:
    case JERR_SOF_NO_SOS:
    case JERR_EOI_EXPECTED:
    case JERR_UNKNOWN_MARKER:
    case JERR_BAD_PROGRESSION:
    case JERR_BAD_MCU_SIZE: return kIjlBadProperties;
    default: return kIjlOther;
    }
}

// Stands in for libjpeg's error_exit and must not return. A code already recorded is kept, and the
// library's code is mapped only when none is set. It then jumps to the setjmp of whichever frame
// made the failing call.
void onErrorExit(j_common_ptr cinfo) {
    KitError* err = reinterpret_cast<KitError*>(cinfo->err);
    if (err->code == kIjlOk) err->code = kitResultOf(err->pub.msg_code);
    longjmp(err->jump, 1);
}

// Raised by our own managers with a chosen kit result.
[[noreturn]] void raise(j_common_ptr cinfo, int32_t code) {
    KitError* err = reinterpret_cast<KitError*>(cinfo->err);
    // Overwrites any code already recorded, unlike onErrorExit.
    err->code = code;
    longjmp(err->jump, 1);
}

// Levels below 0 are warnings, and higher levels are dropped. Premature end of data goes to
// endOfData, other warnings go to the count callers see, and num_warnings is still kept as libjpeg
// would keep it.
void onMessage(j_common_ptr cinfo, int level) {
    if (level < 0) {
        KitError* err = reinterpret_cast<KitError*>(cinfo->err);
        if (err->pub.msg_code == JWRN_JPEG_EOF) ++err->endOfData;
        else ++err->warnings;
        ++cinfo->err->num_warnings;
    }
}

// A frame of its own, so an error while reading to the end marker lands here rather than at a jump
// point left by an earlier frame.
int32_t finishFrame(jpeg_decompress_struct* d, KitError* err) {
    if (setjmp(err->jump)) return err->code;
    jpeg_finish_decompress(d);
    return kIjlOk;
}

// Drops message text, so nothing is written to stderr.
void onOutput(j_common_ptr) {}

}  // namespace

// Must run before the record is attached to a libjpeg struct and before its create call, since it
// zeroes the code and the counters.
void ijlKitInitError(KitError* err) {
    memset(err, 0, sizeof(*err));
    jpeg_std_error(&err->pub);
    err->pub.error_exit = onErrorExit;
    err->pub.emit_message = onMessage;
    err->pub.output_message = onOutput;
}

// A fault after the last line does not fail the decode: it counts as one warning, and the code is
// cleared so onErrorExit maps later errors again.
void ijlKitFinish(jpeg_decompress_struct* d, KitError* err) {
    if (finishFrame(d, err) != kIjlOk) {
        ++err->warnings;
        err->code = kIjlOk;
    }
}

namespace {

// Destination: the job's buffer, fixed or growing on the library allocator.
constexpr uint64_t kGrowStep = 4u << 20;

// pub comes first so libjpeg's dest pointer can be cast back to the whole record.
struct KitDest {
    jpeg_destination_mgr pub;
    IjlEncodeJob* job;
};

void destInit(j_compress_ptr c) {
    KitDest* d = reinterpret_cast<KitDest*>(c->dest);
    d->pub.next_output_byte = d->job->out;
    d->pub.free_in_buffer = static_cast<size_t>(d->job->outCapacity);
}

// Called by libjpeg only when free_in_buffer reaches zero. A fixed buffer fails with
// kIjlBufferTooSmall. A growing one gains 4 MiB each time: a full 1 MiB buffer becomes 5 MiB, its
// 1 MiB is copied, and writing resumes at offset 1 MiB with 4 MiB free. The old buffer is released
// with qxFree.
boolean destEmpty(j_compress_ptr c) {
    KitDest* d = reinterpret_cast<KitDest*>(c->dest);
    IjlEncodeJob* job = d->job;
    if (!job->grow) raise(reinterpret_cast<j_common_ptr>(c), kIjlBufferTooSmall);
    uint64_t used = job->outCapacity;  // called only when the buffer is full
    uint64_t capacity = used + kGrowStep;
    uint8_t* bigger = static_cast<uint8_t*>(job->allocate(static_cast<size_t>(capacity)));
    if (!bigger) raise(reinterpret_cast<j_common_ptr>(c), kIjlMemory);
    memcpy(bigger, job->out, static_cast<size_t>(used));
    qxFree(job->out);
    job->out = bigger;
    job->outCapacity = capacity;
    d->pub.next_output_byte = bigger + used;
    d->pub.free_in_buffer = static_cast<size_t>(kGrowStep);
    return TRUE;
}

// Runs from jpeg_finish_compress; outSize is the part written, capacity less what is still free.
void destTerm(j_compress_ptr c) {
    KitDest* d = reinterpret_cast<KitDest*>(c->dest);
    d->job->outSize = d->job->outCapacity - d->pub.free_in_buffer;
}

// Uses libjpeg-turbo's extended colour spaces so padded and reordered pixels need no conversion;
// an unknown layout gives 0 components and JCS_UNKNOWN.
J_COLOR_SPACE colourSpaceOf(IjlPixels layout, int* components) {
    switch (layout) {
    case IjlPixels::Grey: *components = 1; return JCS_GRAYSCALE;
    case IjlPixels::Rgb: *components = 3; return JCS_EXT_RGB;
    case IjlPixels::Bgr: *components = 3; return JCS_EXT_BGR;
    case IjlPixels::Rgbx: *components = 4; return JCS_EXT_RGBX;
    case IjlPixels::Bgrx: *components = 4; return JCS_EXT_BGRX;
    case IjlPixels::Xrgb: *components = 4; return JCS_EXT_XRGB;
    }
    *components = 0;
    return JCS_UNKNOWN;
}

// The C-style frame of one encode: nothing with a destructor lives here, so the longjmp from
// libjpeg's error handler skips nothing that must run.
int32_t encodeFrame(IjlEncodeJob* job, jpeg_compress_struct* c, KitError* err, KitDest* dest) {
    // Any library error below comes back here as err->code, and the caller destroys c on either
    // path.
    if (setjmp(err->jump)) return err->code;
    jpeg_create_compress(c);
    dest->pub.init_destination = destInit;
    dest->pub.empty_output_buffer = destEmpty;
    dest->pub.term_destination = destTerm;
    dest->job = job;
    c->dest = &dest->pub;
    int components = 0;
    c->in_color_space = colourSpaceOf(job->layout, &components);
    c->input_components = components;
    c->image_width = static_cast<JDIMENSION>(job->width);
    c->image_height = static_cast<JDIMENSION>(job->height);
    jpeg_set_defaults(c);
    // Baseline tables scaled from the standard ones: the kit's quality scale.
    jpeg_set_quality(c, job->quality, TRUE);
    // Only the luma factors are set, so subsampling 1 gives 2x2 (4:2:0), 2 gives 2x1 (4:2:2), and
    // any other value gives 1x1.
    if (components > 1) {
        c->comp_info[0].h_samp_factor = job->subsampling == 1 || job->subsampling == 2 ? 2 : 1;
        c->comp_info[0].v_samp_factor = job->subsampling == 1 ? 2 : 1;
    }
    c->write_JFIF_header = TRUE;
    c->JFIF_major_version = 1;
    c->JFIF_minor_version = 1;
    // Density is written in dots per inch.
    c->density_unit = 1;
    c->X_density = static_cast<UINT16>(job->xDensity);
    c->Y_density = static_cast<UINT16>(job->yDensity);
    // Fixed scaled tables and no restart markers.
    c->optimize_coding = FALSE;
    c->restart_interval = 0;
    jpeg_start_compress(c, TRUE);
    // Up to 32 rows per write, each found from bytesPerLine, so rows may be padded: a height of 70
    // is written as 32, 32 and 6.
    JSAMPROW rows[32];
    while (c->next_scanline < c->image_height) {
        JDIMENSION n = c->image_height - c->next_scanline;
        if (n > 32) n = 32;
        for (JDIMENSION k = 0; k < n; ++k)
            rows[k] = const_cast<JSAMPROW>(job->pixels +
                                           static_cast<int64_t>(c->next_scanline + k) * job->bytesPerLine);
        jpeg_write_scanlines(c, rows, n);
    }
    jpeg_finish_compress(c);
    return kIjlOk;
}

}  // namespace

void ijlKitSetFaultHook(IjlKitFaultHook hook) { gFaultHook.store(hook, std::memory_order_release); }

int32_t ijlKitEncode(IjlEncodeJob* job) {
    if (int32_t fault = injectedFault(IjlKitCall::Encode)) return fault;
    // All checks run before any libjpeg state exists; a growing job needs an allocator.
    if (!job || !job->pixels || !job->out || job->width < 1 || job->height < 1 || job->quality < 1 ||
        job->quality > 100 || (job->grow && !job->allocate))
        return kIjlBadProperties;
    // Stays 0 until destTerm sets it, and is cleared again on failure so a partial stream is never
    // reported.
    job->outSize = 0;
    jpeg_compress_struct c;
    KitError err;
    KitDest dest;
    memset(&c, 0, sizeof(c));
    memset(&dest, 0, sizeof(dest));
    ijlKitInitError(&err);
    c.err = &err.pub;
    int32_t result = encodeFrame(job, &c, &err, &dest);
    // Runs on success and failure alike, once the frame that may have jumped has returned.
    jpeg_destroy_compress(&c);
    if (result != kIjlOk) job->outSize = 0;
    return result;
}

// Allocated with qxAlloc and zeroed, with no constructor, so segments starts null and finished
// false.
struct IjlDecoder {
    jpeg_decompress_struct d;
    KitError err;
    IjlSegmentDecoder* segments;  // a file decoded in segments on worker threads, else nullptr
    int32_t reported;             // warnings already handed to a caller (the header's too)
    bool finished;                // read on to its end marker after the last line
};

namespace {

// The code of the file's frame marker (SOFn), found by the segments' lengths from SOI; 0 when
// the walk meets anything else first (libjpeg passes over stray bytes with a warning).
int frameMarker(const uint8_t* data, size_t size) {
    // The walk starts after the two-byte start marker and stops at the first byte that is not
    // 0xFF.
    size_t p = 2;
    while (p + 4 <= size && data[p] == 0xFF) {
        while (p + 4 <= size && data[p + 1] == 0xFF) ++p;  // fill bytes
        if (p + 4 > size) break;
        const uint8_t m = data[p + 1];
        // SOF0 to SOF15, leaving out DHT (C4), JPG (C8) and DAC (CC).
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return m;
        if (m == 0xDA) break;
        // The length counts its own two bytes: an APP0 at 2 with length 16 puts the next marker at
        // 20.
        p += 2 + ((size_t(data[p + 2]) << 8) | data[p + 3]);
    }
    return 0;
}

int32_t openFrame(IjlDecoder* dec, const uint8_t* data, size_t size, IjlImageInfo* info) {
    if (setjmp(dec->err.jump)) return dec->err.code;
    jpeg_create_decompress(&dec->d);
    jpeg_mem_src(&dec->d, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&dec->d, TRUE) != JPEG_HEADER_OK) return kIjlNoImage;
    jpeg_decompress_struct& d = dec->d;
    info->width = static_cast<int32_t>(d.image_width);
    info->height = static_cast<int32_t>(d.image_height);
    info->channels = d.num_components;
    if (d.saw_JFIF_marker) {
        info->densityUnit = d.density_unit;
        info->xDensity = d.X_density;
        info->yDensity = d.Y_density;
    } else {
        // -1 marks a file without a JFIF marker.
        info->densityUnit = -1;
        info->xDensity = info->yDensity = 0;
    }
    int h = d.comp_info[0].h_samp_factor, v = d.comp_info[0].v_samp_factor;
    // Uses the encoder's numbering: 2x2 gives 1, 2x1 gives 2, anything else 0.
    info->subsampling = (h == 2 && v == 2) ? 1 : (h == 2 && v == 1) ? 2 : 0;
    // Info is filled, decoding is not started, and the result is still kIjlOk.
    if (d.num_components != 1 && d.num_components != 3) return kIjlOk;  // the caller refuses it
    // The kit is a baseline codec: one Huffman-coded sequential scan of all components, with
    // sampling factors up to 2 (the subsampling it reports and repairs), as the own decoder.
    const int frame = frameMarker(data, size);  // 0: not found by the walk, libjpeg's reading stands
    // Only SOF0 baseline passes, so extended sequential (C1) is refused even though libjpeg reads
    // it.
    if ((frame != 0 && frame != 0xC0) || d.progressive_mode || d.arith_code ||
        d.comps_in_scan != d.num_components)
        return kIjlUnsupportedFrame;
    for (int k = 0; k < d.num_components; ++k)
        if (d.comp_info[k].h_samp_factor > 2 || d.comp_info[k].v_samp_factor > 2) return kIjlBadSampling;
    d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Chroma by plain replication, as the own decoder does: both codecs give the same pixels
    // within its tolerance, whichever of them runs.
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    return kIjlOk;
}

// Reads in batches of 16 rows. It returns kIjlEof if the image ends first, so asking for 40 lines
// when 30 remain fills 30 rows and then gives kIjlEof.
int32_t linesFrame(IjlDecoder* dec, uint8_t* dst, int64_t bytesPerLine, int32_t lines) {
    if (setjmp(dec->err.jump)) return dec->err.code;
    jpeg_decompress_struct& d = dec->d;
    JSAMPROW rows[16];
    int32_t done = 0;
    while (done < lines && d.output_scanline < d.output_height) {
        int32_t n = lines - done;
        if (n > 16) n = 16;
        for (int32_t k = 0; k < n; ++k) rows[k] = dst + static_cast<int64_t>(done + k) * bytesPerLine;
        JDIMENSION got = jpeg_read_scanlines(&d, rows, static_cast<JDIMENSION>(n));
        if (got == 0) return kIjlEof;
        done += static_cast<int32_t>(got);
    }
    return done == lines ? kIjlOk : kIjlEof;
}

}  // namespace

// On any failure *decoder stays null and the half-built decoder is closed; info keeps whatever
// openFrame filled before the failure.
int32_t ijlKitDecodeOpen(const uint8_t* data, size_t size, IjlDecoder** decoder, IjlImageInfo* info) {
    if (!decoder || !info) return kIjlBadProperties;
    *decoder = nullptr;
    memset(info, 0, sizeof(*info));
    if (int32_t fault = injectedFault(IjlKitCall::DecodeOpen)) return fault;
    if (!data || size == 0) return kIjlEof;
    IjlDecoder* dec = static_cast<IjlDecoder*>(qxAlloc(sizeof(IjlDecoder)));
    if (!dec) return kIjlMemory;
    memset(dec, 0, sizeof(*dec));
    ijlKitInitError(&dec->err);
    dec->d.err = &dec->err.pub;
    int32_t result = openFrame(dec, data, size, info);
    if (result != kIjlOk) {
        ijlKitDecodeClose(dec);
        return result;
    }
    // Chosen after libjpeg has read the header and started; when it returns null, lines come from
    // libjpeg.
    dec->segments = IjlSegmentDecoder::Open(data, size, dec->d);
    *decoder = dec;
    return kIjlOk;
}

int32_t ijlKitDecodeLines(IjlDecoder* decoder, uint8_t* dst, int64_t bytesPerLine, int32_t lines,
                          int32_t* warnings) {
    if (int32_t fault = injectedFault(IjlKitCall::DecodeLines)) return fault;
    if (!decoder || !dst || lines < 0) return kIjlBadProperties;
    int32_t result;
    if (decoder->segments) {
        result = decoder->segments->Lines(dst, bytesPerLine, lines, warnings);
    } else {
        result = linesFrame(decoder, dst, bytesPerLine, lines);
        // The end marker is read once, after the last line. Faults there only add a warning.
        if (result == kIjlOk && !decoder->finished && decoder->d.output_scanline >= decoder->d.output_height) {
            decoder->finished = true;
            ijlKitFinish(&decoder->d, &decoder->err);
        }
    }
    // The header's warnings (read at the opening) come with the first lines.
    if (warnings) *warnings += decoder->err.warnings - decoder->reported;
    decoder->reported = decoder->err.warnings;
    return result;
}

void ijlKitDecodeClose(IjlDecoder* decoder) {
    if (!decoder) return;
    // The segment decoder goes first, then libjpeg's state, then the block itself.
    delete decoder->segments;
    jpeg_destroy_decompress(&decoder->d);
    qxFree(decoder);
}

bool ijlKitDecodeInSegments(const IjlDecoder* decoder) { return decoder && decoder->segments; }
