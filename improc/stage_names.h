// Names of the stage ids, for the stage-plan trace.
#pragma once
#include <cstdint>
#include <string_view>

struct StageNameEntry {
    uint32_t StageId;  // 0xffff in the end row
    std::string_view Name;
};

// 36 rows (ids 1 to 35 and 0xfffe), then the end row.
extern const StageNameEntry ImageProcessStageNames[];

// The name of id, or an empty view when the id has none.
std::string_view StageName(uint32_t stageId);
