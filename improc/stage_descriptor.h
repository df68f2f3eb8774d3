// One element of a stage list: the planner fills these, the chain copies the records.
#pragma once
#include <cstdint>

struct StageDescriptor {
    uint32_t StageId;    // an ImageProcessStageId value
    const void* pParam;  // the stage's parameter record (type given by the id)
};
