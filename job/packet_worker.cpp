#include "job/packet_worker.h"

#include <algorithm>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "device/device_context.h"
#include "job/packet_io.h"
#include "job/pipe.h"

namespace {
// Bound of one payload: a packet announcing more is a broken stream.
constexpr uint32_t kMaxPayload = 256u << 20;

enum class Sheet { More, JobDone, Broken };

// Moves packets from `in` to `out` up to a release-unit packet. `rawIn`/`rawOut`: rear
// bytes without headers that travel beside each image payload. `copyToRaw`: the payload
// itself goes to rawOut too.
Sheet MoveSheet(PacketWorker& w, int side, Pipe* in, Pipe* out, Pipe* rawIn, Pipe* rawOut, bool copyToRaw,
                std::vector<uint8_t>& buf) {
    for (;;) {
        PacketHeader h;
        if (!ReadPacketHeader(*in, &h)) return Sheet::Broken;
        if (h.dwSize > kMaxPayload) return Sheet::Broken;
        const uint32_t inSize = h.dwSize;
        buf.resize(inSize);
        if (inSize && !in->Read(inSize, buf.data())) return Sheet::Broken;
        if (w.kind->transform && !w.kind->transform(w, side, h, buf)) return Sheet::Broken;
        h.dwSize = uint32_t(buf.size());
        if (!WritePacket(*out, h, buf.data())) return Sheet::Broken;
        if (IsImagePacket(h)) {
            if (copyToRaw && rawOut && !rawOut->Write(h.dwSize, buf.data())) return Sheet::Broken;
            if (rawIn && rawOut) {
                buf.resize(inSize);
                if (!rawIn->Read(inSize, buf.data()) || !rawOut->Write(inSize, buf.data())) return Sheet::Broken;
            }
        }
        if (h.type == ReleaseUnitPacket) return h.blJobFinished ? Sheet::JobDone : Sheet::More;
    }
}
}  // namespace

unsigned RunPacketWorker(void* param) {
    PacketWorker& w = *static_cast<PacketWorker*>(param);
    LogRegisterThread(OsCurrentThreadId());
    DebugPrint(1, "%s: start", w.kind->name);
    std::vector<uint8_t> buf;
    Pipe* fin = w.in[0];
    Pipe* fout = w.out[0];
    Pipe* rin = w.in[1];
    Pipe* rout = w.out[1];
    // Rear sides with packets of their own move sheet by sheet after the front; rear
    // bytes without headers move with each front image packet.
    const bool rearPackets = w.rear == RearForm::Packets;
    const bool copyToRaw = w.rear == RearForm::FrontCopy;
    const bool rawRear = rin && rout && !rearPackets;
    for (;;) {
        if (w.kind->run) {
            w.kind->run(w);
            break;
        }
        if (!fin || !fout) break;
        const Sheet f = MoveSheet(w, 0, fin, fout, rawRear ? rin : nullptr, rawRear || copyToRaw ? rout : nullptr,
                                  copyToRaw, buf);
        if (f == Sheet::Broken) break;
        if (rearPackets && rin && rout && MoveSheet(w, 1, rin, rout, nullptr, nullptr, false, buf) == Sheet::Broken)
            break;
        if (f == Sheet::JobDone) break;
    }
    DebugPrint(1, "%s: end", w.kind->name);
    LogUnregisterThread(OsCurrentThreadId());
    return 0;
}

uint32_t JobReadBytes(const DeviceContext& ctx, uint32_t count) {
    const uint64_t read = std::max(ctx.dwReadSize, ctx.dwAlignedReadSize);
    return uint32_t(std::min<uint64_t>(count * read, UINT32_MAX));
}

const WorkerKind& WorkerKindOf(ThreadKind kind) {
    switch (kind) {
    case ThreadKind::JpegEncode: return kJpegEncodeWorker;
    case ThreadKind::ImageProcess: return kImageProcessWorker;
    case ThreadKind::JpegDecode: return kJpegDecodeWorker;
    case ThreadKind::IrUvSplitter: return kIrUvSplitterWorker;
    case ThreadKind::Demux:
    case ThreadKind::Io: break;
    }
    return kDemuxWorker;
}
