#include "job/read_scan.h"

#include <algorithm>
#include <cstring>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/status.h"
#include "device/control_bits.h"
#include "device/device_context.h"
#include "device/duplex_modes.h"
#include "device/scan_form.h"
#include "device/scan_method.h"
#include "device/scanner.h"
#include "job/callback_status.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"

namespace {
// Reads the next header; waits only for the first header of a call or with a fixed
// block size, so a block without one delivers what has arrived.
bool ReadHeader(DeviceContext* ctx, Pipe* pipe, PacketHeader* h) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    if (path.blHeaderKept) {
        *h = path.keptHeader;
        path.blHeaderKept = 0;
        path.blFirstHeaderWaits = 0;
        return true;
    }
    if (!pipe) {
        ctx->lLastStatus = RZ_ERR_OTHER;
        return false;
    }
    const bool wait = ctx->dwAPBlockSize != 0 || path.blFirstHeaderWaits;
    path.blFirstHeaderWaits = 0;
    if (wait) {
        if (ReadPacketHeader(*pipe, h)) return true;
        // A blocking read fails only on an aborted or failed pipe: the page cannot go on.
        const int32_t s = pipe->Status();
        ctx->lLastStatus = s != 0 ? s : RZ_ERR_OTHER;
        return false;
    }
    pipe->SetNonBlockingRead(true);
    const bool got = ReadPacketHeader(*pipe, h);
    pipe->SetNonBlockingRead(false);
    if (!got) {
        if (pipe->Status() != 0) {
            ctx->lLastStatus = pipe->Status();
        } else {
            path.blHeaderMissing = 1;
        }
    }
    return got;
}

void TraceHeader(const char* prefix, const PacketHeader& h) {
    DebugPrint(1, "%sGet Packet type=%d ", prefix, int(h.type));
    DebugPrint(1, "%sGet Packet dwSize=%d ", prefix, int(h.dwSize));
    DebugPrint(1, "%sGet Packet bADFStatus=%d ", prefix, int(h.bADFStatus));
    DebugPrint(1, "%sGet Packet lStatusLong=%d ", prefix, int(h.lStatusLong));
    DebugPrint(1, "%sGet Packet lMessageStatusLong=%d ", prefix, int(h.lMessageStatusLong));
}

// Reads an image-information payload into the context's page facts and JPEG tables.
bool TakeImageInfo(DeviceContext* ctx, Pipe* pipe, const PacketHeader& h) {
    ImageInfoPayload info;
    if (!ReadImageInfoPayload(*pipe, h, &info)) {
        if (pipe->Status() != 0) {
            ctx->lLastStatus = pipe->Status();
            return false;
        }
        return true;   // a malformed payload was skipped; the page goes on
    }
    OsCritSecEnter(ctx->pJobCritSec);
    ctx->dwImageWidth = info.dwImageWidth;
    ctx->dwImageHeight = info.dwImageHeight;
    ctx->dwImageSize = info.dwImageSize;
    ctx->wImageJPEGDRI = info.wImageJPEGDRI;
    ctx->dwImageBytesPerLine = info.dwBytesPerLine;
    ctx->dwImageScanMode = info.dwImageScanMode;
    std::memcpy(ctx->abyQuantTables[0], info.luminanceTable, 64);
    std::memcpy(ctx->abyQuantTables[1], info.chrominanceTable, 64);
    OsCritSecLeave(ctx->pJobCritSec);
    return true;
}

// Drops the filler once the packet's valid bytes are taken, so the next header is in step.
bool DropPacketFiller(DeviceContext* ctx) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    if (path.dwPacketRemain != 0 || path.dwPacketFiller == 0) return true;
    const uint32_t n = path.dwPacketFiller;
    path.dwPacketFiller = 0;
    if (path.pReadPipe && path.pReadPipe->Read(n, nullptr)) return true;
    const int32_t s = path.pReadPipe ? path.pReadPipe->Status() : 0;
    ctx->lLastStatus = s != 0 ? s : RZ_ERR_OTHER;
    return false;
}

// Padding starts at a line end, so at a pixel's first byte.
void StartPadding(DeviceContext* ctx) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    path.blEopReached = 1;
    path.dwPaddingPhase = 0;
}

