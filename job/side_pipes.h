// The input and output pipe of each side a worker serves: front at [0], rear at [1] (used in
// duplex jobs only).
#pragma once

class Pipe;

struct SidePipes {
    Pipe* in[2] = {nullptr, nullptr};
    Pipe* out[2] = {nullptr, nullptr};
};
