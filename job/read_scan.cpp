#include "job/read_scan.h"

#include <algorithm>
#include <cstring>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/scanner.h"
#include "job/callback_status.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"

namespace {

// Reads the next header; waits only for the first header of a call or with a fixed
// block size, so a block without one delivers what has arrived.
bool ReadHeader(DeviceContext* ctx, Pipe* pipe, PacketHeader* h) {
    if (!pipe) {
        ctx->lLastStatus = rz::kErrOther;
        return false;
    }
    const bool wait = ctx->dwAPBlockSize != 0 || ctx->blFirstHeaderWaits;
    ctx->blFirstHeaderWaits = 0;
    if (wait) {
        if (ReadPacketHeader(*pipe, h)) return true;
        // A blocking read fails only on an aborted or failed pipe: the page cannot go on.
        const int32_t s = pipe->Status();
        ctx->lLastStatus = s != 0 ? s : rz::kErrOther;
        return false;
    }
    pipe->SetNonBlockingRead(true);
    const bool got = ReadPacketHeader(*pipe, h);
    pipe->SetNonBlockingRead(false);
    if (!got) {
        if (pipe->Status() != 0) {
            ctx->lLastStatus = pipe->Status();
        } else {
            ctx->blHeaderMissing = 1;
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
    if (ctx->dwPacketRemain != 0 || ctx->dwPacketFiller == 0) return true;
    const uint32_t n = ctx->dwPacketFiller;
    ctx->dwPacketFiller = 0;
    if (ctx->pReadPipe && ctx->pReadPipe->Read(n, nullptr)) return true;
    const int32_t s = ctx->pReadPipe ? ctx->pReadPipe->Status() : 0;
    ctx->lLastStatus = s != 0 ? s : rz::kErrOther;
    return false;
}

// Padding starts at a line end, so at a pixel's first byte.
void StartPadding(DeviceContext* ctx) {
    ctx->blEopReached = 1;
    ctx->dwPaddingPhase = 0;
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
    return ctx->JobIOScanParameter.ScanMethod == 4 && !ctx->blContinuousDuplex;
}

// The common part of taking a header: message, status (a front multi-feed that the
// duplex mode forwards to the rear page does not fail this block), type and size.
bool TakeHeader(DeviceContext* ctx, const PacketHeader& h, bool front) {
    bool result = true;
    ctx->dwPrevPacketType = ctx->dwPacketType;
    bool statusForwarded = false;
    if (front && DuplexByPages(ctx) && !ctx->blEofDuplex && !ctx->blPE270Duplex) {
        const uint32_t mode = ctx->pScanner ? ctx->pScanner->GetMultiFeedMode() : 0;
        const uint32_t bytes = h.type == ImagePacket ? h.dwSize : 0;
        if (h.lMessageStatusLong == rz::kErrMultiFeed && (mode == 1 || mode == 2)) {
            ctx->blRearForwardPending = 1;
            ctx->blRearForwardIsMessage = 1;
            ctx->lRearForwardCode = rz::kErrMultiFeed;
            ctx->dwRearForwardBytes = bytes + ctx->dwFrontPageBytes;
            ctx->dwRearForwardCount = 0;
            DebugPrint(1, " Get Multi Feed Message: Forward multi feed message to rear");
        }
        if (h.lStatusLong == rz::kErrMultiFeed && mode == 1) {
            ctx->blRearForwardPending = 1;
            ctx->blRearForwardIsMessage = 0;
            ctx->lRearForwardCode = rz::kErrMultiFeed;
            ctx->dwRearForwardBytes = bytes + ctx->dwFrontPageBytes;
            ctx->dwRearForwardCount = 0;
            statusForwarded = true;
            DebugPrint(1, " Get Multi Feed error : Forward multi feed error to rear");
        }
        if (h.lMessageStatusLong != 0 && !(h.lMessageStatusLong == rz::kErrMultiFeed && mode == 1)) {
            ctx->blMessagePending = 1;
            ctx->lMessagePending = h.lMessageStatusLong;
        } else if (h.lMessageStatusLong != 0) {
            DebugPrint(1, " Get Multi Feed Message: Reset front message");
        }
    } else if (h.lMessageStatusLong != 0) {
        ctx->blMessagePending = 1;
        ctx->lMessagePending = h.lMessageStatusLong;
    }
    if (h.lStatusLong != 0 && !statusForwarded) {
        ctx->lLastStatus = h.lStatusLong;
        result = false;
    }
    ctx->dwPacketType = h.type;
    // A page-ending packet may carry the whole device read: only its valid part is image,
    // the rest is filler (or the next page's start) and must not reach the application.
    uint32_t valid = h.dwSize;
    if (h.type == ImagePacket && h.dwEffectiveSize < h.dwSize) valid = h.dwEffectiveSize;
    ctx->dwPacketRemain = valid;
    ctx->dwPacketFiller = h.dwSize - valid;
    ctx->bPacketADFStatus = h.bADFStatus;
    return result;
}

// Payloads the reader does not deliver as image data are consumed here so the stream
// stays in step.
bool ConsumeOtherPayload(DeviceContext* ctx, Pipe* pipe, const PacketHeader& h) {
    if (h.type == ImageInfoPacket) {
        const bool ok = TakeImageInfo(ctx, pipe, h);
        ctx->dwPacketRemain = 0;
        return ok;
    }
    if (h.type == MicrPacket) {
        ReadMicrPayload(*pipe, h, &ctx->Micr);
        ctx->dwPacketRemain = 0;
        DebugPrint(1, "AP get micr data ");
        DebugPrint(1, "RecordNo=%d", int(ctx->Micr.RecordNo));
        DebugPrint(1, "FontType=%d", int(ctx->Micr.FontType));
        return pipe->Status() == 0;
    }
    if (h.type != ImagePacket && h.dwSize != 0) {
        SkipPacketPayload(*pipe, h);
        ctx->dwPacketRemain = 0;
    }
    return true;
}

bool GetImageToBufferPageScan(DeviceContext* ctx) {
    DebugPrint(1, "=>GetImageToBufferPageScan");
    bool result = true;
    PacketHeader h;
    switch (ctx->dwReadStage) {
    case kReadFrontPage: {
        if (!ReadHeader(ctx, ctx->pReadPipe, &h)) {
            DebugPrint(1, "<=GetImageToBufferPageScan Ret=%d", 0);
            return false;
        }
        TraceHeader(" (Front) ", h);
        result = TakeHeader(ctx, h, true);
        if (h.type == ImageInfoPacket || h.type == MicrPacket || (h.type != ImagePacket && h.dwSize)) {
            if (!ConsumeOtherPayload(ctx, ctx->pReadPipe, h)) result = false;
        } else if (h.type == ImagePacket && DuplexByPages(ctx)) {
            ctx->dwFrontPageBytes += h.dwSize;
        }
        if (IsPageEndPacket(h.type)) ctx->dwReadStage = kReadAfterEnd;
        break;
    }
    case kReadAfterEnd:
        ctx->dwPacketType = EopPacket;
        ctx->dwPrevPacketType = ImagePacket;
        ctx->dwPacketRemain = 0;
        StartPadding(ctx);
        ctx->dwReadStage = DuplexByPages(ctx) ? kReadRearPage : kReadFrontPage;
        break;
    case kReadRearPage:
        ctx->pReadPipe = JobPipesOf(*ctx).rearRead;
        ctx->pReadPipeRear = nullptr;
        if (ctx->blEofDuplex || ctx->blPE270Duplex) {
            // The rear page has packets of its own.
            if (!ReadHeader(ctx, ctx->pReadPipe, &h)) {
                DebugPrint(1, "<=GetImageToBufferPageScan Ret=%d", 0);
                return false;
            }
            TraceHeader(" (Rear) ", h);
            result = TakeHeader(ctx, h, false);
            if (h.type != ImagePacket) {
                if (!ConsumeOtherPayload(ctx, ctx->pReadPipe, h)) result = false;
            }
            if (h.type == EofPacket || h.type == EopPacket || h.type == EosPacket) ctx->dwReadStage = kReadRearEnd;
            break;
        }
        // The rear travels as raw bytes, as long as the front page; the bytes read now
        // start the rear page's image data.
        ctx->dwPrevPacketType = EopPacket;
        ctx->dwPacketType = ImagePacket;
        if (ctx->blRearForwardPending) {
            if (ctx->dwRearForwardCount == 0) {
                const uint32_t n = std::min(ctx->dwRearForwardBytes, ctx->dwFrontPageBytes);
                ctx->dwPacketRemain = n;
                ctx->dwFrontPageBytes -= n;
                ctx->dwRearForwardCount = 1;
                DebugPrint(1, " Raise Forwarded message/status (1st time) : Not send error");
            } else {
                ctx->dwPacketRemain = ctx->dwFrontPageBytes;
                if (ctx->blRearForwardIsMessage) {
                    DebugPrint(1, " Raise forwarded message (2nd time) : set message");
                    ctx->blMessagePending = 1;
                    ctx->lMessagePending = ctx->lRearForwardCode;
                } else {
                    DebugPrint(1, " Raise forwarded status (2nd time) : set status");
                    ctx->lLastStatus = ctx->lRearForwardCode;
                    result = false;
                }
                ctx->blRearForwardPending = 0;
                ctx->dwRearForwardCount = 0;
                ctx->dwFrontPageBytes = 0;
                ctx->dwReadStage = kReadRearEnd;
            }
        } else {
            ctx->dwPacketRemain = ctx->dwFrontPageBytes;
            ctx->dwFrontPageBytes = 0;
            ctx->dwReadStage = kReadRearEnd;
        }
        break;
    case kReadRearEnd:
        ctx->dwPacketType = EopPacket;
        ctx->dwPrevPacketType = ImagePacket;
        StartPadding(ctx);
        ctx->dwPacketRemain = 0;
        ctx->dwReadStage = kReadFrontPage;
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
    DebugPrint(1, "  Continous mode, entry stage=%d", int(ctx->dwReadStage));
    PacketHeader h;
    if (!ReadHeader(ctx, ctx->pReadPipe, &h)) {
        DebugPrint(1, "<=GetImageToBufferContinuousScan Ret=%d", 0);
        return false;
    }
    TraceHeader(" ", h);
    bool result = TakeHeader(ctx, h, false);
    switch (h.type) {
    case ImagePacket:
        if (ctx->dwReadStage != 0) ctx->dwReadStage = (ctx->dwReadStage == 1) ? 2 : 0;
        break;
    case EosPacket:
    case EopPacket:
        ctx->dwReadStage = 1;
        ctx->bADFStatus = h.bADFStatus;
        // The page's information packet comes between its data and its end: the end
        // closes the data all the same.
        ctx->dwPrevPacketType = ImagePacket;
        break;
    case ReleaseUnitPacket:
        // The job's last packet: nothing follows, so it ends the scan for the reader.
        if (h.blJobFinished) {
            ctx->blReadJobEnded = 1;
            ctx->dwPrevPacketType = ImagePacket;
            ctx->dwPacketType = EosPacket;
        }
        break;
    case ImageInfoPacket:
    case MicrPacket:
        if (!ConsumeOtherPayload(ctx, ctx->pReadPipe, h)) result = false;
        break;
    default:
        DebugPrint(1, "  [Error] Continous image to %d Packet Type", int(h.type));
        if (!ConsumeOtherPayload(ctx, ctx->pReadPipe, h)) result = false;
        break;
    }
    DebugPrint(1, "  Continous mode, exit stage=%d", int(ctx->dwReadStage));
    DebugPrint(1, "<=GetImageToBufferContinuousScan Ret=%d", result ? 1 : 0);
    return result;
}

}  // namespace

bool GetImageToBuffer(DeviceContext* ctx) {
    return ctx->blContinuousScan ? GetImageToBufferContinuousScan(ctx) : GetImageToBufferPageScan(ctx);
}

namespace {
// What each page's reading starts from, front or rear.
void ResetPageReadState(DeviceContext* ctx) {
    ctx->bPacketADFStatus = ctx->bADFStatus;
    ctx->dwPacketRemain = 0;
    ctx->dwPacketFiller = 0;
    ctx->blEopReached = 0;
    ctx->blMessagePending = 0;
    ctx->lMessagePending = 0;
    ctx->blHeaderMissing = 0;
    ctx->blPageMessageTaken = 0;
}
}  // namespace

void ResetReadPathFront(DeviceContext* ctx) {
    ResetPageReadState(ctx);
    ctx->dwReadStage = kReadFrontPage;
    ctx->pReadPipe = JobPipesOf(*ctx).frontRead;
    ctx->pReadPipeRear = JobPipesOf(*ctx).rearRead;
    ctx->dwPacketType = 0;
    ctx->dwPrevPacketType = EopPacket;
    ctx->dwFrontPageBytes = 0;
    ctx->blRearForwardPending = 0;
    ctx->blRearForwardIsMessage = 0;
    ctx->dwRearForwardBytes = 0;
    ctx->lRearForwardCode = 0;
    ctx->dwRearForwardCount = 0;
    ctx->blReadJobEnded = 0;
}

void ResetReadPathContinuous(DeviceContext* ctx) {
    ResetReadPathFront(ctx);
    ctx->dwReadStage = 3;
    ctx->dwPacketType = EopPacket;
}

void ResetReadPathRear(DeviceContext* ctx) {
    ResetPageReadState(ctx);
    ctx->dwReadStage = kReadRearPage;
}

bool ReadScanInternal(DeviceContext* ctx, ReadScanRequest* rq) {
    DebugPrint(1, "=> ReadScanInternal");
    DebugPrint(1, "ReadScanInternal: ->pBuffer=%p", static_cast<void*>(rq->pBuffer));
    DebugPrint(1, "ReadScanInternal: ->pBufferRear=%p", static_cast<void*>(rq->pBufferRear));
    DebugPrint(1, "ReadScanInternal: ->dwBufferSize=%d", int(rq->dwBufferSize));
    rq->dwEffectiveSize = 0;
    rq->blEOP = rq->blEOF = rq->blEOS = 0;
    rq->lStatusLong = rq->lMessageLong = 0;
    ctx->blFirstHeaderWaits = 1;

    ScanParameter ap;
    ctx->pScanner->GetAPScanParameter(&ap);
    // Continuous duplex reads the rear bytes too: with the rear side alone only those
    // (the front bytes are dropped), else both; a null rear buffer means the front one.
    const bool readRear = ctx->blContinuousDuplex != 0;
    const bool dropFront = readRear && ctx->blRearOnly;
    uint8_t* front = rq->pBuffer;
    uint8_t* rear = readRear ? (rq->pBufferRear ? rq->pBufferRear : front) : nullptr;
    const bool separateRear = rear && rear != front;
    const uint32_t mode = ap.ScanMode & 0xFFFFFF;

    // Continuous scanning: after the job's last packet only padding is left.
    bool zeroPad = (IsAdfMethod(ap.ScanMethod) && !(ctx->bPacketADFStatus & 1)) || ctx->blReadJobEnded;
    bool result = ctx->lLastStatus == 0;
    uint32_t filled = 0;
    while (result && filled < rq->dwBufferSize) {
        const uint32_t r = rq->dwBufferSize - filled;
        if (ctx->blEopReached) {
            DebugPrint(1, "ReadScanInternal : EOP padding to AP buffer size = %d", int(r));
            const uint8_t* colour = ctx->blRearPageNext ? ctx->abyPaddingRear : ctx->abyPaddingFront;
            const uint32_t phase = ctx->dwPaddingPhase;
            FillPaddingRun(front + filled, r, colour, mode, ap.BitsPerPixel, phase);
            if (separateRear) FillPaddingRun(rear + filled, r, ctx->abyPaddingRear, mode, ap.BitsPerPixel, phase);
            ctx->dwPaddingPhase = uint32_t((uint64_t(phase) + r) % PaddingPixelBytes(mode, ap.BitsPerPixel));
            filled += r;
        } else if (zeroPad) {
            break;   // the rest is zero-filled below
        } else if (ctx->dwPacketRemain > 0) {
            const uint32_t n = std::min(ctx->dwPacketRemain, r);
            DebugPrint(1, "ReadScanInternal : Copy from pipe to AP buffer size = %d", int(n));
            bool ok = true;
            if (readRear && ctx->pReadPipeRear) ok = ctx->pReadPipeRear->Read(n, rear + filled);
            if (ok) ok = ctx->pReadPipe->Read(n, dropFront ? nullptr : front + filled);
            if (!ok) {
                const int32_t s = ctx->pReadPipe->Status();
                ctx->lLastStatus = s != 0 ? s : rz::kErrOther;
                result = false;
                break;
            }
            ctx->dwPacketRemain -= n;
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
            const uint32_t p = ctx->dwPrevPacketType;
            const uint32_t c = ctx->dwPacketType;
            if (p == EopPacket && c == ImagePacket) {
                rq->dwEffectiveSize = 0;
            } else if (p == ImagePacket && (c == EopPacket || c == EofPacket || c == EosPacket)) {
                if (c == EopPacket) rq->blEOP = 1;
                if (c == EofPacket) rq->blEOF = 1;
                if (c == EosPacket) rq->blEOS = 1;
                // The pair is taken once.
                ctx->dwPrevPacketType = c;
                if (ctx->blContinuousScan || ctx->blZeroPadding) {
                    zeroPad = true;
                } else {
                    StartPadding(ctx);
                }
            }
        }
    }
    if (ctx->blHeaderMissing) {
        DebugPrint(1, "Not enought data!!");
        ctx->blHeaderMissing = 0;
        result = true;
    }
    if (filled < rq->dwBufferSize) {
        const uint32_t r = rq->dwBufferSize - filled;
        DebugPrint(1, "ReadScanInternal : Do useless data padding to AP buffer size = %d", int(r));
        std::memset(front + filled, 0, r);
        if (separateRear) std::memset(rear + filled, 0, r);
    }
    if (ctx->blMessagePending) {
        DebugPrint(1, "ReadScanInternal : Have Message = %d", int(ctx->lMessagePending));
        ctx->lLastMessage = ctx->lMessagePending;
        ctx->blPageMessageTaken = 1;
        ctx->blMessagePending = 0;
        rq->lMessageLong = ctx->lMessagePending;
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
    if (ctx->dwPacketRemain > 0) {
        DebugPrint(1, "Skip pipe : Front=%p Rear=%p Size=%d", static_cast<void*>(ctx->pReadPipe),
                   static_cast<void*>(ctx->pReadPipeRear), int(ctx->dwPacketRemain));
        if (ctx->pReadPipe) ctx->pReadPipe->Read(ctx->dwPacketRemain, nullptr);
        if (ctx->blContinuousDuplex && ctx->pReadPipeRear) ctx->pReadPipeRear->Read(ctx->dwPacketRemain, nullptr);
        ctx->dwPacketRemain = 0;
    }
    if (ctx->dwPacketFiller > 0 && ctx->pReadPipe) ctx->pReadPipe->Read(ctx->dwPacketFiller, nullptr);
    ctx->dwPacketFiller = 0;
    DebugPrint(1, "<=ReadScanWithdrawBuffer");
}
