// The image-process thread's work for a job: its variant, settings and chains from the
// job, then the image processor between the given pipes.
#pragma once

struct DeviceContext;
class Pipe;

// in/out: front, rear (rear null when the job has none); rearPackets: the rear input
// carries packets of its own (else raw bytes beside the front's). True when the job's last
// packet was passed on.
bool RunJobImageProcess(DeviceContext* ctx, Pipe* const in[2], Pipe* const out[2], bool rearPackets);
