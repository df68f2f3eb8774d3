/*
 * Initialize takes a one-shot failure set by FailNextInitializeForTest. The exchange clears it, so
 * only the next call fails, logs that result and leaves the library uninitialized.
 */
#include "api/interim_quorvix_library.h"

#include <atomic>

#include "core/debug_print.h"

namespace {
std::atomic<long> g_failNext{0};
}

bool QuorvixLibrary::Initialize() {
    DebugPrint(1, "*** Use Quorvix static library.");
    long ret = g_failNext.exchange(0);
    if (ret != 0) {
        DebugPrint(1, "*** Quorvix initialize fail lRet = %d", static_cast<int>(ret));
        return false;
    }
    m_initialized = true;
    return true;
}

void QuorvixLibrary::Terminate() { m_initialized = false; }

void QuorvixLibrary::FailNextInitializeForTest(long result) { g_failNext.store(result); }
