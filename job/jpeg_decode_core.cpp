#include "job/jpeg_decode_core.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/scan_method.h"
#include "device/scan_parameter.h"
#include "job/callback_status.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "job/rzjfif_writer.h"

namespace {

// Bound of one incoming payload: a packet announcing more is a broken stream.
constexpr uint32_t kMaxPayload = 256u << 20;

// Messages the scanner sent with a page's JPEG data (multi-feed, skew): the decoded page
// carries them on, in order, one on each packet that has none of its own.
class MessageQueue {
public:
    void Take(int32_t message) {
        if (message != 0) pending_.push_back(message);
    }
    void Carry(PacketHeader* h) {
        if (pending_.empty() || h->lMessageStatusLong != 0) return;
        h->lMessageStatusLong = pending_.front();
        pending_.erase(pending_.begin());
    }

private:
    std::vector<int32_t> pending_;
};

// The header of an image packet of decoded lines, with the next pending message.
PacketHeader DecodedHeader(uint32_t size, MessageQueue& messages) {
    PacketHeader h{};
    h.type = ImagePacket;
    h.bADFStatus = kAdfPaperPresent;
    h.dwSize = h.dwEffectiveSize = size;
    messages.Carry(&h);
    return h;
}

// An image packet of decoded lines (an empty one when size is 0).
bool WriteDecodedPacket(Pipe& out, const uint8_t* data, uint32_t size, MessageQueue& messages) {
    return WritePacket(out, DecodedHeader(size, messages), data);
}

// Collects lines and writes them as image packets of whole lines, at most `bound` bytes each
// (one line when a line alone is larger). Lines go straight into room reserved in the pipe
// where it has it at once, a shorter packet where the ring's block ends first (else into a
// buffer copied in as the packet is written: only the lines asked for when the block's end
// is what is in the way, so that little is copied before the next block). A full packet
// waits until more lines need room, so the last packet of the page can still take the page's
// message. Nothing else may write to the pipe while a packet is open.
class LineWriter {
public:
    // `buffer`: the decoder's, kept from page to page.
    LineWriter(Pipe& out, uint32_t lineBytes, uint32_t bound, MessageQueue& messages, std::vector<uint8_t>& buffer)
        : out_(out), lineBytes_(lineBytes), messages_(messages), buffer_(buffer),
          capacity_(size_t(std::max<uint32_t>(1, bound / lineBytes)) * lineBytes) {}
    // Room for at least one line: a full packet goes out first.
    bool MakeRoom() { return MakeRoomForLines(1); }
    // Room for `lines` lines together: the open packet goes out first when it has less.
    // False when a packet cannot hold them or the pipe failed.
    bool MakeRoomFor(uint32_t lines, bool* ok) {
        *ok = true;
        if (size_t(lines) * lineBytes_ > capacity_) return false;
        return *ok = MakeRoomForLines(lines);
    }
    uint8_t* Next() { return (room_ ? room_ + kPacketHeaderSize : buffer_.data()) + used_; }
    uint32_t FreeLines() const { return uint32_t((packet_ - used_) / lineBytes_); }
    void Commit(uint32_t lines) { used_ += size_t(lines) * lineBytes_; }
    // Writes the waiting lines, with the next pending message; none waiting: true.
    bool Flush() {
        if (!open_ || !used_) return true;
        const PacketHeader h = DecodedHeader(uint32_t(used_), messages_);
        bool ok;
        // More lines follow, or the page's end, which wakes the reader: a batching reader
        // is woken once for a batch of these, not for each.
        if (room_) {
            std::memcpy(room_, &h, kPacketHeaderSize);
            const uint32_t pieces[2] = {kPacketHeaderSize, uint32_t(used_)};
            ok = out_.Commit(pieces, 2, true);
        } else {
            ok = WritePacket(out_, h, buffer_.data(), true);
        }
        open_ = false;
        room_ = nullptr;
        used_ = 0;
        return ok;
    }

private:
    // `lines` (at most a packet's) together in the open packet, or a new one.
    bool MakeRoomForLines(uint32_t lines) {
        if (open_ && FreeLines() >= lines) return true;
        if (open_ && !Flush()) return false;
        const size_t least = size_t(lines) * lineBytes_;
        uint32_t got = 0;
        // A packet the pipe's sizes cannot express goes through the buffer.
        const bool expressible = capacity_ <= UINT32_MAX - kPacketHeaderSize;
        const auto reserve = [&] {
            return out_.Reserve(uint32_t(kPacketHeaderSize + capacity_), uint32_t(kPacketHeaderSize + least), &got);
        };
        room_ = expressible ? reserve() : nullptr;
        if (!room_ && expressible && !out_.GetSizes().fileMode) {
            // A full ring: wait for its room here rather than decode into the buffer and
            // wait in the write; the lines then go straight in after all.
            if (!out_.WaitFree(int64_t(kPacketHeaderSize + least))) return false;
            room_ = reserve();
        }
        if (room_) {
            packet_ = (got - kPacketHeaderSize) / lineBytes_ * lineBytes_;
        } else {
            // Room short of the block's end: only these lines are copied, and the packet
            // after them starts in the next block.
            packet_ = got > 0 ? least : capacity_;
            if (buffer_.size() < packet_) buffer_.resize(packet_);
        }
        open_ = true;
        return true;
    }

