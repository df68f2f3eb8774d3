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