// Padding over several blocks: a block need not end on a whole pixel, so each fill goes on
// where the previous one stopped and writes every byte.
void FillPaddingRun(uint8_t* out, uint32_t size, const uint8_t colour[3], uint32_t mode, uint32_t bitsPerPixel,
                    uint32_t phase) {
    uint8_t pixel[6];
    const uint32_t n = PaddingPixelBytes(mode, bitsPerPixel);
    FillPaddingColor(pixel, n, colour, mode, bitsPerPixel);
    if (n == 1) {
        std::memset(out, pixel[0], size);
        return;
    }
    // One period by hand, then copies of what is already filled, doubling each time.
    uint32_t done = std::min(size, n);
    for (uint32_t i = 0; i < done; ++i) out[i] = pixel[(phase + i) % n];
    while (done < size) {
        const uint32_t take = std::min(done / n * n, size - done);
        std::memcpy(out + done, out, take);
        done += take;
    }
}

// An end of file ends one of the scanner's files, not the page: the scanner reads on in the
// same side, and the page ends at its end of page (ending it at the file's end left the
// rest of the side to the page's end, which read it away). Only where the sides turn at
// an end of file does it end the front side's page.
bool FileEndInsidePage(const DeviceContext* ctx, uint32_t type) {
    return type == EofPacket && !JobDuplex(*ctx).sidesTurnAtEof;
}

bool DuplexByPages(const DeviceContext* ctx) {
    return IsDuplexMethod(ctx->JobIOScanParameter.ScanMethod) && !JobDuplex(*ctx).continuous;
}

// The header's message goes with the block. A front multi-feed that the duplex mode forwards
// to the rear page is noted for it (and, in mode 1, withdrawn from the front). True when the
// header's status is such a forwarded multi-feed (it does not fail the block).
bool TakeMessage(DeviceContext* ctx, const PacketHeader& h, bool front, BlockMessages* into) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    if (h.type == RearMessagePacket) {
        path.rearPageMessages.Add(h.lMessageStatusLong);
        return false;
    }
    bool statusForwarded = false;
    if (front && DuplexByPages(ctx) && !JobDuplex(*ctx).rearCarriesPackets) {
        const uint32_t mode = ctx->pScanner.get() ? ctx->pScanner->GetMultiFeedMode() : kMultiFeedFrontOnly;
        const uint32_t bytes = h.type == ImagePacket ? h.dwSize : 0;
        if (h.lMessageStatusLong == RZ_MSG_MULTI_FEED && (mode == kMultiFeedToRear || mode == kMultiFeedBothPages)) {
            path.blRearForwardPending = 1;
            path.blRearForwardIsMessage = 1;
            path.lRearForwardCode = RZ_MSG_MULTI_FEED;
            path.dwRearForwardBytes = bytes + path.dwFrontPageBytes;
            path.dwRearForwardCount = 0;
            DebugPrint(1, " Get Multi Feed Message: Forward multi feed message to rear");
        }
        if (h.lStatusLong == RZ_MSG_MULTI_FEED && mode == kMultiFeedToRear) {
            path.blRearForwardPending = 1;
            path.blRearForwardIsMessage = 0;
            path.lRearForwardCode = RZ_MSG_MULTI_FEED;
            path.dwRearForwardBytes = bytes + path.dwFrontPageBytes;
            path.dwRearForwardCount = 0;
            statusForwarded = true;
            DebugPrint(1, " Get Multi Feed error : Forward multi feed error to rear");
        }
        if (h.lMessageStatusLong != 0 && !(h.lMessageStatusLong == RZ_MSG_MULTI_FEED && mode == kMultiFeedToRear)) {
            into->Add(h.lMessageStatusLong);
        } else if (h.lMessageStatusLong != 0) {
            DebugPrint(1, " Get Multi Feed Message: Reset front message");
        }
    } else {
        into->Add(h.lMessageStatusLong);
    }
    return statusForwarded;
}