    Pipe& out_;
    uint32_t lineBytes_;
    MessageQueue& messages_;
    std::vector<uint8_t>& buffer_;  // the lines when the pipe had no room at once
    const size_t capacity_;
    size_t packet_ = 0;   // the open packet's size: capacity_, or less where the room or the copy is shorter
    bool open_ = false;
    uint8_t* room_ = nullptr;  // reserved pipe room: header, then lines
    size_t used_ = 0;
};

class Decoder {
public:
    Decoder(const JpegDecodeSettings& s, const JpegDecodeLibrary& lib) : s_(s), lib_(lib) { ResetRecord(); }
    ~Decoder() { RZJFIFFree(&record_); }

    bool Run(const JpegDecodePipes& pipes, const std::function<bool()>& cancelled) {
        SourceDump(1, nullptr, 0);
        int side = 0;
        for (uint32_t page = 1;; ++page) {
            Pipe* in = pipes.in[side];
            Pipe* out = pipes.out[side];
            if (!in || !out) return false;
            bool jobFinished = false;
            if (!Page(*in, *out, page, &jobFinished)) return false;
            if (cancelled && cancelled()) cancelled_ = true;
            if (!((s_.duplex && page % 2 == 1) || !jobFinished)) return true;
            if (s_.duplex) side = page % 2 == 1 ? 1 : 0;
        }
    }

private:
    void ResetRecord() {
        RZJFIFFree(&record_);
        record_.lWidth = s_.pixelNum >= 0 && s_.pixelNum <= 65535 ? s_.pixelNum : 0;
        // An unknown or out-of-range length starts at 0; the page's info sets it.
        record_.lHeight = s_.lineNum >= 0 && s_.lineNum <= 65535 ? s_.lineNum : 0;
        data_ = false;
    }

    // The page's joined file as it went to the library (trace level 3); no data: deleted.
    void SourceDump(uint32_t page, const uint8_t* data, size_t size) const {
        DumpOrDelete(s_.dumpPrefix.c_str(), data, size, "-JpegDecodeSrc%03u.jpg", unsigned(page));
    }

    // The page fails with an error packet. In page and batch jobs the rest of the job's data
    // are dropped with it; a continuous job's pages are files of their own and the sheets
    // after a failed one still come (the job goes on past it), so only the page is dropped.
    bool Fail(Pipe& out, int32_t status) {
        if (!s_.continuous) failed_ = true;
        return WriteErrorPacket(out, 1, status);
    }

