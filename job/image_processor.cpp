/*
 * Moves a job's packets from the image-process input pipes to its output pipes, running each
 * page's image bytes through that side's stage chain. It rewrites image-information packets to the
 * application's width and depth and to the height it measured. Run picks one of two loops:
 * RunPackets for simplex, IR/UV and alternating jobs, which read one pipe at a time, and
 * RunDuplex, where each front image packet has as many raw rear bytes beside it. Each Side keeps
 * its chain, holding flag and output byte count. Once failed_ or cancelled_ is set, later image
 * payloads are skipped while control packets still flow, so the job reaches its end.
 */
#include "job/image_processor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "improc/image_process_chain.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "device/scan_parameter.h"

// IR/UV wins over duplex. A duplex job whose rear side comes as packets of its own is read side
// after side (Alternating). Raw rear bytes beside front packets need the paired Duplex loop.
ImageProcessVariant SelectImageProcessVariant(bool irUv, bool duplex, bool rearPackets) {
    if (irUv) return ImageProcessVariant::IrUv;
    if (!duplex) return ImageProcessVariant::Simplex;
    return rearPackets ? ImageProcessVariant::Alternating : ImageProcessVariant::Duplex;
}

void UpdateImageInfo(ImageInfoPayload* info, uint32_t pixelNum, uint32_t bytesPerLine, uint32_t scanMode,
                     uint32_t bitsPerPixel) {
    info->dwImageWidth = pixelNum;
    info->dwBytesPerLine = bytesPerLine;
    const uint32_t mode = ScanModeLow24(scanMode);
    const uint32_t type = ImageTypeBits(mode, bitsPerPixel);
    // A depth the mode does not have keeps the packet's value.
    if (type != 0 || mode > kModeUV) info->dwImageScanMode = type;
}

namespace {
// Byte counts are 64-bit sums over a page while packet fields are 32-bit, so larger values stop at
// UINT32_MAX instead of wrapping.
uint32_t Clamp32(uint64_t v) { return uint32_t(std::min<uint64_t>(v, UINT32_MAX)); }
// The image bytes of a packet of `size` payload bytes: those past the effective size only
// fill the device's read unit. (Values, not references: the header is packed.)
uint32_t ImageBytes(const PacketHeader& h, uint32_t size) {
    const uint32_t effective = h.dwEffectiveSize;
    return effective < size ? effective : size;
}
}  // namespace

ImageProcessor::ImageProcessor(const ImageProcessSettings& settings, ImageProcessChain* front,
                               ImageProcessChain* rear, ImageProcessChain* irUv, std::function<bool()> readCancel)
    : s_(settings), readCancel_(std::move(readCancel)) {
    front_.chain = front;
    rear_.chain = rear;
    irUv_.chain = irUv;
    if (s_.variant == ImageProcessVariant::Duplex) {
        front_.dumpTag = "Front";
        rear_.dumpTag = "Rear";
    }
    // Neither starting value is ImagePacket, so the job's first image packet always starts a page.
    prevType_ = s_.variant == ImageProcessVariant::IrUv ? ReleaseUnitPacket : EopPacket;
    // Only a job with IR/UV pages beside its normal ones has page kinds: an IR-only or
    // UV-only page of a plain job is the front chain's, like gray.
    if (s_.variant == ImageProcessVariant::IrUv) {
        const uint32_t mode = ScanModeLow24(s_.scanMode);
        alwaysIrUv_ = mode == kModeIR || mode == kModeUV;
        // irUvState_ picks the page kind: 0 normal, 1 IR, 2 UV. A job whose own mode is IR or UV
        // starts at 1 or 2 and never takes state 0.
        irUvState_ = mode == kModeIR ? 1 : mode == kModeUV ? 2 : 0;
        DebugPrint(1, "ImageProcessThread : Init image state=%d", int(irUvState_));
    }
    // The work area is at least 4096 bytes. Only the Duplex variant reads a rear payload beside
    // the front one, so only it needs a rear buffer of the same size.
    work_.resize(std::max<uint32_t>(s_.workAreaSize, 4096));
    if (s_.variant == ImageProcessVariant::Duplex) rearWork_.resize(work_.size());
}

