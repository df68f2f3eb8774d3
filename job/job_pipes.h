// The job's pipes: made as the thread plan lists them, sized by class, and wired to the
// context's slots.
#pragma once
#include "job/job_derivation.h"
#include "job/thread_plan.h"

struct DeviceContext;

// Makes the plan's pipes, hands them to the job in tear-down order and wires the slots;
// `made` keeps non-owning pointers by PlanPipe. On failure none stays made (and it throws).
void MakePlanPipes(DeviceContext* ctx, const ThreadPlan& plan, const PipeSizes& sizes, Pipe* made[kPlanPipeCount]);