    // One page of one side, up to and including its release unit.
    bool Page(Pipe& in, Pipe& out, uint32_t page, bool* jobFinished) {
        std::vector<uint8_t>& payload = payload_;
        haveInfo_ = false;
        pageFailed_ = failed_;
        bool started = false;
        for (;;) {
            PacketHeader h;
            if (!ReadPacketHeader(in, &h) || h.dwSize > kMaxPayload) return false;
            if (h.type == ImageInfoPacket) {
                ImageInfoPayload info;
                if (!ReadImageInfoPayload(in, h, &info)) {
                    if (in.Status()) return false;
                    continue;
                }
                infoHeader_ = h;
                info_ = info;
                haveInfo_ = true;
                if (!TakeInfo(out)) return false;
            } else if (h.type == EopPacket || h.type == EosPacket) {
                held_.push_back(h);
                // Continuous scanning has one release unit, at the job's end: each page is
                // decoded at its own end.
                if (s_.continuous) {
                    if (!FinishStream(out, page, true) || !WriteHeld(out, nullptr)) return false;
                    haveInfo_ = false;
                    pageFailed_ = failed_;
                }
            } else if (h.type == EofPacket) {
                // A new stream starts behind an end of file: never join two into one file.
                if (!FinishStream(out, page, false) || !WriteHeld(out, &h) || !WritePacket(out, h, nullptr)) return false;
            } else if (IsImagePacket(h)) {
                payload.resize(h.dwSize);
                if (!in.Read(h.dwSize, payload.data())) return false;
                DebugPrint(1, "JpegDecodeThread: Get Image Packet size=%u", h.dwSize);
                DebugPrint(1, "JpegDecodeThread: Effective size=%u", h.dwEffectiveSize);
                DebugPrint(1, "JpegDecodeThread: Is Last Image Packet=%d", h.blLastImagePacket);
                if (!started) SourceDump(page, nullptr, 0);
                started = true;
                messages_.Take(h.lMessageStatusLong);
                const uint32_t effective = h.dwEffectiveSize, size = h.dwSize;  // packed fields: copies
                // No valid byte (the empty read that brings a page's end after its end of
                // file) starts no file: an empty file would decode as a damaged page.
                if (pageFailed_ || cancelled_ || std::min(effective, size) == 0) continue;
                const int32_t rc = RZJFIFWrite(&record_, payload.data(), int32_t(std::min(effective, size)), 0);
                data_ = true;
                if (rc != 1) {
                    DebugPrint(1, "JpegDecodeThread: RZJFIF error=%d", rc);
                    pageFailed_ = true;
                    if (!Fail(out, JfifStatusToError(rc))) return false;
                }
            } else if (h.type == ReleaseUnitPacket) {
                if (h.lStatusLong != 0 && !(h.lStatusLong == RZ_MSG_MULTI_FEED && s_.multiFeedBothSides)) {
                    // The sheet's failure fails the page it has not decoded: the page says so
                    // with the status, not as an empty page that ends well.
                    if (!pageFailed_ && !WriteErrorPacket(out, 1, h.lStatusLong)) return false;
                    pageFailed_ = true;
                    failed_ = true;
                }
                *jobFinished = h.blJobFinished != 0;
                // A continuous job's last page was decoded at its end: nothing is left.
                const bool pending = !s_.continuous || data_ || haveInfo_ || !held_.empty();
                if (pending && !FinishStream(out, page, true)) return false;
                return WriteHeld(out, &h) && WritePacket(out, h, nullptr);
            } else {
                payload.resize(h.dwSize);
                if (h.dwSize && !in.Read(h.dwSize, payload.data())) return false;
                if (h.lStatusLong != 0) {
                    DebugPrint(1, "JpegDecodeThread: lStatusLong=%d", h.lStatusLong);
                    pageFailed_ = true;
                    failed_ = true;
                }
                messages_.Carry(&h);
                if (!WritePacket(out, h, payload.data())) return false;
            }
        }
    }