// The common part of taking a header: message, status, type and size.
bool TakeHeader(DeviceContext* ctx, const PacketHeader& h, bool front) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    bool result = true;
    path.dwPrevPacketType = path.dwPacketType;
    const bool statusForwarded = TakeMessage(ctx, h, front, &path.messagesPending);
    if (h.lStatusLong != 0 && !statusForwarded) {
        ctx->lLastStatus = h.lStatusLong;
        result = false;
    }
    path.dwPacketType = h.type;
    // A page-ending packet may carry the whole device read: only its valid part is image,
    // the rest is filler (or the next page's start) and must not reach the application.
    uint32_t valid = h.dwSize;
    if (h.type == ImagePacket && h.dwEffectiveSize < h.dwSize) valid = h.dwEffectiveSize;
    path.dwPacketRemain = valid;
    path.dwPacketFiller = h.dwSize - valid;
    path.bPacketADFStatus = h.bADFStatus;
    return result;
}

// Payloads the reader does not deliver as image data are consumed here so the stream
// stays in step.
bool ConsumeOtherPayload(DeviceContext* ctx, Pipe* pipe, const PacketHeader& h) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    if (h.type == ImageInfoPacket) {
        const bool ok = TakeImageInfo(ctx, pipe, h);
        path.dwPacketRemain = 0;
        return ok;
    }
    if (h.type == MicrPacket) {
        ReadMicrPayload(*pipe, h, &JobStateOf(ctx).Micr);
        path.dwPacketRemain = 0;
        DebugPrint(1, "AP get micr data ");
        DebugPrint(1, "RecordNo=%d", int(JobStateOf(ctx).Micr.RecordNo));
        DebugPrint(1, "FontType=%d", int(JobStateOf(ctx).Micr.FontType));
        return pipe->Status() == 0;
    }
    if (h.type != ImagePacket && h.dwSize != 0) {
        SkipPacketPayload(*pipe, h);
        path.dwPacketRemain = 0;
    }
    return true;
}

// Continuous scanning: a page has ended and no paper follows it, so the job's release-unit
// packet comes next. A message on it (from the scanner's media check after the page) is that
// page's: it is taken now, and the header is kept for the reader or the job's end.
void KeepJobEndAfterLastPage(DeviceContext* ctx) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    if (!JobStateOf(ctx).blContinuousScan || (ctx->bADFStatus & kAdfPaperPresent) || path.blHeaderKept ||
        path.blReadJobEnded || !path.pReadPipe)
        return;
    PacketHeader next;
    if (!ReadPacketHeader(*path.pReadPipe, &next)) return;
    TraceHeader(" (After the last page) ", next);
    if (next.type == ReleaseUnitPacket) {
        path.messagesPending.Add(next.lMessageStatusLong);
        next.lMessageStatusLong = 0;
    }
    path.keptHeader = next;
    path.blHeaderKept = 1;
}

