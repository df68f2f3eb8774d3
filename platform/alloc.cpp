/*
 * Passes each allocation through an optional test hook that may fail it, then on to malloc or
 * calloc.
 */
#include "platform/alloc.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {
std::atomic<AllocFailHook> g_hook{nullptr};
std::atomic<unsigned long> g_calls{0};
}  // namespace

void SetAllocFailHook(AllocFailHook hook) {
    g_calls.store(0);
    g_hook.store(hook);
}

bool AllocShouldFail(size_t size) {
    AllocFailHook hook = g_hook.load();
    // The call index advances only while a hook is set, because && skips the fetch_add otherwise.
    return hook && hook(size, g_calls.fetch_add(1));
}

void* Alloc(size_t size) {
    if (AllocShouldFail(size)) return nullptr;
    // Size 0 becomes one byte, so a success never returns null.
    return std::malloc(size ? size : 1);
}

void* AllocZero(size_t size) {
    if (AllocShouldFail(size)) return nullptr;
    return std::calloc(1, size ? size : 1);
}

void Free(void* p) { std::free(p); }
}  // namespace platform
