// The job's pipes: made as the thread plan lists them, sized by class, and wired to the
// job's ends as the row says.
#pragma once
#include "job/job_derivation.h"
#include "job/thread_plan.h"

struct DeviceContext;
class Pipe;

// Makes the plan's pipes, hands them to the job in tear-down order and wires its ends;
// `made` keeps non-owning pointers by PlanPipe. On failure none stays made (and it throws).
void MakePlanPipes(DeviceContext* ctx, const ThreadPlan& plan, const PipeSizes& sizes, Pipe* made[kPlanPipeCount]);

// The blocks an open device keeps for its jobs' pipes, made now with their pages present, so
// the first job after opening does not fault in ring memory its later pages find resident.
// Best effort: without memory the pipes map their blocks as they need them.
void WarmPipeBlocks(DeviceContext* ctx);