bool GetImageToBufferPageScan(DeviceContext* ctx) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    DebugPrint(1, "=>GetImageToBufferPageScan");
    bool result = true;
    PacketHeader h;
    switch (path.dwReadStage) {
    case kReadFrontPage: {
        if (!ReadHeader(ctx, path.pReadPipe, &h)) {
            DebugPrint(1, "<=GetImageToBufferPageScan Ret=%d", 0);
            return false;
        }
        TraceHeader(" (Front) ", h);
        result = TakeHeader(ctx, h, true);
        if (h.type == ImageInfoPacket || h.type == MicrPacket || (h.type != ImagePacket && h.dwSize)) {
            if (!ConsumeOtherPayload(ctx, path.pReadPipe, h)) result = false;
        } else if (h.type == ImagePacket && DuplexByPages(ctx)) {
            path.dwFrontPageBytes += h.dwSize;
        }
        if (IsPageEndPacket(h.type) && !FileEndInsidePage(ctx, h.type)) path.dwReadStage = kReadAfterEnd;
        break;
    }
    case kReadAfterEnd:
        path.dwPacketType = EopPacket;
        path.dwPrevPacketType = ImagePacket;
        path.dwPacketRemain = 0;
        StartPadding(ctx);
        path.dwReadStage = DuplexByPages(ctx) ? kReadRearPage : kReadFrontPage;
        break;
    case kReadRearPage:
        path.pReadPipe = JobPipesOf(*ctx).rearRead;
        path.pReadPipeRear = nullptr;
        if (JobDuplex(*ctx).rearCarriesPackets) {
            // The rear page has packets of its own.
            if (!ReadHeader(ctx, path.pReadPipe, &h)) {
                DebugPrint(1, "<=GetImageToBufferPageScan Ret=%d", 0);
                return false;
            }
            TraceHeader(" (Rear) ", h);
            result = TakeHeader(ctx, h, false);
            if (h.type != ImagePacket) {
                if (!ConsumeOtherPayload(ctx, path.pReadPipe, h)) result = false;
            }
            if (IsPageEndPacket(h.type) && !FileEndInsidePage(ctx, h.type)) path.dwReadStage = kReadRearEnd;
            break;
        }
        // The rear travels as raw bytes, as long as the front page; the bytes read now
        // start the rear page's image data.
        path.dwPrevPacketType = EopPacket;
        path.dwPacketType = ImagePacket;
        if (path.blRearForwardPending) {
            if (path.dwRearForwardCount == 0) {
                const uint32_t n = std::min(path.dwRearForwardBytes, path.dwFrontPageBytes);
                path.dwPacketRemain = n;
                path.dwFrontPageBytes -= n;
                path.dwRearForwardCount = 1;
                DebugPrint(1, " Raise Forwarded message/status (1st time) : Not send error");
            } else {
                path.dwPacketRemain = path.dwFrontPageBytes;
                if (path.blRearForwardIsMessage) {
                    DebugPrint(1, " Raise forwarded message (2nd time) : set message");
                    path.messagesPending.Add(path.lRearForwardCode);
                } else {
                    DebugPrint(1, " Raise forwarded status (2nd time) : set status");
                    ctx->lLastStatus = path.lRearForwardCode;
                    result = false;
                }
                path.blRearForwardPending = 0;
                path.dwRearForwardCount = 0;
                path.dwFrontPageBytes = 0;
                path.dwReadStage = kReadRearEnd;
            }
        } else {
            path.dwPacketRemain = path.dwFrontPageBytes;
            path.dwFrontPageBytes = 0;
            path.dwReadStage = kReadRearEnd;
        }
        break;
    case kReadRearEnd:
        path.dwPacketType = EopPacket;
        path.dwPrevPacketType = ImagePacket;
        StartPadding(ctx);
        path.dwPacketRemain = 0;
        path.dwReadStage = kReadFrontPage;
        break;
    default:
        break;
    }
    DebugPrint(1, "<=GetImageToBufferPageScan Ret=%d", result ? 1 : 0);
    return result;
}

// Continuous scanning: pages follow each other in one stream. Every packet's type is
// interpreted, so a short page's information or end packet is never taken for pixels.
bool GetImageToBufferContinuousScan(DeviceContext* ctx) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    DebugPrint(1, "=>GetImageToBufferContinuousScan");
    DebugPrint(1, "  Continous mode, entry stage=%d", int(path.dwReadStage));
    PacketHeader h;
    if (!ReadHeader(ctx, path.pReadPipe, &h)) {
        DebugPrint(1, "<=GetImageToBufferContinuousScan Ret=%d", 0);
        return false;
    }
    TraceHeader(" ", h);
    bool result = TakeHeader(ctx, h, false);
    switch (h.type) {
    case ImagePacket:
        if (path.dwReadStage != 0) path.dwReadStage = (path.dwReadStage == 1) ? 2 : 0;
        break;
    case EosPacket:
    case EopPacket:
        path.dwReadStage = 1;
        ctx->bADFStatus = h.bADFStatus;
        // The page's information packet comes between its data and its end: the end
        // closes the data all the same.
        path.dwPrevPacketType = ImagePacket;
        break;
    case ReleaseUnitPacket:
        // The job's last packet: nothing follows, so it ends the scan for the reader.
        if (h.blJobFinished) {
            path.blReadJobEnded = 1;
            path.dwPrevPacketType = ImagePacket;
            path.dwPacketType = EosPacket;
        }
        break;
    case ImageInfoPacket:
    case MicrPacket:
        if (!ConsumeOtherPayload(ctx, path.pReadPipe, h)) result = false;
        break;
    default:
        DebugPrint(1, "  [Error] Continous image to %d Packet Type", int(h.type));
        if (!ConsumeOtherPayload(ctx, path.pReadPipe, h)) result = false;
        break;
    }
    DebugPrint(1, "  Continous mode, exit stage=%d", int(path.dwReadStage));
    DebugPrint(1, "<=GetImageToBufferContinuousScan Ret=%d", result ? 1 : 0);
    return result;
}

}  // namespace