bool ImageProcessor::Run(Pipe* const in[2], Pipe* const out[2]) {
    // Missing front pipes, or a missing rear pipe in Duplex, end the run at once with false and
    // nothing read.
    if (!in[0] || !out[0]) return false;
    if (s_.variant == ImageProcessVariant::Duplex) {
        if (!in[1] || !out[1]) return false;
        return RunDuplex(in, out);
    }
    return RunPackets(in, out);
}

void ImageProcessor::PassDumpName(char* name, size_t size) const {
    std::snprintf(name, size, "%s-IPRawNome-%03u.raw", s_.dumpPrefix.c_str(), page_);
}

// erase is used at page start, so that the appends of a new page begin with empty dump files.
void ImageProcessor::DumpStages(const Side& side, bool erase) {
    if (s_.dumpPrefix.empty()) return;
    char name[512];
    if (!side.chain) {
        PassDumpName(name, sizeof name);
        if (erase) DeleteDumpFile(name);
        return;
    }
    // A stage's dump name joins the prefix, side tag, two-digit stage index and three-digit page
    // number. With tag "Front", stage 2 of page 7 gives prefix-IPRawFront02-007.raw.
    for (uint32_t i = 0; i < side.chain->dwStageCount; ++i) {
        std::snprintf(name, sizeof name, "%s-IPRaw%s%02u-%03u.raw", s_.dumpPrefix.c_str(), side.dumpTag, i, page_);
        if (erase) {
            DeleteDumpFile(name);
            continue;
        }
        uint32_t size = 0;
        const uint8_t* data = nullptr;
        if (side.chain->GetStageOutput(i, &size, &data) && data) AppendDumpFile(name, data, size);
    }
}

// Called when an image packet follows a non-image one. It resets the chain's page state and clears
// the page's dump files.
void ImageProcessor::StartPage(Side& side) {
    side.holding = false;
    if (side.chain) side.chain->PageStart();
    DumpStages(side, true);
}

bool ImageProcessor::Process(Side& side, const uint8_t* data, uint32_t size, const uint8_t** result,
                             uint32_t* resultSize, int32_t* status, bool pageEnds) {
    // Without a chain the input buffer itself is the result, so the caller writes straight from
    // work_ and nothing is held back.
    if (!side.chain) {
        DebugPrint(1, "ImageProcessThread : No need process, pass data.");
        if (!s_.dumpPrefix.empty()) {
            char name[512];
            PassDumpName(name, sizeof name);
            AppendDumpFile(name, data, size);
        }
        *result = data;
        *resultSize = size;
        return true;
    }
    DebugPrint(1, "ImageProcessThread : Process start");
    const bool ok = side.chain->Run(data, size, result, resultSize, pageEnds);
    // holding means the chain may still keep lines of this page. FinishPage or FinishDuplexPage
    // must flush them with an empty final call before the next control packet goes out.
    side.holding = !pageEnds;
    DebugPrint(1, "ImageProcessThread : Process end");
    // A chain that fails without an error code of its own reports RZ_ERR_OTHER.
    if (!ok) {
        *status = side.chain->lChainError != 0 ? side.chain->lChainError : RZ_ERR_OTHER;
        return false;
    }
    DumpStages(side, false);
    return true;
}

