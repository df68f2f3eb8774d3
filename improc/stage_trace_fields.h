// The fields of each stage record that the stage-plan trace writes, in the order it writes them
// (not always the record's order).
#pragma once
#include <cstdint>

enum class TraceFieldKind : uint8_t {
    Int32,     // a 32-bit value, printed signed as the trace has always shown it
    Byte,
    Real,      // a double, three decimals
    Fraction,  // two 32-bit values printed "a/b"
};

struct StageTraceField {
    const char* name;
    uint16_t offset;  // into the stage's parameter record
    TraceFieldKind kind;
};

struct StageTraceFieldList {
    const StageTraceField* fields;
    uint32_t count;
};

// The traced fields of a stage id; none for ids traced by name only.
StageTraceFieldList StageTraceFieldsOf(uint32_t stageId);
