#include "job/forwarding_thread.h"

#include <vector>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "device/device_context.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"

namespace {
// Bound of one payload: a packet announcing more is a broken stream.
constexpr uint32_t kMaxPayload = 256u << 20;

enum class Sheet { More, JobDone, Broken };

// Moves packets from `in` to `out` up to a release-unit packet. `rawIn`/`rawOut`: rear
// bytes without headers that travel beside each image payload. `copyToRaw`: the payload
// itself goes to rawOut too (interim demultiplexer).
Sheet ForwardSheet(Pipe* in, Pipe* out, Pipe* rawIn, Pipe* rawOut, bool copyToRaw, std::vector<uint8_t>& buf) {
    for (;;) {
        PacketHeader h;
        if (!ReadPacketHeader(*in, &h)) return Sheet::Broken;
        if (h.dwSize > kMaxPayload) return Sheet::Broken;
        buf.resize(h.dwSize);
        if (h.dwSize && !in->Read(h.dwSize, buf.data())) return Sheet::Broken;
        if (!WritePacket(*out, h, buf.data())) return Sheet::Broken;
        if (IsImagePacket(h)) {
            if (copyToRaw && rawOut && !rawOut->Write(h.dwSize, buf.data())) return Sheet::Broken;
            if (rawIn && rawOut) {
                buf.resize(h.dwSize);
                if (!rawIn->Read(h.dwSize, buf.data()) || !rawOut->Write(h.dwSize, buf.data())) return Sheet::Broken;
            }
        }
        if (h.type == ReleaseUnitPacket) return h.blJobFinished ? Sheet::JobDone : Sheet::More;
    }
}

// One worker over up to two sides. Rear sides that carry packets of their own (EOF and
// packed duplex, per-side JPEG pipes) are moved sheet by sheet after the front; rear
// bytes without headers move with each front image packet.
void Forward(DeviceContext* ctx, const char* name, Pipe* fin, Pipe* fout, Pipe* rin, Pipe* rout, bool rearPackets,
             bool copyToRaw = false) {
    LogRegisterThread(OsCurrentThreadId());
    DebugPrint(1, "%s: start", name);
    std::vector<uint8_t> buf;
    const bool rawRear = rin && rout && !rearPackets;
    for (;;) {
        if (!fin || !fout) break;
        const Sheet f = ForwardSheet(fin, fout, rawRear ? rin : nullptr, rawRear || copyToRaw ? rout : nullptr,
                                     copyToRaw, buf);
        if (f == Sheet::Broken) break;
        if (rearPackets && rin && rout && ForwardSheet(rin, rout, nullptr, nullptr, false, buf) == Sheet::Broken) break;
        if (f == Sheet::JobDone) break;
    }
    (void)ctx;
    DebugPrint(1, "%s: end", name);
    LogUnregisterThread(OsCurrentThreadId());
}

bool RearHasPackets(const DeviceContext* ctx) { return JobDuplex(*ctx).rearCarriesPackets; }
}  // namespace

unsigned JpegEncodeThread(void* param) {
    DeviceContext* ctx = static_cast<DeviceContext*>(param);
    Forward(ctx, "JpegEncodeThread", ctx->apJpegEncodeInputPipe[0], ctx->apJpegEncodeOutputPipe[0],
            ctx->apJpegEncodeInputPipe[1], ctx->apJpegEncodeOutputPipe[1], true);
    return 0;
}

unsigned ImageProcessThread(void* param) {
    DeviceContext* ctx = static_cast<DeviceContext*>(param);
    // Per-side JPEG pipes always carry packets; IO and demultiplexed rear streams only in
    // the EOF and packed duplex kinds.
    const bool rearPackets = RearHasPackets(ctx) || ctx->apJpegDecodeOutputPipe[1] != nullptr;
    Forward(ctx, "ImageProcessThread", ctx->apImageProcessInputPipe[0], ctx->apImageProcessOutputPipe[0],
            ctx->apImageProcessInputPipe[1], ctx->apImageProcessOutputPipe[1], rearPackets && !ctx->blDemux);
    return 0;
}

unsigned JpegDecodeThread(void* param) {
    DeviceContext* ctx = static_cast<DeviceContext*>(param);
    Forward(ctx, "JpegDecodeThread", ctx->pFrontIoPipe, ctx->apJpegDecodeOutputPipe[0], ctx->pRearIoPipe,
            ctx->apJpegDecodeOutputPipe[1], true);
    return 0;
}

unsigned IrUvSplitterThread(void* param) {
    DeviceContext* ctx = static_cast<DeviceContext*>(param);
    Forward(ctx, "IrUvSplitterThread", ctx->pFrontIoPipe, ctx->pDeIrUvMainPipe, nullptr, nullptr, false);
    return 0;
}

unsigned DemuxThread(void* param) {
    DeviceContext* ctx = static_cast<DeviceContext*>(param);
    Forward(ctx, "DemuxThread", ctx->pFrontIoPipe, ctx->pFrontDeDuplexPipe, nullptr, ctx->pRearDeDuplexPipe, false,
            true);
    return 0;
}