bool ImageProcessor::WriteLines(Pipe& out, PacketHeader h, const uint8_t* data, uint32_t size) {
    // A block that made no line is worth a packet only for what its header says.
    if (size == 0) {
        if (!h.blLastImagePacket && h.lStatusLong == 0 && h.lMessageStatusLong == 0) return true;
        h.dwSize = h.dwEffectiveSize = 0;
        return WritePacket(out, h, nullptr);
    }
    // Readers take payloads up to the bound: larger output goes in pieces of whole lines,
    // the page end and any status on the last piece.
    uint32_t piece = size;
    // With packetBound 65536 and 3000-byte lines, a piece is 21 lines (63000 bytes). So 150000
    // bytes go out as 63000, 63000 and a final 24000 that carries the header's flags and status.
    // Lines longer than the bound go one line per piece.
    if (s_.packetBound != 0 && size > s_.packetBound) {
        const uint32_t line = std::max<uint32_t>(s_.bytesPerLine, 1);
        piece = std::max<uint32_t>(s_.packetBound / line, 1) * line;
    }
    PacketHeader part = h;
    part.blLastImagePacket = 0;
    part.lStatusLong = 0;
    part.lMessageStatusLong = 0;
    // Earlier pieces carry no page end and no status, so both appear only once, on the last piece.
    while (size > piece) {
        part.dwSize = part.dwEffectiveSize = piece;
        if (!WritePacket(out, part, data)) return false;
        data += piece;
        size -= piece;
    }
    h.dwSize = h.dwEffectiveSize = size;
    return WritePacket(out, h, data);
}

bool ImageProcessor::WriteZeros(Pipe& out, uint64_t bytes) {
    // Zeros go out in pieces of one read, or in one piece when readSize is 0. With readSize 32768,
    // 100000 bytes go as 32768 three times, then 1696.
    const uint32_t piece = s_.readSize != 0 ? s_.readSize : Clamp32(bytes);
    if (padded_.size() < std::min<uint64_t>(piece, bytes)) padded_.assign(size_t(std::min<uint64_t>(piece, bytes)), 0);
    while (bytes > 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(bytes, piece));
        std::fill(padded_.begin(), padded_.begin() + n, 0);
        if (!out.Write(n, padded_.data())) return false;
        bytes -= n;
    }
    return true;
}

bool ImageProcessor::HandleImage(Pipe& in, Pipe& out, PacketHeader h, Side& side) {
    DebugPrint(1, "ImageProcessThread : Get Image Packet size=%d", int(h.dwSize));
    // After a failure or a cancellation the payload is read and dropped, so the pipe stays at a
    // packet boundary. No image packet is written for it.
    if (failed_ || cancelled_) return SkipPacketPayload(in, h);
    if (!ReadPayloadWithin(in, &h, work_.data(), uint32_t(work_.size()))) return false;
    if (h.dwSize == 0) {   // above the work area: already an error packet
        MarkFailed(h.lStatusLong);
        return WritePacket(out, h, nullptr);
    }
    const uint8_t* result = nullptr;
    uint32_t size = 0;
    int32_t status = 0;
    // The page's last image packet tells the chain to flush, which clears holding, so FinishPage
    // has nothing left to do for that page.
    if (!Process(side, work_.data(), ImageBytes(h, h.dwSize), &result, &size, &status, h.blLastImagePacket != 0)) {
        h.dwSize = h.dwEffectiveSize = 0;
        h.lStatusLong = status;
        MarkFailed(status);
        // A failed chain turns the packet into an empty one that carries the chain's status in
        // lStatusLong.
        return WritePacket(out, h, nullptr);
    }
    side.outputBytes += size;
    return WriteLines(out, h, result, size);
}

// Flushes lines a chain held back when the page's image packets ended without a last-packet flag.
// They go out as one closing image packet with the control packet's ADF status.
bool ImageProcessor::FinishPage(Side& side, Pipe& out, uint8_t adfStatus) {
    if (!side.holding) return true;
    side.holding = false;
    if (failed_ || cancelled_ || !side.chain) return true;
    const uint8_t* result = nullptr;
    uint32_t size = 0;
    int32_t status = 0;
    if (!Process(side, nullptr, 0, &result, &size, &status, true)) {
        MarkFailed(status);
        return WriteErrorPacket(out, adfStatus, status);
    }
    if (size == 0) return true;
    side.outputBytes += size;
    PacketHeader h{};
    h.type = ImagePacket;
    h.bADFStatus = adfStatus;
    h.blLastImagePacket = 1;
    return WriteLines(out, h, result, size);
}

