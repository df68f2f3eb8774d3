// The JPEG decode worker: turns the device's JPEG pages into raw lines.
#include "job/packet_worker.h"

namespace {
// Stand-in until the decoder lands: the packet goes on unchanged.
bool DecodeJpeg(PacketWorker&, int, PacketHeader&, std::vector<uint8_t>&) { return true; }
}  // namespace

extern const WorkerKind kJpegDecodeWorker = {"JpegDecodeThread", DecodeJpeg};
