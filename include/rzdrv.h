/* Public interface of the scanner driver librzdrv.so. */
#ifndef RZDRV_H
#define RZDRV_H

#include <stdint.h>

#if defined(RZ_BUILDING_DRIVER)
#define RZ_API __attribute__((visibility("default")))
#else
#define RZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HDevice;

#pragma pack(push, 1)
/* Records land here as their families are built. */
#pragma pack(pop)

/* Starts the driver: reads the configuration (once per start), opens the trace log and
   finds the scanners. The control ID is the low 16 bits of the argument, or the high 16
   bits when those are 0. Returns 0, -2006 (out of memory) or -2023 (imaging library). */
RZ_API int32_t RZInitializeDriver(uint32_t dwControlID);
/* Stops every job, releases every device and record, closes the log. Always 0. */
RZ_API int32_t RZTerminateDriver(void);

#ifdef __cplusplus
}
#endif

#endif /* RZDRV_H */
