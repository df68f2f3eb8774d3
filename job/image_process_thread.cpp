// The image-process worker: runs each side's stage chain over the image packets. A stage
// changes line counts and sizes, so pages leave as other packets than they came in.
#include "job/image_process_run.h"
#include "job/packet_worker.h"

namespace {
void ProcessImages(PacketWorker& w) { RunJobImageProcess(w.ctx, w.in, w.out, w.rear == RearForm::Packets); }
}  // namespace

extern const WorkerKind kImageProcessWorker = {"ImageProcessThread", ProcessImages};