bool GetImageToBuffer(DeviceContext* ctx) {
    return JobStateOf(ctx).blContinuousScan ? GetImageToBufferContinuousScan(ctx) : GetImageToBufferPageScan(ctx);
}

void ResetReadPathFront(DeviceContext* ctx) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    path = ReadPathState{};
    path.bPacketADFStatus = ctx->bADFStatus;
    path.pReadPipe = JobPipesOf(*ctx).frontRead;
    path.pReadPipeRear = JobPipesOf(*ctx).rearRead;
    path.dwPrevPacketType = EopPacket;
}

void ResetReadPathContinuous(DeviceContext* ctx) {
    ResetReadPathFront(ctx);
    ReadPathState& path = JobStateOf(ctx).readPath;
    path.dwReadStage = 3;
    path.dwPacketType = EopPacket;
}

void ResetReadPathRear(DeviceContext* ctx) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    static_cast<PageReadState&>(path) = PageReadState{};
    path.bPacketADFStatus = ctx->bADFStatus;
    path.dwReadStage = kReadRearPage;
}

bool ReadScanInternal(DeviceContext* ctx, ReadScanRequest* rq) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    DebugPrint(1, "=> ReadScanInternal");
    DebugPrint(1, "ReadScanInternal: ->pBuffer=%p", static_cast<void*>(rq->pBuffer));
    DebugPrint(1, "ReadScanInternal: ->pBufferRear=%p", static_cast<void*>(rq->pBufferRear));
    DebugPrint(1, "ReadScanInternal: ->dwBufferSize=%d", int(rq->dwBufferSize));
    rq->dwEffectiveSize = 0;
    rq->blEOP = rq->blEOF = rq->blEOS = 0;
    rq->lStatusLong = rq->lMessageLong = 0;
    rq->messages = BlockMessages{};
    path.blFirstHeaderWaits = 1;

    ScanParameter ap;
    ctx->pScanner->GetAPScanParameter(&ap);
    // Continuous duplex reads the rear bytes too: with the rear side alone only those
    // (the front bytes are dropped), else both; a null rear buffer means the front one.
    const bool readRear = JobDuplex(*ctx).continuous;
    const bool dropFront = readRear && JobDuplex(*ctx).asksRearOfDuplex;
    uint8_t* front = rq->pBuffer;
    uint8_t* rear = readRear ? (rq->pBufferRear ? rq->pBufferRear : front) : nullptr;
    const bool separateRear = rear && rear != front;
    const uint32_t mode = ScanModeLow24(ap.ScanMode);

    // Continuous scanning: after the job's last packet only padding is left.
    bool zeroPad = (IsAdfMethod(ap.ScanMethod) && !(path.bPacketADFStatus & kAdfPaperPresent)) || path.blReadJobEnded;
    bool result = ctx->lLastStatus == 0;
    bool ended = false;   // the block took a page, file or scan end
    // The packet just taken: an end directly after image data ends the block's page.
    auto takeEnd = [&]() {
        const uint32_t p = path.dwPrevPacketType;
        const uint32_t c = path.dwPacketType;
        if (p == EopPacket && c == ImagePacket) {
            rq->dwEffectiveSize = 0;
        } else if (p == ImagePacket && (c == EopPacket || c == EofPacket || c == EosPacket)) {
            if (c == EopPacket) rq->blEOP = 1;
            if (c == EofPacket) rq->blEOF = 1;
            if (c == EosPacket) rq->blEOS = 1;
            ended = true;
            // The pair is taken once.
            path.dwPrevPacketType = c;
            if (JobStateOf(ctx).blContinuousScan || ctx->blZeroPadding) {
                zeroPad = true;
            } else {
                StartPadding(ctx);
            }
            if (c != EofPacket) KeepJobEndAfterLastPage(ctx);
        }
    };
    uint32_t filled = 0;
    while (result && filled < rq->dwBufferSize) {
        const uint32_t r = rq->dwBufferSize - filled;
        if (path.blEopReached) {
            DebugPrint(1, "ReadScanInternal : EOP padding to AP buffer size = %d", int(r));
            const uint8_t* colour = JobStateOf(ctx).page.blRearPageNext ? ctx->abyPaddingRear : ctx->abyPaddingFront;
            const uint32_t phase = path.dwPaddingPhase;
            FillPaddingRun(front + filled, r, colour, mode, ap.BitsPerPixel, phase);
            if (separateRear) FillPaddingRun(rear + filled, r, ctx->abyPaddingRear, mode, ap.BitsPerPixel, phase);
            path.dwPaddingPhase = uint32_t((uint64_t(phase) + r) % PaddingPixelBytes(mode, ap.BitsPerPixel));
            filled += r;
        } else if (zeroPad) {
            break;   // the rest is zero-filled below
        } else if (path.dwPacketRemain > 0) {
            const uint32_t n = std::min(path.dwPacketRemain, r);
            DebugPrint(1, "ReadScanInternal : Copy from pipe to AP buffer size = %d", int(n));
            bool ok = true;
            if (readRear && path.pReadPipeRear) ok = path.pReadPipeRear->Read(n, rear + filled);
            if (ok) ok = path.pReadPipe->Read(n, dropFront ? nullptr : front + filled);
            if (!ok) {
                const int32_t s = path.pReadPipe->Status();
                ctx->lLastStatus = s != 0 ? s : RZ_ERR_OTHER;
                result = false;
                break;
            }
            path.dwPacketRemain -= n;
            rq->dwEffectiveSize += n;
            filled += n;
            if (!DropPacketFiller(ctx)) {
                result = false;
                break;
            }
        } else {
            DebugPrint(1, "=>GetImageToBuffer");
            result = GetImageToBuffer(ctx) && DropPacketFiller(ctx);
            DebugPrint(1, "<=GetImageToBuffer Ret=%d", result ? 1 : 0);
            // No header came (none had arrived): the pair is still the last packet's, whose
            // data are in the block already.
            if (!path.blHeaderMissing) takeEnd();
        }
    }
    if (rq->dwPageBytesLeft != 0 && JobStateOf(ctx).blContinuousScan && !ended && !zeroPad && !path.blEopReached &&
        (result || path.blHeaderMissing) && rq->dwEffectiveSize >= rq->dwPageBytesLeft && path.dwPacketRemain == 0) {
        // The block brings the page's last byte. In one stream the page's end follows after
        // the scanner's media check: it is waited for and taken with the block, with the
        // messages it brings, or the page's end would open the application's next page.
        DebugPrint(1, "ReadScanInternal : page's last byte, take its end");
        path.blHeaderMissing = 0;
        result = true;
        while (result && !ended && path.dwPacketRemain == 0) {
            path.blFirstHeaderWaits = 1;   // waits
            result = GetImageToBuffer(ctx) && DropPacketFiller(ctx);
            if (!path.blHeaderMissing) takeEnd();
        }
    }
    if (path.blHeaderMissing) {
        DebugPrint(1, "Not enought data!!");
        path.blHeaderMissing = 0;
        result = true;
    }
    if (filled < rq->dwBufferSize) {
        const uint32_t r = rq->dwBufferSize - filled;
        DebugPrint(1, "ReadScanInternal : Do useless data padding to AP buffer size = %d", int(r));
        std::memset(front + filled, 0, r);
        if (separateRear) std::memset(rear + filled, 0, r);
    }
    if (path.messagesPending.count != 0) {
        BlockMessages& m = path.messagesPending;
        for (uint32_t i = 0; i < m.count; ++i) DebugPrint(1, "ReadScanInternal : Have Message = %d", int(m.code[i]));
        // The last message, or the multiple feed among them: the one RZStopScan may answer.
        const int32_t last = m.Has(RZ_MSG_MULTI_FEED) ? RZ_MSG_MULTI_FEED : m.code[m.count - 1];
        ctx->lLastMessage = last;
        path.blPageMessageTaken = 1;
        if (m.Has(RZ_MSG_MULTI_FEED)) path.blPageMultiFeedTaken = 1;
        rq->messages = m;
        rq->lMessageLong = last;
        m = BlockMessages{};
        result = false;
    }
    rq->lStatusLong = ctx->lLastStatus;
    DebugPrint(1, "ReadScanInternal : ->dwEffectiveSize = %d", int(rq->dwEffectiveSize));
    DebugPrint(1, "ReadScanInternal : ->blEOP = %d", int(rq->blEOP));
    DebugPrint(1, "ReadScanInternal : ->blEOF = %d", int(rq->blEOF));
    DebugPrint(1, "ReadScanInternal : ->blEOS = %d", int(rq->blEOS));
    DebugPrint(1, "ReadScanInternal : ->lStatusLong = %ld", long(rq->lStatusLong));
    DebugPrint(1, "ReadScanInternal : ->lMessageLong = %ld", long(rq->lMessageLong));
    DebugPrint(1, "<= ReadScanInternal ret=%d", result ? 1 : 0);
    return result;
}

