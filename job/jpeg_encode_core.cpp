/*
 * Turns each page's raw lines into JPEG image packets while passing every other packet through
 * unchanged. Encoder::Page reads one side's input until the release unit: image packets go to
 * Image, which hands the lines to the library's crop call, and the page's ImageInfo packet goes to
 * Info, which takes the finished JPEG, writes it out in chunks and then sends the info packet with
 * the JPEG's size and height. A failure or a cancel sets a flag that lasts the whole job, and from
 * then on image payloads are only consumed. In duplex, pages alternate between the two sides'
 * pipes. ni_ is reset from the request record built by JpegEncodeRequest at each page's first
 * image packet.
 */
#include "job/jpeg_encode_core.h"

#include <algorithm>
#include <vector>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/scan_form.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "job/rzjfif_writer.h"

namespace {

// 256 MiB: a header that claims a larger payload is treated as a broken stream, and Page returns
// false.
constexpr uint32_t kMaxPayload = 256u << 20;

// The driver's sampling codes (0 none, 1 2x1, 2 1x2, 3 2x2, as the JFIF writer counts) in the
// library's numbering (0 2x1, 1 none, 2 1x2, 3 2x2).
int LibrarySampling(int driverCode) {
    // Indexed by the driver code, for example driver 1 (2x1) gives library 0; the & 3 keeps any
    // code inside the table.
    static const int kLibrary[4] = {1, 0, 2, 3};
    return kLibrary[driverCode & 3];
}

class Encoder {
public:
    // ni_ is initialised from request_, which works only because request_ is declared first. s_
    // and lib_ are references, so the settings and the library must outlive the encoder.
    Encoder(const JpegEncodeSettings& s, const JpegEncodeLibrary& lib)
        : s_(s), lib_(lib), request_(JpegEncodeRequest(s)), ni_(request_) {
        buffer_.resize(s.bufferSize);
    }

    void Run(const JpegEncodePipes& pipes, const std::function<bool()>& cancelled) {
        int side = 0;
        for (uint32_t page = 1;; ++page) {
            Pipe* in = pipes.in[side];
            Pipe* out = pipes.out[side];
            // A side without both pipes ends the run, which matters when duplex asks for a rear
            // side that has no pipes.
            if (!in || !out) return;
            bool jobFinished = false;
            if (!Page(*in, *out, page, &jobFinished)) return;
            // Cancel is polled only between pages; the flag stays set and makes later image
            // packets be skipped.
            if (cancelled && cancelled()) cancelled_ = true;
            // The loop goes on after a duplex front (odd) page even when the job is flagged
            // finished, so the rear page is still read; otherwise it stops at the release unit
            // that ends the job.
            if (!((s_.duplex && page % 2 == 1) || !jobFinished)) return;
            uint32_t unused = 0;
            int32_t status = 0, height = 0;
            // The library is called with no input and no output between pages; its result is not
            // checked.
            lib_.crop(nullptr, nullptr, &ni_, &unused, &status, 0, &height);
            // In duplex, odd page 1 leads to side 1 for page 2, and even page 2 leads back to side
            // 0 for page 3.
            if (s_.duplex) side = page % 2 == 1 ? 1 : 0;
        }
    }

private:
    bool Page(Pipe& in, Pipe& out, uint32_t page, bool* jobFinished) {
        bool pageStarted = false;
        std::vector<uint8_t> payload;
        for (;;) {
            PacketHeader h;
            // False means a failed read or an oversized payload, and either one stops the whole
            // run.
            if (!ReadPacketHeader(in, &h) || h.dwSize > kMaxPayload) return false;
            if (IsImagePacket(h)) {
                if (!pageStarted) {
                    // The library describes its output image in InImage after each page (a
                    // packed line pitch among others): each page is read as the job's lines.
                    ni_.InImage = request_.InImage;
                    // In duplex, odd pages are scan type 1 and even pages scan type 3.
                    if (s_.duplex) ni_.InImage.ScanType = page % 2 == 1 ? 1 : 3;
                    // Called without data, so any dump left from an earlier run of this page
                    // number is deleted before this page's lines are dumped.
                    SourceDump(page, nullptr, 0);
                }
                pageStarted = true;
                if (!Image(in, out, h, page)) return false;
            } else if (h.type == ImageInfoPacket) {
                ImageInfoPayload info;
                // An info payload of the wrong size has already been skipped; it is dropped
                // without being forwarded, unless the pipe itself failed.
                if (!ReadImageInfoPayload(in, h, &info)) {
                    if (in.Status()) return false;
                    continue;
                }
                if (!Info(out, h, info)) return false;
            } else if (h.type == ReleaseUnitPacket) {
                *jobFinished = h.blJobFinished != 0;
                // The release unit is forwarded and closes the page; the page's success is whether
                // that write succeeded.
                return WritePacket(out, h, nullptr);
            } else {
                // Every other packet goes on with its payload, so the stream stays in step.
                DebugPrint(1, "JpegEncodeThread: Forward Packet (Type=%u)", h.type);
                // A single vector is reused for every forwarded payload of the page.
                payload.resize(h.dwSize);
                if (h.dwSize && !in.Read(h.dwSize, payload.data())) return false;
                if (!WritePacket(out, h, payload.data())) return false;
            }
        }
    }