    bool TakeInfo(Pipe& out) {
        if (info_.dwBytesPerLine == 0 || info_.dwImageHeight == 0 || info_.dwImageHeight > 65535) {
            // No line size to band by, no lines (a device fault: a page ends with its lines),
            // or taller than a JPEG frame: the page cannot be decoded.
            DebugPrint(1, "JpegDecodeThread: page refused, bytes per line %u, height %u", info_.dwBytesPerLine,
                       info_.dwImageHeight);
            if (!pageFailed_) {
                pageFailed_ = true;
                return Fail(out, RZ_ERR_OTHER);
            }
            return true;
        }
        band_ = JpegDecodeBandLines(s_.readSize, info_.dwBytesPerLine);
        lines_ = int64_t(info_.dwImageHeight);
        if (s_.join && !pageFailed_) {
            record_.lBitsPerPixel = int32_t(s_.bitsPerPixel);
            const uint32_t width = info_.dwImageWidth;
            record_.lWidth = int32_t(std::min<uint32_t>(width, 65535));
            record_.lHeight = int32_t(info_.dwImageHeight);
            record_.lXResolution = s_.xRes;
            record_.lYResolution = s_.yRes;
            record_.lSampling = JfifSamplingOfScanMode(s_.scanMode, record_.lSampling);
            record_.pLumaQuantTable = info_.luminanceTable;
            record_.pChromaQuantTable = info_.chrominanceTable;
        }
        return true;
    }

    // `last`: the packet that follows them (the release unit or an end of file; null when
    // an end packet was held). Messages no decoded packet carried ride on the end packets,
    // then on the page's information (both read with the page), then on `last`.
    bool WriteHeld(Pipe& out, PacketHeader* last) {
        // The page was decoded over damaged or missing data: it goes on, with a message.
        if (damaged_) {
            messages_.Take(RZ_MSG_IMAGE_DAMAGED);
            damaged_ = false;
        }
        const bool info = haveInfo_ && !pageFailed_;
        for (PacketHeader& h : held_) messages_.Carry(&h);
        if (info) messages_.Carry(&infoHeader_);
        if (last) messages_.Carry(last);
        if (info) {
            infoHeader_.dwSize = kImageInfoPayloadSize;
            if (!WritePacket(out, infoHeader_, &info_)) return false;
        }
        haveInfo_ = false;
        for (const PacketHeader& h : held_)
            if (!WritePacket(out, h, nullptr)) return false;
        held_.clear();
        return true;
    }

    int BackgroundSide(uint32_t page) {
        if (s_.duplex) return page % 2 == 1 ? 0 : 1;
        switch (s_.scanMethod) {
        case kMethodFlatbed: bgSide_ = 2; break;
        case kMethodAdfFront: bgSide_ = 0; break;
        case kMethodAdfRear: bgSide_ = 1; break;
        default: break;
        }
        return bgSide_;
    }

    // Decodes what the stream holds and writes its lines; at the page's end also the padding.
    bool FinishStream(Pipe& out, uint32_t page, bool pageEnd) {
        const bool had = data_;
        bool ok = true;
        if (!pageFailed_ && !cancelled_ && (had || pageEnd)) ok = DecodeAndWrite(out, page, pageEnd);
        ResetRecord();
        return ok;
    }

