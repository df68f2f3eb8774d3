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

RZ_API int32_t RZInitializeDriver(uint32_t dwControlID);
RZ_API int32_t RZTerminateDriver(void);

#ifdef __cplusplus
}
#endif

#endif /* RZDRV_H */