void ReadScanWithdrawBuffer(DeviceContext* ctx) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    DebugPrint(1, "=>ReadScanWithdrawBuffer");
    if (path.dwPacketRemain > 0) {
        DebugPrint(1, "Skip pipe : Front=%p Rear=%p Size=%d", static_cast<void*>(path.pReadPipe),
                   static_cast<void*>(path.pReadPipeRear), int(path.dwPacketRemain));
        if (path.pReadPipe) path.pReadPipe->Read(path.dwPacketRemain, nullptr);
        if (JobDuplex(*ctx).continuous && path.pReadPipeRear)
            path.pReadPipeRear->Read(path.dwPacketRemain, nullptr);
        path.dwPacketRemain = 0;
    }
    if (path.dwPacketFiller > 0 && path.pReadPipe)
        path.pReadPipe->Read(path.dwPacketFiller, nullptr);
    path.dwPacketFiller = 0;
    if (path.blHeaderKept) {
        // The next page's first packet, which no page will read now.
        const PacketHeader& h = path.keptHeader;
        if (JobDuplex(*ctx).continuous && path.pReadPipeRear && IsImagePacket(h))
            path.pReadPipeRear->Read(h.dwSize, nullptr);
        if (path.pReadPipe) SkipPacketPayload(*path.pReadPipe, h);
        path.blHeaderKept = 0;
    }
    DebugPrint(1, "<=ReadScanWithdrawBuffer");
}

