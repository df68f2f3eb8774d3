// The demultiplexer: splits the interleaved duplex stream into its front and rear sides.
#include "job/packet_worker.h"

namespace {
// Stand-in until the demultiplexer lands: the packet goes on unchanged and the worker
// copies each front payload to the rear output as the rear side's bytes.
bool Demultiplex(PacketWorker&, int, PacketHeader&, std::vector<uint8_t>&) { return true; }
}  // namespace

extern const WorkerKind kDemuxWorker = {"DemuxThread", Demultiplex};
