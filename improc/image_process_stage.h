// The per-stage context every handler works on, and the helpers of the handler contract.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "core/status.h"
#include "platform/alloc.h"

struct ImageProcessStage {
    const void* pParam;       // the chain's own copy of the stage's record
    void* pState;             // stage-private, plain data; freed by the chain
    uint32_t dwInSize;        // input bytes of this Process call
    const uint8_t* pIn;       // chain input or the previous stage's output
    size_t dwOutCapacity;     // usable bytes from pOut (requested size + margin)
    uint32_t dwOutSize;       // bytes written by the last Process call
    uint8_t* pOut;            // 16-byte aligned, inside pOutAlloc
    void* pOutAlloc;          // the output allocation
    int32_t lError;           // 0, or the stage's error; never cleared
    uint32_t dwCpuFlags;      // copy of the chain's flags
    // Set for the block that ends its page (or when the caller cannot tell): a stage gives
    // every line it still holds. Clear: more blocks of the page follow, and a stage may hold
    // back output lines that need their lines.
    uint8_t blPageEnds;
};

using StageHandler = void (*)(ImageProcessStage* stage);

// The empty hook for stages with nothing to set up or reset.
void NoOperation(ImageProcessStage* stage);

// Bytes every output buffer keeps writable past the requested size.
constexpr size_t kStageOutputMargin = 32;
// Largest output a stage may ask for in one block.
constexpr size_t kMaxStageBlockBytes = size_t(1) << 30;

// Grows the stage's output to at least bytes (+ margin), never shrinks, keeps no contents.
// On failure the stage has no buffer and lError is RZ_ERR_NO_MEMORY.
bool EnsureStageOutput(ImageProcessStage* stage, size_t bytes);

namespace improc {

// Refuses a parameter record in a stage's set-up (RZ_ERR_PARAMETER) with one trace line.
void RefuseStage(ImageProcessStage* stage, const char* why);

template <class T>
const T& StageParam(const ImageProcessStage* stage) {
    return *static_cast<const T*>(stage->pParam);
}

template <class T>
T* StageState(const ImageProcessStage* stage) {
    return static_cast<T*>(stage->pState);
}

// Allocates the stage's plain-data state (zeroed) through the platform allocator;
// on failure sets lError RZ_ERR_NO_MEMORY and returns null.
template <class T>
T* NewStageState(ImageProcessStage* stage) {
    static_assert(std::is_trivially_destructible_v<T>, "the chain frees states without destructors");
    void* p = platform::AllocZero(sizeof(T));
    if (!p) {
        stage->lError = RZ_ERR_NO_MEMORY;
        return nullptr;
    }
    stage->pState = p;
    return new (p) T();
}

// a * b when it stays at or below limit.
inline bool MulWithin(size_t a, size_t b, size_t limit, size_t* out) {
    if (a != 0 && b > limit / a) return false;
    *out = a * b;
    return true;
}

}  // namespace improc