bool ImageProcessor::Forward(Pipe& in, Pipe& out, PacketHeader h, Side& side, bool updateInfo) {
    DebugPrint(1, "ImageProcessThread: Forward Packet (Type=%d)", int(h.type));
    if (!ReadPayloadWithin(in, &h, work_.data(), uint32_t(work_.size()))) return false;
    // Only a full image-information payload is rewritten. Size and height come from the bytes this
    // side produced: 6,000,000 bytes at 3000 bytes a line give a height of 2000.
    if (updateInfo && h.type == ImageInfoPacket && h.dwSize == kImageInfoPayloadSize) {
        ImageInfoPayload info;
        std::memcpy(&info, work_.data(), sizeof info);
        UpdateImageInfo(&info, s_.pixelNum, s_.bytesPerLine, s_.scanMode, s_.bitsPerPixel);
        info.dwImageSize = Clamp32(side.outputBytes);
        info.dwImageHeight = s_.bytesPerLine ? Clamp32(side.outputBytes / s_.bytesPerLine) : 0;
        // Duplex counts are reset by RunDuplex at the end-of-page packet; the other variants
        // restart the count after each info packet.
        if (s_.variant != ImageProcessVariant::Duplex) side.outputBytes = 0;
        std::memcpy(work_.data(), &info, sizeof info);
    }
    return WritePacket(out, h, work_.data());
}

bool ImageProcessor::RunPackets(Pipe* const in[2], Pipe* const out[2]) {
    // Both rear pipes are needed: without them the Alternating variant reads only the front pipe.
    const bool alternating = s_.variant == ImageProcessVariant::Alternating && in[1] && out[1];
    int sideIndex = 0;
    bool frontFinished = false;
    for (;;) {
        Pipe& i = *in[sideIndex];
        Pipe& o = *out[sideIndex];
        // IR and UV pages use the IR/UV chain (none in this driver: they pass unchanged).
        Side& side = sideIndex == 1 ? rear_ : (irUvState_ != 0 ? irUv_ : front_);
        PacketHeader h;
        if (!ReadPacketHeader(i, &h)) return false;
        const uint32_t prev = prevType_;
        prevType_ = h.type;
        if (IsImagePacket(h)) {
            if (prev != ImagePacket) StartPage(side);
            if (!HandleImage(i, o, h, side)) return false;
            continue;
        }
        // The IR/UV splitter writes the IR and UV pages' information itself.
        const bool processedPage = !(s_.variant == ImageProcessVariant::IrUv && irUvState_ != 0);
        if (!FinishPage(side, o, h.bADFStatus)) return false;
        // pageError_ records a status the page already carries, so that no second error packet is
        // added for it at the page end.
        if (h.lStatusLong != 0) pageError_ = true;
        const bool pageEnd = h.type == EopPacket || h.type == EosPacket;
        // A continuous job goes on past a failed page, but no later page can be made once a
        // chain has failed: each one carries the failure rather than arriving empty.
        if (pageEnd && s_.continuous && failed_ && !pageError_ &&
            !WriteErrorPacket(o, h.bADFStatus, failStatus_ ? failStatus_ : RZ_ERR_OTHER))
            return false;
        if (pageEnd) pageError_ = false;
        if (!Forward(i, o, h, side, processedPage)) return false;
        // Simplex counts a page only when end-of-page directly follows the image information; the
        // count numbers the dump files.
        if (s_.variant == ImageProcessVariant::Simplex && h.type == EopPacket && prev == ImageInfoPacket) ++page_;
        if (h.type != ReleaseUnitPacket) continue;
        // Cancellation is checked once per release unit; image payloads after it are skipped.
        cancelled_ = readCancel_ && readCancel_();
        if (s_.variant == ImageProcessVariant::IrUv) {
            if (prev == EopPacket) {
                ++page_;
                // In a mixed job the state steps 0, 1, 2, 0 (normal, IR, UV) at each release unit
                // that follows an end-of-page. An IR-only or UV-only job alternates between 1 and
                // 2.
                irUvState_ = alwaysIrUv_ ? (irUvState_ == 1 ? 2 : 1) : (irUvState_ + 1) % 3;
                DebugPrint(1, "ImageProcessThread : Set image state=%d", int(irUvState_));
            }
        } else if (s_.variant == ImageProcessVariant::Alternating) {
            ++page_;
            if (alternating) {
                // The rear page of the sheet follows the front page, whatever the front says.
                if (sideIndex == 0) {
                    // A finished flag on the front is kept, so that the rear's release unit is
                    // still read before returning.
                    frontFinished = h.blJobFinished != 0;
                    sideIndex = 1;
                    prevType_ = ReleaseUnitPacket;
                    continue;
                }
                if (h.blJobFinished || frontFinished) return true;
                sideIndex = 0;
                prevType_ = ReleaseUnitPacket;
                continue;
            }
        }
        if (h.blJobFinished) return true;
    }
}

