// The virtual scanner's interface stays visible outside librzdrv.so, so end-to-end tests
// that load only the shared library can still reach their scanners (faults, captures,
// buttons, paper). Everything else of the driver stays hidden.
#pragma once
#define RZ_SIM_EXPORT __attribute__((visibility("default")))
