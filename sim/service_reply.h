// What a service block of the virtual scanner answers besides its bytes: a check condition.
#pragma once
#include "sim/sense_data.h"

namespace sim {
struct ServiceReply {
    bool check = false;
    SenseData sense;
    void Refuse(uint16_t ascq = kAscInvalidField) {
        check = true;
        sense = MakeSense(kKeyIllegalRequest, ascq);
    }
};
}  // namespace sim