bool ImageProcessor::HandleDuplexImage(Pipe* const in[2], Pipe* const out[2], PacketHeader h) {
    DebugPrint(1, "ImageProcessThread : Get Image Packet size=%d", int(h.dwSize));
    Pipe& fin = *in[0];
    Pipe& rin = *in[1];
    const uint32_t n = h.dwSize;
    // Each front image packet has dwSize rear bytes beside it in the rear pipe. They are read or
    // dropped in every case, so the two pipes stay aligned.
    if (failed_ || cancelled_) return SkipPacketPayload(fin, h) && rin.Read(n, nullptr);
    if (n > rearWork_.size()) {
        // The rear bytes of a front payload too large to take are dropped with it.
        if (!rin.Read(n, nullptr) || !ReadPayloadWithin(fin, &h, work_.data(), uint32_t(work_.size()))) return false;
        MarkFailed(h.lStatusLong);
        return WritePacket(*out[0], h, nullptr);
    }
    const bool pageEnds = h.blLastImagePacket != 0;
    // The rear side is processed and written first, as raw bytes to out[1]. A rear failure drops
    // the front payload and sends an error packet on the front output.
    if (!rin.Read(n, rearWork_.data())) return false;
    const uint8_t* rearOut = nullptr;
    uint32_t rearSize = 0;
    int32_t status = 0;
    if (!Process(rear_, rearWork_.data(), ImageBytes(h, n), &rearOut, &rearSize, &status, pageEnds)) {
        MarkFailed(status);
        if (!SkipPacketPayload(fin, h)) return false;
        return WriteErrorPacket(*out[0], h.bADFStatus, status);
    }
    if (rearSize && !out[1]->Write(rearSize, rearOut)) return false;
    rear_.outputBytes += rearSize;

    if (!fin.Read(n, work_.data())) return false;
    const uint8_t* frontOut = nullptr;
    uint32_t frontSize = 0;
    if (!Process(front_, work_.data(), ImageBytes(h, n), &frontOut, &frontSize, &status, pageEnds)) {
        h.dwSize = h.dwEffectiveSize = 0;
        h.lStatusLong = status;
        MarkFailed(status);
        return WritePacket(*out[0], h, nullptr);
    }
    front_.outputBytes += frontSize;
    return WriteDuplexBlock(out, h, frontOut, frontSize);
}