    bool DecodeAndWrite(Pipe& out, uint32_t page, bool pageEnd) {
        if (!haveInfo_ && !data_) return WriteDecodedPacket(out, nullptr, 0, messages_);
        uint32_t lineBytes = haveInfo_ ? info_.dwBytesPerLine : 0;
        int64_t f = haveInfo_ ? lines_ : 0;
        const bool knownLength = s_.lineNum >= 0;
        const int64_t lineNum = s_.continuous && s_.pageLines >= 0 ? s_.pageLines : s_.lineNum;
        if (pageEnd && s_.fixedPageSize && knownLength && f > lineNum) f = lineNum;
        NiRecord ni{};
        ni.OutImage.OutMode = s_.bitsPerPixel == 8 ? QX_COLOR_GRAY : QX_COLOR_RGB;
        if (s_.duplex) ni.InImage.ScanType = page % 2 == 1 ? 1 : 3;
        uint32_t size = 0;
        if (data_) {
            const int32_t rc = RZJFIFWrite(&record_, nullptr, 0, 1);
            if (rc != 1) {
                DebugPrint(1, "JpegDecodeThread: RZJFIF error=%d", rc);
                pageFailed_ = true;
                return Fail(out, JfifStatusToError(rc));
            }
            SourceDump(page, record_.pJFIF, size_t(record_.lJFIFSize));
            // The file's own frame: lines beyond it are not decoded, and its lines must be the
            // lines the page announces.
            size = uint32_t(record_.lJFIFSize);
            int32_t status = 0;
            const int32_t msg = lib_.decode(record_.pJFIF, nullptr, &ni, &size, &status);
            const uint32_t fileLine = uint32_t(std::max(0, ni.InImage.Pixel)) * (s_.bitsPerPixel == 8 ? 1 : 3);
            if (!haveInfo_) {
                lineBytes = fileLine;
                f = std::max(0, ni.InImage.Line);
                band_ = JpegDecodeBandLines(s_.readSize, lineBytes);
            }
            if (msg != 0 || fileLine != lineBytes) {
                DebugPrint(1, "JpegDecodeThread: lQuorvixRet error=%d , lQuorvixStatus = %d, line bytes %u of %u", msg,
                           status, fileLine, lineBytes);
                pageFailed_ = true;
                lib_.decode(nullptr, nullptr, &ni, nullptr, &status);
                return Fail(out, RZ_ERR_OTHER);
            }
            decodable_ = std::max(0, ni.InImage.Line);
        }
        f = std::min<int64_t>(f, data_ ? decodable_ : 0);
        int64_t e = 0;
        if (pageEnd && s_.fixedPageSize && knownLength) {
            if (f < lineNum) e = lineNum - f;
        } else if (knownLength && f > lineNum) {
            f = lineNum;
        }
        if (haveInfo_ && f != lines_) info_.dwImageHeight = uint32_t(f);
        DebugPrint(1, "JpegDecodeThread: Need do padding lines = %d", int(e));
        if ((f == 0 && e == 0) || lineBytes == 0) return WriteDecodedPacket(out, nullptr, 0, messages_);

        LineWriter writer(out, lineBytes, std::max(s_.readSize, lineBytes), messages_, lineBuffer_);
        DebugPrint(1, "JpegDecodeThread: Start decode page (%u) ------->>> Jpeg Decode Lines = %u", page, band_);
        ni.Jpeg.JPEGDecodeLines = uint16_t(band_);
        int64_t written = 0;
        bool ok = true;
        const int64_t decodable = data_ ? std::min<int64_t>(f, decodable_) : 0;
        for (int band = 1; written < decodable && ok; ++band) {
            DebugPrint(1, "JpegDecodeThread: ... decoding %d", band);
            ni.Jpeg.JPEGDecodePosY = uint16_t(written);
            const int64_t m = std::min<int64_t>(band_, decodable - written);
            // The band goes straight into the packet's room when it holds every line the
            // library writes (the frame's, which may pass the page's end); else into a buffer
            // of the library's, copied in.
            const uint32_t libraryLines = uint32_t(std::min<int64_t>(band_, decodable_ - written));
            const bool direct = writer.MakeRoomFor(libraryLines, &ok);
            if (!ok) break;
            uint8_t* lines = direct ? writer.Next() : nullptr;
            int32_t status = 0;
            const int32_t msg = lib_.decode(record_.pJFIF, &lines, &ni, &size, &status);
            if (msg != 0) {
                DebugPrint(1, "JpegDecodeThread: lQuorvixRet error=%d , lQuorvixStatus = %d", msg, status);
                if (lines && !direct) lib_.release(lines);
                pageFailed_ = true;
                ok = Fail(out, RZ_ERR_OTHER);
                break;
            }
            if (status != 0) {
                DebugPrint(1, "JpegDecodeThread: Warning!! has quorvix status = %d", status);
                damaged_ = true;
            }
            if (direct) {
                writer.Commit(uint32_t(m));
            } else {
                for (int64_t y = 0; y < m && (ok = writer.MakeRoom());) {
                    const uint32_t n = uint32_t(std::min<int64_t>(writer.FreeLines(), m - y));
                    std::memcpy(writer.Next(), lines + size_t(y) * lineBytes, size_t(n) * lineBytes);
                    writer.Commit(n);
                    y += n;
                }
                lib_.release(lines);
            }
            written += m;
        }
        const int side = BackgroundSide(page);
        for (int64_t y = 0; y < e && ok && !pageFailed_ && (ok = writer.MakeRoom());) {
            const uint32_t n = uint32_t(std::min<int64_t>(writer.FreeLines(), e - y));
            FillBackground(writer.Next(), n * lineBytes, side, s_.background, s_.scanMode);
            writer.Commit(n);
            y += n;
        }
        // The damage message rides on the page's last image packet, as the scanner's messages
        // do on the raw road: a read that ends with the page's last line still takes it.
        if (ok && !pageFailed_) {
            if (damaged_) messages_.Take(RZ_MSG_IMAGE_DAMAGED);
            damaged_ = false;
            ok = writer.Flush();
        }
        DebugPrint(1, "JpegDecodeThread: End decode <<<-------");
        int32_t status = 0;
        lib_.decode(nullptr, nullptr, &ni, nullptr, &status);
        return ok;
    }

