// ResetLineCounter: the page start of stages 14 and 15.
#include "improc/binarization_stages.h"
#include "improc/line_counter_state.h"

void ResetLineCounter(ImageProcessStage* stage) {
    // Both states are standard-layout with the counter as first member.
    if (auto* s = improc::StageState<improc::LineCounterState>(stage)) s->lineCounter = 0;
}
