// Writes a stage list into the trace log: a name line per stage, then its record's fields.
#pragma once
#include <cstdint>

#include "improc/stage_descriptor.h"

void DumpImageProcessStages(int32_t level, uint32_t count, const StageDescriptor* list);

namespace improc {
// Test seam: receives the trace lines (already level-checked) instead of DebugPrint.
using StageTraceSink = void (*)(void* context, const char* line);
class ScopedStageTraceSink {
public:
    ScopedStageTraceSink(StageTraceSink sink, void* context);
    ~ScopedStageTraceSink();
    ScopedStageTraceSink(const ScopedStageTraceSink&) = delete;
    ScopedStageTraceSink& operator=(const ScopedStageTraceSink&) = delete;

private:
    StageTraceSink previousSink_;
    void* previousContext_;
};
}  // namespace improc