bool ReadPastFailedPage(DeviceContext* ctx) {
    ReadScanWithdrawBuffer(ctx);
    ReadPathState& path = JobStateOf(ctx).readPath;
    Pipe* pipe = path.pReadPipe;
    // The page's failure came with the job's last packet: nothing follows.
    if (!pipe || path.blReadJobEnded) return false;
    const bool rear = JobDuplex(*ctx).continuous && path.pReadPipeRear;
    PacketHeader h;
    for (;;) {
        if (!ReadPacketHeader(*pipe, &h)) return false;
        TraceHeader(" (Failed page) ", h);
        if (rear && IsImagePacket(h) && !path.pReadPipeRear->Read(h.dwSize, nullptr)) return false;
        if (!SkipPacketPayload(*pipe, h)) return false;
        if (h.type == ReleaseUnitPacket && h.blJobFinished) {
            path.blReadJobEnded = 1;
            return false;
        }
        if (h.type == EopPacket || h.type == EosPacket) break;
    }
    // As after a page end the reader took.
    ctx->bADFStatus = h.bADFStatus;
    path.dwReadStage = 1;
    path.dwPacketType = path.dwPrevPacketType = h.type;
    path.dwPacketRemain = path.dwPacketFiller = 0;
    path.messagesPending = BlockMessages{};
    if (!(h.bADFStatus & kAdfPaperPresent)) return false;
    // Paper followed the page; whether a page comes of it the next packet tells (the IO
    // thread may have ended the job all the same). It waits for the next page's first data.
    PacketHeader next;
    if (!ReadPacketHeader(*pipe, &next)) return false;
    TraceHeader(" (Next page) ", next);
    if (next.type == ReleaseUnitPacket && next.blJobFinished) {
        path.blReadJobEnded = 1;
        return false;
    }
    path.keptHeader = next;
    path.blHeaderKept = 1;
    return true;
}

