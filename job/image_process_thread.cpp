// The image-process worker: runs each side's stage chain over the image packets.
#include "job/packet_worker.h"

namespace {
// Stand-in until the stage chains run here: the packet goes on unchanged.
bool ProcessImage(PacketWorker&, int, PacketHeader&, std::vector<uint8_t>&) { return true; }
}  // namespace

extern const WorkerKind kImageProcessWorker = {"ImageProcessThread", ProcessImage};
