// The job's pipes: made as the thread plan lists them, sized by class, and wired to the
// job's ends as the row says.
#pragma once
#include "job/job_derivation.h"
#include "job/thread_plan.h"

struct DeviceContext;
struct JobPipes;
class Pipe;

// Makes the plan's pipes, hands them to the job in tear-down order and wires its ends;
// `made` keeps non-owning pointers by PlanPipe. On failure none stays made (and it throws).
void MakePlanPipes(DeviceContext* ctx, const ThreadPlan& plan, const PipeSizes& sizes, Pipe* made[kPlanPipeCount]);

// Makes present, in an opened (or reset) device's block cache, as many blocks as the
// driver's last job touched, so a device closed and opened again between jobs does not
// fault its ring in again for the first page. Best effort: without memory the pipes map
// their blocks as they need them.
void WarmPipeBlocks(DeviceContext* ctx);
// Counts the ring blocks the job's pipes touched, for WarmPipeBlocks; before they go.
void NotePipeBlocksTouched(const JobPipes& pipes);