    // The raw lines the page brought (trace level 3); no data: deleted.
    void SourceDump(uint32_t page, const uint8_t* data, size_t size) const {
        DumpOrDelete(s_.dumpPrefix.c_str(), data, size, "-JpegEncodeSrc%03u.raw", unsigned(page));
    }

    bool Image(Pipe& in, Pipe& out, const PacketHeader& h, uint32_t page) {
        DebugPrint(1, "JpegEncodeThread: Get Image Packet size=%u", h.dwSize);
        DebugPrint(1, "JpegEncodeThread: Effective size=%u", h.dwEffectiveSize);
        DebugPrint(1, "JpegEncodeThread: Is Last Image Packet=%d", h.blLastImagePacket);
        // After a failure or a cancel, the payload is consumed so the stream stays in step, and
        // nothing is written for it.
        if (failed_ || cancelled_) return SkipPacketPayload(in, h);
        if (h.dwSize > buffer_.size()) {
            // A scaled-up packet: the buffer grows to it, or the page is refused.
            try {
                // The larger buffer is kept for later packets and pages.
                buffer_.resize(h.dwSize);
            } catch (const std::bad_alloc&) {
                failed_ = true;
                // failed_ makes every later image packet of the job be skipped; the error packet
                // goes out with ADF status 1.
                return SkipPacketPayload(in, h) && WriteErrorPacket(out, 1, RZ_ERR_NO_MEMORY);
            }
        }
        if (!in.Read(h.dwSize, buffer_.data())) return false;
        SourceDump(page, buffer_.data(), h.dwSize);
        // Whole lines only: for example, 30000 bytes at 3000 bytes per line give 10 lines, and a
        // remainder is not counted; a bytesPerLine of 0 gives 0 lines.
        ni_.InImage.Line = s_.bytesPerLine > 0 ? int32_t(h.dwSize / uint32_t(s_.bytesPerLine)) : 0;
        DebugPrint(1, "JpegEncodeThread: encode lines = %d", ni_.InImage.Line);
        uint32_t unused = 0;
        int32_t status = 0, height = 0;
        // Input only: the library takes these lines now, and the JPEG is asked for later in Info.
        const int32_t msg = lib_.crop(buffer_.data(), nullptr, &ni_, &unused, &status, 0, &height);
        if (msg != 0) {
            // The thread stays: later packets still pass, so nothing upstream or downstream waits.
            DebugPrint(1, "JpegEncodeThread: lQuorvixRet error=%d , lQuorvixStatus = %d", msg, status);
            failed_ = true;
            // Only the first failing packet writes an error packet, because failed_ skips the
            // rest.
            return WriteErrorPacket(out, 1, RZ_ERR_OTHER);
        }
        return true;
    }

    bool Info(Pipe& out, PacketHeader h, ImageInfoPayload info) {
        uint32_t size = 0;
        // A page with no lines gets an empty image packet ahead of its info packet, and its size
        // stays 0.
        if (info.dwImageHeight == 0) {
            if (!WriteImagePacket(out, 1, nullptr, 0, 0, false)) return false;
        } else if (!failed_ && !cancelled_) {
            uint8_t* jpeg = nullptr;
            int32_t status = 0, stripHeight = 0;
            // No input and an output pointer: this call asks for the JPEG of every line given
            // since the page began.
            const int32_t msg = lib_.crop(nullptr, &jpeg, &ni_, &size, &status, 0, &stripHeight);
            // A status asking for more strips counts as a failure, because only one strip is taken
            // per page.
            if (msg != 0 || status == QX_STATUS_MORE_STRIPS) {
                DebugPrint(1, "JpegEncodeThread: lQuorvixRet error=%d , lQuorvixStatus = %d", msg, status);
                h.lStatusLong = RZ_ERR_OTHER;
                failed_ = true;
            } else if (status != 0) {
                DebugPrint(1, "JpegEncodeThread: Warning!! has quorvix status = %d", status);
            }
            DebugPrint(1, "JpegEncodeThread: encode result , lDesJpegHeight = %d", stripHeight);
            bool ok = true;
            if (!failed_) {
                // A negative strip height from the library is reported as 0 lines.
                info.dwImageHeight = uint32_t(std::max(0, stripHeight));
                // At least 1, so the loop still advances when readSize is 0; for example, 10000
                // bytes with a readSize of 4096 go out as 4096, 4096 and 1808.
                const uint32_t bound = std::max<uint32_t>(1, s_.readSize);
                for (uint32_t at = 0; at < size && ok; at += bound) {
                    const uint32_t n = std::min(bound, size - at);
                    ok = WriteImagePacket(out, 1, jpeg + at, n, n, false);
                }
            } else {
                size = 0;
            }
            // The library's buffer is released whether or not it was written out.
            if (jpeg) lib_.release(jpeg);
            if (!ok) return false;
        } else {
            // An error status already on the header is kept; otherwise RZ_ERR_OTHER marks the page
            // as not encoded.
            h.lStatusLong = h.lStatusLong ? h.lStatusLong : RZ_ERR_OTHER;
        }
        info.dwImageSize = size;
        // The header's size is reset to the payload size, because the info payload is always
        // written at its fixed 150 bytes.
        h.dwSize = kImageInfoPayloadSize;
        return WritePacket(out, h, &info);
    }

