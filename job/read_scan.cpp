#include "job/read_scan.h"

#include <algorithm>
#include <cstring>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/status.h"
#include "device/control_bits.h"
#include "device/device_context.h"
#include "device/scanner.h"
#include "job/callback_status.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"

namespace {
ReadPathState& Path(DeviceContext* ctx) { return ctx->pJob->readPath; }


// Reads the next header; waits only for the first header of a call or with a fixed
// block size, so a block without one delivers what has arrived.
bool ReadHeader(DeviceContext* ctx, Pipe* pipe, PacketHeader* h) {
    if (Path(ctx).blHeaderKept) {
        *h = Path(ctx).keptHeader;
        Path(ctx).blHeaderKept = 0;
        Path(ctx).blFirstHeaderWaits = 0;
        return true;
    }
    if (!pipe) {
        ctx->lLastStatus = RZ_ERR_OTHER;
        return false;
    }
    const bool wait = ctx->dwAPBlockSize != 0 || Path(ctx).blFirstHeaderWaits;
    Path(ctx).blFirstHeaderWaits = 0;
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
            Path(ctx).blHeaderMissing = 1;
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
    if (Path(ctx).dwPacketRemain != 0 || Path(ctx).dwPacketFiller == 0) return true;
    const uint32_t n = Path(ctx).dwPacketFiller;
    Path(ctx).dwPacketFiller = 0;
    if (Path(ctx).pReadPipe && Path(ctx).pReadPipe->Read(n, nullptr)) return true;
    const int32_t s = Path(ctx).pReadPipe ? Path(ctx).pReadPipe->Status() : 0;
    ctx->lLastStatus = s != 0 ? s : RZ_ERR_OTHER;
    return false;
}

// Padding starts at a line end, so at a pixel's first byte.
void StartPadding(DeviceContext* ctx) {
    Path(ctx).blEopReached = 1;
    Path(ctx).dwPaddingPhase = 0;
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

bool DuplexByPages(const DeviceContext* ctx) {
    return ctx->JobIOScanParameter.ScanMethod == 4 && !JobStateOf(ctx).blContinuousDuplex;
}

// The common part of taking a header: message, status (a front multi-feed that the
// duplex mode forwards to the rear page does not fail this block), type and size.
bool TakeHeader(DeviceContext* ctx, const PacketHeader& h, bool front) {
    bool result = true;
    Path(ctx).dwPrevPacketType = Path(ctx).dwPacketType;
    bool statusForwarded = false;
    if (front && DuplexByPages(ctx) && !JobDuplex(*ctx).rearCarriesPackets) {
        const uint32_t mode = ctx->pScanner.get() ? ctx->pScanner->GetMultiFeedMode() : 0;
        const uint32_t bytes = h.type == ImagePacket ? h.dwSize : 0;
        if (h.lMessageStatusLong == RZ_MSG_MULTI_FEED && (mode == 1 || mode == 2)) {
            Path(ctx).blRearForwardPending = 1;
            Path(ctx).blRearForwardIsMessage = 1;
            Path(ctx).lRearForwardCode = RZ_MSG_MULTI_FEED;
            Path(ctx).dwRearForwardBytes = bytes + Path(ctx).dwFrontPageBytes;
            Path(ctx).dwRearForwardCount = 0;
            DebugPrint(1, " Get Multi Feed Message: Forward multi feed message to rear");
        }
        if (h.lStatusLong == RZ_MSG_MULTI_FEED && mode == 1) {
            Path(ctx).blRearForwardPending = 1;
            Path(ctx).blRearForwardIsMessage = 0;
            Path(ctx).lRearForwardCode = RZ_MSG_MULTI_FEED;
            Path(ctx).dwRearForwardBytes = bytes + Path(ctx).dwFrontPageBytes;
            Path(ctx).dwRearForwardCount = 0;
            statusForwarded = true;
            DebugPrint(1, " Get Multi Feed error : Forward multi feed error to rear");
        }
        if (h.lMessageStatusLong != 0 && !(h.lMessageStatusLong == RZ_MSG_MULTI_FEED && mode == 1)) {
            Path(ctx).blMessagePending = 1;
            Path(ctx).lMessagePending = h.lMessageStatusLong;
        } else if (h.lMessageStatusLong != 0) {
            DebugPrint(1, " Get Multi Feed Message: Reset front message");
        }
    } else if (h.lMessageStatusLong != 0) {
        Path(ctx).blMessagePending = 1;
        Path(ctx).lMessagePending = h.lMessageStatusLong;
    }
    if (h.lStatusLong != 0 && !statusForwarded) {
        ctx->lLastStatus = h.lStatusLong;
        result = false;
    }
    Path(ctx).dwPacketType = h.type;
    // A page-ending packet may carry the whole device read: only its valid part is image,
    // the rest is filler (or the next page's start) and must not reach the application.
    uint32_t valid = h.dwSize;
    if (h.type == ImagePacket && h.dwEffectiveSize < h.dwSize) valid = h.dwEffectiveSize;
    Path(ctx).dwPacketRemain = valid;
    Path(ctx).dwPacketFiller = h.dwSize - valid;
    Path(ctx).bPacketADFStatus = h.bADFStatus;
    return result;
}

// Payloads the reader does not deliver as image data are consumed here so the stream
// stays in step.
bool ConsumeOtherPayload(DeviceContext* ctx, Pipe* pipe, const PacketHeader& h) {
    if (h.type == ImageInfoPacket) {
        const bool ok = TakeImageInfo(ctx, pipe, h);
        Path(ctx).dwPacketRemain = 0;
        return ok;
    }
    if (h.type == MicrPacket) {
        ReadMicrPayload(*pipe, h, &JobStateOf(ctx).Micr);
        Path(ctx).dwPacketRemain = 0;
        DebugPrint(1, "AP get micr data ");
        DebugPrint(1, "RecordNo=%d", int(JobStateOf(ctx).Micr.RecordNo));
        DebugPrint(1, "FontType=%d", int(JobStateOf(ctx).Micr.FontType));
        return pipe->Status() == 0;
    }
    if (h.type != ImagePacket && h.dwSize != 0) {
        SkipPacketPayload(*pipe, h);
        Path(ctx).dwPacketRemain = 0;
    }
    return true;
}

bool GetImageToBufferPageScan(DeviceContext* ctx) {
    DebugPrint(1, "=>GetImageToBufferPageScan");
    bool result = true;
    PacketHeader h;
    switch (Path(ctx).dwReadStage) {
    case kReadFrontPage: {
        if (!ReadHeader(ctx, Path(ctx).pReadPipe, &h)) {
            DebugPrint(1, "<=GetImageToBufferPageScan Ret=%d", 0);
            return false;
        }
        TraceHeader(" (Front) ", h);
        result = TakeHeader(ctx, h, true);
        if (h.type == ImageInfoPacket || h.type == MicrPacket || (h.type != ImagePacket && h.dwSize)) {
            if (!ConsumeOtherPayload(ctx, Path(ctx).pReadPipe, h)) result = false;
        } else if (h.type == ImagePacket && DuplexByPages(ctx)) {
            Path(ctx).dwFrontPageBytes += h.dwSize;
        }
        if (IsPageEndPacket(h.type)) Path(ctx).dwReadStage = kReadAfterEnd;
        break;
    }
    case kReadAfterEnd:
        Path(ctx).dwPacketType = EopPacket;
        Path(ctx).dwPrevPacketType = ImagePacket;
        Path(ctx).dwPacketRemain = 0;
        StartPadding(ctx);
        Path(ctx).dwReadStage = DuplexByPages(ctx) ? kReadRearPage : kReadFrontPage;
        break;
    case kReadRearPage:
        Path(ctx).pReadPipe = JobPipesOf(*ctx).rearRead;
        Path(ctx).pReadPipeRear = nullptr;
        if (JobDuplex(*ctx).rearCarriesPackets) {
            // The rear page has packets of its own.
            if (!ReadHeader(ctx, Path(ctx).pReadPipe, &h)) {
                DebugPrint(1, "<=GetImageToBufferPageScan Ret=%d", 0);
                return false;
            }
            TraceHeader(" (Rear) ", h);
            result = TakeHeader(ctx, h, false);
            if (h.type != ImagePacket) {
                if (!ConsumeOtherPayload(ctx, Path(ctx).pReadPipe, h)) result = false;
            }
            if (h.type == EofPacket || h.type == EopPacket || h.type == EosPacket) Path(ctx).dwReadStage = kReadRearEnd;
            break;
        }
        // The rear travels as raw bytes, as long as the front page; the bytes read now
        // start the rear page's image data.
        Path(ctx).dwPrevPacketType = EopPacket;
        Path(ctx).dwPacketType = ImagePacket;
        if (Path(ctx).blRearForwardPending) {
            if (Path(ctx).dwRearForwardCount == 0) {
                const uint32_t n = std::min(Path(ctx).dwRearForwardBytes, Path(ctx).dwFrontPageBytes);
                Path(ctx).dwPacketRemain = n;
                Path(ctx).dwFrontPageBytes -= n;
                Path(ctx).dwRearForwardCount = 1;
                DebugPrint(1, " Raise Forwarded message/status (1st time) : Not send error");
            } else {
                Path(ctx).dwPacketRemain = Path(ctx).dwFrontPageBytes;
                if (Path(ctx).blRearForwardIsMessage) {
                    DebugPrint(1, " Raise forwarded message (2nd time) : set message");
                    Path(ctx).blMessagePending = 1;
                    Path(ctx).lMessagePending = Path(ctx).lRearForwardCode;
                } else {
                    DebugPrint(1, " Raise forwarded status (2nd time) : set status");
                    ctx->lLastStatus = Path(ctx).lRearForwardCode;
                    result = false;
                }
                Path(ctx).blRearForwardPending = 0;
                Path(ctx).dwRearForwardCount = 0;
                Path(ctx).dwFrontPageBytes = 0;
                Path(ctx).dwReadStage = kReadRearEnd;
            }
        } else {
            Path(ctx).dwPacketRemain = Path(ctx).dwFrontPageBytes;
            Path(ctx).dwFrontPageBytes = 0;
            Path(ctx).dwReadStage = kReadRearEnd;
        }
        break;
    case kReadRearEnd:
        Path(ctx).dwPacketType = EopPacket;
        Path(ctx).dwPrevPacketType = ImagePacket;
        StartPadding(ctx);
        Path(ctx).dwPacketRemain = 0;
        Path(ctx).dwReadStage = kReadFrontPage;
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
    DebugPrint(1, "=>GetImageToBufferContinuousScan");
    DebugPrint(1, "  Continous mode, entry stage=%d", int(Path(ctx).dwReadStage));
    PacketHeader h;
    if (!ReadHeader(ctx, Path(ctx).pReadPipe, &h)) {
        DebugPrint(1, "<=GetImageToBufferContinuousScan Ret=%d", 0);
        return false;
    }
    TraceHeader(" ", h);
    bool result = TakeHeader(ctx, h, false);
    switch (h.type) {
    case ImagePacket:
        if (Path(ctx).dwReadStage != 0) Path(ctx).dwReadStage = (Path(ctx).dwReadStage == 1) ? 2 : 0;
        break;
    case EosPacket:
    case EopPacket:
        Path(ctx).dwReadStage = 1;
        Path(ctx).blAppPageOpen = 0;
        ctx->bADFStatus = h.bADFStatus;
        // The page's information packet comes between its data and its end: the end
        // closes the data all the same.
        Path(ctx).dwPrevPacketType = ImagePacket;
        break;
    case ReleaseUnitPacket:
        // The job's last packet: nothing follows, so it ends the scan for the reader.
        if (h.blJobFinished) {
            Path(ctx).blReadJobEnded = 1;
            Path(ctx).dwPrevPacketType = ImagePacket;
            Path(ctx).dwPacketType = EosPacket;
        }
        break;
    case ImageInfoPacket:
    case MicrPacket:
        if (!ConsumeOtherPayload(ctx, Path(ctx).pReadPipe, h)) result = false;
        break;
    default:
        DebugPrint(1, "  [Error] Continous image to %d Packet Type", int(h.type));
        if (!ConsumeOtherPayload(ctx, Path(ctx).pReadPipe, h)) result = false;
        break;
    }
    DebugPrint(1, "  Continous mode, exit stage=%d", int(Path(ctx).dwReadStage));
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
    ReadPathState& path = ctx->pJob->readPath;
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
    DebugPrint(1, "=> ReadScanInternal");
    DebugPrint(1, "ReadScanInternal: ->pBuffer=%p", static_cast<void*>(rq->pBuffer));
    DebugPrint(1, "ReadScanInternal: ->pBufferRear=%p", static_cast<void*>(rq->pBufferRear));
    DebugPrint(1, "ReadScanInternal: ->dwBufferSize=%d", int(rq->dwBufferSize));
    rq->dwEffectiveSize = 0;
    rq->blEOP = rq->blEOF = rq->blEOS = 0;
    rq->lStatusLong = rq->lMessageLong = 0;
    Path(ctx).blFirstHeaderWaits = 1;
    Path(ctx).blAppPageOpen = 1;

    ScanParameter ap;
    ctx->pScanner->GetAPScanParameter(&ap);
    // Continuous duplex reads the rear bytes too: with the rear side alone only those
    // (the front bytes are dropped), else both; a null rear buffer means the front one.
    const bool readRear = JobStateOf(ctx).blContinuousDuplex != 0;
    const bool dropFront = readRear && JobStateOf(ctx).blRearOnly;
    uint8_t* front = rq->pBuffer;
    uint8_t* rear = readRear ? (rq->pBufferRear ? rq->pBufferRear : front) : nullptr;
    const bool separateRear = rear && rear != front;
    const uint32_t mode = ap.ScanMode & 0xFFFFFF;

    // Continuous scanning: after the job's last packet only padding is left.
    bool zeroPad = (IsAdfMethod(ap.ScanMethod) && !(Path(ctx).bPacketADFStatus & kAdfPaperPresent)) || Path(ctx).blReadJobEnded;
    bool result = ctx->lLastStatus == 0;
    uint32_t filled = 0;
    while (result && filled < rq->dwBufferSize) {
        const uint32_t r = rq->dwBufferSize - filled;
        if (Path(ctx).blEopReached) {
            DebugPrint(1, "ReadScanInternal : EOP padding to AP buffer size = %d", int(r));
            const uint8_t* colour = ctx->pJob->page.blRearPageNext ? ctx->abyPaddingRear : ctx->abyPaddingFront;
            const uint32_t phase = Path(ctx).dwPaddingPhase;
            FillPaddingRun(front + filled, r, colour, mode, ap.BitsPerPixel, phase);
            if (separateRear) FillPaddingRun(rear + filled, r, ctx->abyPaddingRear, mode, ap.BitsPerPixel, phase);
            Path(ctx).dwPaddingPhase = uint32_t((uint64_t(phase) + r) % PaddingPixelBytes(mode, ap.BitsPerPixel));
            filled += r;
        } else if (zeroPad) {
            break;   // the rest is zero-filled below
        } else if (Path(ctx).dwPacketRemain > 0) {
            const uint32_t n = std::min(Path(ctx).dwPacketRemain, r);
            DebugPrint(1, "ReadScanInternal : Copy from pipe to AP buffer size = %d", int(n));
            bool ok = true;
            if (readRear && Path(ctx).pReadPipeRear) ok = Path(ctx).pReadPipeRear->Read(n, rear + filled);
            if (ok) ok = Path(ctx).pReadPipe->Read(n, dropFront ? nullptr : front + filled);
            if (!ok) {
                const int32_t s = Path(ctx).pReadPipe->Status();
                ctx->lLastStatus = s != 0 ? s : RZ_ERR_OTHER;
                result = false;
                break;
            }
            Path(ctx).dwPacketRemain -= n;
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
            const uint32_t p = Path(ctx).dwPrevPacketType;
            const uint32_t c = Path(ctx).dwPacketType;
            if (p == EopPacket && c == ImagePacket) {
                rq->dwEffectiveSize = 0;
            } else if (p == ImagePacket && (c == EopPacket || c == EofPacket || c == EosPacket)) {
                if (c == EopPacket) rq->blEOP = 1;
                if (c == EofPacket) rq->blEOF = 1;
                if (c == EosPacket) rq->blEOS = 1;
                // The pair is taken once.
                Path(ctx).dwPrevPacketType = c;
                if (JobStateOf(ctx).blContinuousScan || ctx->blZeroPadding) {
                    zeroPad = true;
                } else {
                    StartPadding(ctx);
                }
            }
        }
    }
    if (Path(ctx).blHeaderMissing) {
        DebugPrint(1, "Not enought data!!");
        Path(ctx).blHeaderMissing = 0;
        result = true;
    }
    if (filled < rq->dwBufferSize) {
        const uint32_t r = rq->dwBufferSize - filled;
        DebugPrint(1, "ReadScanInternal : Do useless data padding to AP buffer size = %d", int(r));
        std::memset(front + filled, 0, r);
        if (separateRear) std::memset(rear + filled, 0, r);
    }
    if (Path(ctx).blMessagePending) {
        DebugPrint(1, "ReadScanInternal : Have Message = %d", int(Path(ctx).lMessagePending));
        ctx->lLastMessage = Path(ctx).lMessagePending;
        Path(ctx).blPageMessageTaken = 1;
        Path(ctx).blMessagePending = 0;
        rq->lMessageLong = Path(ctx).lMessagePending;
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
    DebugPrint(1, "=>ReadScanWithdrawBuffer");
    if (Path(ctx).dwPacketRemain > 0) {
        DebugPrint(1, "Skip pipe : Front=%p Rear=%p Size=%d", static_cast<void*>(Path(ctx).pReadPipe),
                   static_cast<void*>(Path(ctx).pReadPipeRear), int(Path(ctx).dwPacketRemain));
        if (Path(ctx).pReadPipe) Path(ctx).pReadPipe->Read(Path(ctx).dwPacketRemain, nullptr);
        if (JobStateOf(ctx).blContinuousDuplex && Path(ctx).pReadPipeRear)
            Path(ctx).pReadPipeRear->Read(Path(ctx).dwPacketRemain, nullptr);
        Path(ctx).dwPacketRemain = 0;
    }
    if (Path(ctx).dwPacketFiller > 0 && Path(ctx).pReadPipe)
        Path(ctx).pReadPipe->Read(Path(ctx).dwPacketFiller, nullptr);
    Path(ctx).dwPacketFiller = 0;
    if (Path(ctx).blHeaderKept) {
        // The next page's first packet, which no page will read now.
        const PacketHeader& h = Path(ctx).keptHeader;
        if (JobStateOf(ctx).blContinuousDuplex && Path(ctx).pReadPipeRear && IsImagePacket(h))
            Path(ctx).pReadPipeRear->Read(h.dwSize, nullptr);
        if (Path(ctx).pReadPipe) SkipPacketPayload(*Path(ctx).pReadPipe, h);
        Path(ctx).blHeaderKept = 0;
    }
    DebugPrint(1, "<=ReadScanWithdrawBuffer");
}

bool ReadPastFailedPage(DeviceContext* ctx) {
    ReadScanWithdrawBuffer(ctx);
    ReadPathState& path = Path(ctx);
    Pipe* pipe = path.pReadPipe;
    // The page's failure came with the job's last packet: nothing follows.
    if (!pipe || path.blReadJobEnded) return false;
    const bool rear = JobStateOf(ctx).blContinuousDuplex && path.pReadPipeRear;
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
    path.blAppPageOpen = 0;
    ctx->bADFStatus = h.bADFStatus;
    path.dwReadStage = 1;
    path.dwPacketType = path.dwPrevPacketType = h.type;
    path.dwPacketRemain = path.dwPacketFiller = 0;
    path.blMessagePending = 0;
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