void BlockMessages::Add(int32_t message) {
    if (message == 0 || Has(message) || count == kMax) return;
    code[count++] = message;
}

void BlockMessages::Add(const BlockMessages& other) {
    for (uint32_t i = 0; i < other.count; ++i) Add(other.code[i]);
}

bool BlockMessages::Has(int32_t message) const {
    for (uint32_t i = 0; i < count; ++i)
        if (code[i] == message) return true;
    return false;
}

void ReadOnToSheetRelease(DeviceContext* ctx, BlockMessages* messages) {
    JobState& job = JobStateOf(ctx);
    ReadPathState& path = job.readPath;
    if (job.blContinuousScan || path.blSheetReadAhead) return;
    path.blSheetReadAhead = 1;
    const bool rearPage = job.page.blRearPageNext != 0;
    if (rearPage && !JobDuplex(*ctx).rearCarriesPackets) {
        // Raw rear bytes have no packets: their own messages came behind the front page's
        // end, and a multiple feed may be forwarded from the front page.
        messages->Add(path.rearPageMessages);
        path.rearPageMessages = BlockMessages{};
        if (path.blRearForwardPending && path.blRearForwardIsMessage) {
            DebugPrint(1, " Raise forwarded message with the rear page's last block");
            messages->Add(path.lRearForwardCode);
            path.blRearForwardPending = 0;
            path.dwRearForwardCount = 0;
        }
        return;
    }
    Pipe* pipe = rearPage ? job.pipes.rearRead : job.pipes.frontRead;
    if (!pipe) return;
    DebugPrint(1, "=>ReadOnToSheetRelease");
    path.pAheadPipe = pipe;
    const char* prefix = rearPage ? " (Rear ahead) " : " (Front ahead) ";
    PacketHeader h;
    if (!path.blEopReached) {
        // The rest of the page past the application's last byte, which EndPage would read
        // away: its bytes are dropped, its messages are the page's. Whatever comes of it, the
        // page's later blocks read no more (EndPage takes the stream on from here).
        const uint32_t rest = path.dwPacketRemain + path.dwPacketFiller;
        path.dwPacketRemain = path.dwPacketFiller = 0;
        StartPadding(ctx);
        path.dwPacketType = path.dwPrevPacketType = EopPacket;
        path.dwReadStage = rearPage || !DuplexByPages(ctx) ? kReadFrontPage : kReadRearPage;
        if (rest != 0 && !pipe->Read(rest, nullptr)) return;
        for (bool end = false; !end;) {
            if (!ReadPacketHeader(*pipe, &h)) return;
            TraceHeader(prefix, h);
            TakeMessage(ctx, h, !rearPage, messages);
            if (h.type == MicrPacket && h.dwSize != 0) {
                path.readAhead.push_back({h, false});
                return;
            }
            path.readAhead.push_back({h, true});
            if (!SkipPacketPayload(*pipe, h)) return;
            // Past an end of file the sheet goes on, and the IO thread learns from EndPage
            // where the application's page ended: EndPage reads the rest.
            if (h.type == EofPacket || h.type == ReleaseUnitPacket) return;
            end = h.type == EopPacket || h.type == EosPacket;
        }
    }
    // The sheet's release-unit packet and what comes before it. Where both pipes carry it,
    // its message is the sheet's and went with the front page.
    for (;;) {
        if (!ReadPacketHeader(*pipe, &h)) return;
        TraceHeader(prefix, h);
        if (!(rearPage && h.type == ReleaseUnitPacket)) TakeMessage(ctx, h, !rearPage, messages);
        path.readAhead.push_back({h, h.dwSize == 0});
        if (h.dwSize != 0 || h.type == ReleaseUnitPacket) break;
    }
    DebugPrint(1, "<=ReadOnToSheetRelease");
}

bool TakeReadAheadHeader(DeviceContext* ctx, const Pipe* pipe, ReadAheadHeader* out) {
    ReadPathState& path = JobStateOf(ctx).readPath;
    if (!pipe || path.readAhead.empty() || path.pAheadPipe != pipe) return false;
    *out = path.readAhead.front();
    path.readAhead.pop_front();
    return true;
}