    const JpegDecodeSettings& s_;
    const JpegDecodeLibrary& lib_;
    RZJFIF record_{};
    bool data_ = false;          // pieces appended since the last file
    bool failed_ = false;        // the rest of the job fails (a continuous page fails alone)
    bool pageFailed_ = false;
    bool damaged_ = false;       // the library decoded over damaged data since the last end packets
    MessageQueue messages_;      // the scanner's messages not yet passed on
    bool cancelled_ = false;
    bool haveInfo_ = false;
    PacketHeader infoHeader_{};
    ImageInfoPayload info_{};
    std::vector<PacketHeader> held_;  // end packets, written after the page's decoded data
    uint32_t band_ = 16;
    int64_t lines_ = 0;
    int64_t decodable_ = 0;      // lines of the finished file's frame
    int bgSide_ = 0;
    // Kept from page to page, so a page does not fault fresh memory in: the packets read
    // (sized by the largest so far) and the lines written when the pipe has no room at once.
    std::vector<uint8_t> payload_, lineBuffer_;
};

}  // namespace

uint32_t JpegDecodeBandLines(uint32_t readSize, uint32_t bytesPerLine) {
    if (bytesPerLine == 0) return 16;
    return std::max<uint32_t>(16, readSize / bytesPerLine / 16 * 16);
}

void FillBackground(uint8_t* buffer, uint32_t size, int side, const uint8_t background[9], uint32_t scanMode) {
    if (side < 0 || side > 2) return;
    const uint8_t* c = background + 3 * side;
    switch (ScanModeLow24(scanMode)) {
    case kModeGray:
        std::memset(buffer, (c[0] + c[1] + c[2]) / 3, size);
        break;
    case kModeColor:
        for (uint32_t i = 0; i + 3 <= size; i += 3) {
            buffer[i] = c[0];
            buffer[i + 1] = c[1];
            buffer[i + 2] = c[2];
        }
        break;
    default:
        break;
    }
}

void RunJpegDecode(const JpegDecodeSettings& settings, const JpegDecodePipes& pipes,
                   const std::function<bool()>& cancelled, const JpegDecodeLibrary& library) {
    Decoder decoder(settings, library);
    decoder.Run(pipes, cancelled);
}
