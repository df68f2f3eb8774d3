// The JPEG encode worker: codes processed lines into the application's JPEG form.
#include "job/packet_worker.h"

namespace {
// Stand-in until the encoder lands: the packet goes on unchanged.
bool EncodeJpeg(PacketWorker&, int, PacketHeader&, std::vector<uint8_t>&) { return true; }
}  // namespace

extern const WorkerKind kJpegEncodeWorker = {"JpegEncodeThread", EncodeJpeg};
