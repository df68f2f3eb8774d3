#include "job/packet_image_info.h"

#include "device/window_descriptor.h"

// The packet carries the same image-type bit as the window's image type field.
uint32_t ImageTypeBits(uint32_t scanMode, uint32_t bitsPerPixel) { return WindowImageType(scanMode, bitsPerPixel); }
