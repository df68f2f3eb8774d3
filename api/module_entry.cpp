// Module load and unload hooks in place of the process attach/detach notifications.
#include "rzdrv.h"

namespace {

// Load: nothing to record; the trace header finds the module's path itself.
__attribute__((constructor)) void RZModuleLoad() {}

// Unload (dlclose or process exit): an application that never called
// RZTerminateDriver still has its jobs stopped and its devices released.
__attribute__((destructor)) void RZModuleUnload() { RZTerminateDriver(); }

}  // namespace
