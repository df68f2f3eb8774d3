// The IR/UV splitter: parts the IR and UV pages of a combined scan from the main page.
#include "job/packet_worker.h"

namespace {
// Stand-in until the splitter lands: the packet goes on unchanged.
bool SplitIrUv(PacketWorker&, int, PacketHeader&, std::vector<uint8_t>&) { return true; }
}  // namespace

extern const WorkerKind kIrUvSplitterWorker = {"IrUvSplitterThread", SplitIrUv};