    const JpegEncodeSettings& s_;
    const JpegEncodeLibrary& lib_;
    const NiRecord request_;
    NiRecord ni_;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
    bool cancelled_ = false;
};

}  // namespace

NiRecord JpegEncodeRequest(const JpegEncodeSettings& s) {
    NiRecord ni{};
    ni.InImage.ScanType = 1;
    const int driverSampling = JfifSamplingOfScanMode(s.scanMode, 0);
    if (s.scanMode == kScanJpegGray) {
        ni.InImage.ScanMode = QX_COLOR_GRAY;
        ni.OutImage.OutMode = QX_COLOR_GRAY;
    } else {
        ni.InImage.ScanMode = QX_COLOR_RGB;
        ni.OutImage.OutMode = QX_COLOR_RGB;
    }
    ni.InImage.BitsPerPixel = uint8_t(s.bitsPerPixel);
    // Depths from 8 to 15 bits are one sample per pixel; any other depth, such as 24, counts as
    // three.
    ni.InImage.SamplePerPixel = s.bitsPerPixel >= 8 && s.bitsPerPixel <= 15 ? 1 : 3;
    ni.InImage.Pixel = s.pixelNum;
    ni.InImage.XRes = uint16_t(s.xRes);
    ni.InImage.YRes = uint16_t(s.yRes);
    ni.InImage.BytesPerLine = s.bytesPerLine;
    ni.OutImage.Gray.Compression = QX_COMPRESSION_JPEG;
    ni.OutImage.Color.Compression = QX_COMPRESSION_JPEG;
    // For example, driver code 0 (none) maps to library 1 and gives 26, while 2x2 maps to 3 and
    // gives 58.
    const uint8_t quality = uint8_t(LibrarySampling(driverSampling) * 16 + 10);
    ni.OutImage.Gray.JPEGQuality = quality;
    ni.OutImage.Color.JPEGQuality = quality;
    // The compact flag is OR'd in after the colour mode is chosen, so both are kept in OutMode.
    ni.OutImage.OutMode |= QX_OUTMODE_COMPACT;
    DebugPrint(1, "JpegEncodeThread: =====================================");
    DebugPrint(1, "JpegEncodeThread: Ni.InImage.ScanType = %d", ni.InImage.ScanType);
    DebugPrint(1, "JpegEncodeThread: Ni.InImage.ScanMode = %d", ni.InImage.ScanMode);
    DebugPrint(1, "JpegEncodeThread: Ni.InImage.BitsPerPixel = %d", ni.InImage.BitsPerPixel);
    DebugPrint(1, "JpegEncodeThread: Ni.InImage.SamplePerPixel = %d", ni.InImage.SamplePerPixel);
    DebugPrint(1, "JpegEncodeThread: Ni.InImage.Pixel = %d", ni.InImage.Pixel);
    DebugPrint(1, "JpegEncodeThread: Ni.InImage.Line = %d", ni.InImage.Line);
    DebugPrint(1, "JpegEncodeThread: Ni.InImage.XRes = %d", ni.InImage.XRes);
    DebugPrint(1, "JpegEncodeThread: Ni.InImage.YRes = %d", ni.InImage.YRes);
    DebugPrint(1, "JpegEncodeThread: Ni.InImage.BytesPerLine = %d", ni.InImage.BytesPerLine);
    DebugPrint(1, "JpegEncodeThread: Ni.OutImage.OutMode = %d", ni.OutImage.OutMode);
    DebugPrint(1, "JpegEncodeThread: Ni.OutImage.Gray.Compression = %d", ni.OutImage.Gray.Compression);
    DebugPrint(1, "JpegEncodeThread: Ni.OutImage.Gray.JPEGQuality = %d", ni.OutImage.Gray.JPEGQuality);
    DebugPrint(1, "JpegEncodeThread: Ni.OutImage.Color.Compression = %d", ni.OutImage.Color.Compression);
    DebugPrint(1, "JpegEncodeThread: Ni.OutImage.Color.JPEGQuality = %d", ni.OutImage.Color.JPEGQuality);
    DebugPrint(1, "JpegEncodeThread: =====================================");
    return ni;
}

void RunJpegEncode(const JpegEncodeSettings& settings, const JpegEncodePipes& pipes,
                   const std::function<bool()>& cancelled, const JpegEncodeLibrary& library) {
    Encoder encoder(settings, library);
    encoder.Run(pipes, cancelled);
}