bool ImageProcessor::WriteDuplexBlock(Pipe* const out[2], PacketHeader h, const uint8_t* frontOut,
                                      uint32_t frontSize) {
    uint64_t rearZeros = 0;
    // At the page end both sides are evened out. With 9000 front bytes and 12000 rear bytes, 3000
    // zero bytes join the front's last packet. With the sizes reversed, 3000 zeros go to the rear
    // pipe after the front packet.
    if (h.blLastImagePacket && front_.outputBytes != rear_.outputBytes) {
        if (front_.outputBytes < rear_.outputBytes) {
            // The shorter front side gets its zeros inside its last packet.
            const uint64_t zeros = rear_.outputBytes - front_.outputBytes;
            // A padded packet must still fit a 32-bit size; past that the run stops with false.
            if (uint64_t{frontSize} + zeros > UINT32_MAX) return false;
            padded_.assign(frontOut, frontOut + frontSize);
            padded_.resize(size_t(frontSize + zeros), 0);
            front_.outputBytes += zeros;
            frontOut = padded_.data();
            frontSize = uint32_t(padded_.size());
        } else {
            rearZeros = front_.outputBytes - rear_.outputBytes;
            rear_.outputBytes += rearZeros;
        }
    }
    if (!WriteLines(*out[0], h, frontOut, frontSize)) return false;
    if (rearZeros) {
        padded_.clear();
        return WriteZeros(*out[1], rearZeros);
    }
    return true;
}

// Flushes both chains at the page end, rear first as in HandleDuplexImage, then evens the two
// sides out through WriteDuplexBlock.
bool ImageProcessor::FinishDuplexPage(Pipe* const out[2], uint8_t adfStatus) {
    if (!front_.holding && !rear_.holding) return true;
    front_.holding = rear_.holding = false;
    if (failed_ || cancelled_) return true;
    const uint8_t* rearOut = nullptr;
    const uint8_t* frontOut = nullptr;
    uint32_t rearSize = 0, frontSize = 0;
    int32_t status = 0;
    if (rear_.chain && !Process(rear_, nullptr, 0, &rearOut, &rearSize, &status, true)) {
        MarkFailed(status);
        return WriteErrorPacket(*out[0], adfStatus, status);
    }
    if (rearSize && !out[1]->Write(rearSize, rearOut)) return false;
    rear_.outputBytes += rearSize;
    if (front_.chain && !Process(front_, nullptr, 0, &frontOut, &frontSize, &status, true)) {
        MarkFailed(status);
        return WriteErrorPacket(*out[0], adfStatus, status);
    }
    front_.outputBytes += frontSize;
    // Nothing is written when the front made no more lines and both sides already hold the same
    // number of bytes.
    if (frontSize == 0 && front_.outputBytes == rear_.outputBytes) return true;
    PacketHeader h{};
    h.type = ImagePacket;
    h.bADFStatus = adfStatus;
    h.blLastImagePacket = 1;
    return WriteDuplexBlock(out, h, frontOut, frontSize);
}

bool ImageProcessor::RunDuplex(Pipe* const in[2], Pipe* const out[2]) {
    for (;;) {
        PacketHeader h;
        if (!ReadPacketHeader(*in[0], &h)) return false;
        const uint32_t prev = prevType_;
        prevType_ = h.type;
        if (IsImagePacket(h)) {
            if (prev != ImagePacket) {
                StartPage(front_);
                StartPage(rear_);
            }
            if (!HandleDuplexImage(in, out, h)) return false;
            continue;
        }
        // Image information from the front output (a zero size and height would read as an
        // empty page downstream).
        if (!FinishDuplexPage(out, h.bADFStatus) || !Forward(*in[0], *out[0], h, front_, true)) return false;
        if (h.type == EopPacket) {
            // At each end of page both chains restart and the byte counts go to zero, so the next
            // page's padding compares that page alone.
            if (front_.chain) front_.chain->PageStart();
            if (rear_.chain) rear_.chain->PageStart();
            front_.outputBytes = rear_.outputBytes = 0;
            ++page_;
        }
        if (h.type != ReleaseUnitPacket) continue;
        cancelled_ = readCancel_ && readCancel_();
        if (h.blJobFinished) return true;
    }
}
