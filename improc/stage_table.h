// The handler table through which the chain dispatches, one row per stage kind.
#pragma once
#include <cstdint>

#include "improc/image_process_stage.h"

struct StageHandlerEntry {
    uint32_t StageId;    // 0xffff in the end row
    uint32_t ParamSize;  // size of the stage's parameter record
    StageHandler Init;       // never null (NoOperation when nothing to set up)
    StageHandler PageStart;  // never null
    StageHandler Process;
    StageHandler Release;    // may be null
};

// 25 rows in ascending id order, then the end row.
extern const StageHandlerEntry ImageProcessStageTable[];
constexpr uint32_t kImageProcessStageKinds = 25;

// Row number of id in table, or -1 when the end row comes first.
int FindStageRow(const StageHandlerEntry* table, uint32_t stageId);
