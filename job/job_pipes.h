// The job's pipes: made as the thread plan lists them, sized by class, and wired to the
// context's slots.
#pragma once
#include "job/job_derivation.h"
#include "job/thread_plan.h"

struct DeviceContext;

// Makes and wires the plan's pipes; on failure none stays made (and it throws).
void MakePlanPipes(DeviceContext* ctx, const ThreadPlan& plan, const PipeSizes& sizes, Pipe* made[kPlanPipeCount]);
