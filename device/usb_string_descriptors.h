// Vendor, product and serial texts of a USB device from its string descriptors.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/usb.h"

// Each non-null text is filled (cut to its capacity, NUL-terminated); a string index of 0
// gives an empty text. False when a descriptor cannot be read.
bool ReadUsbStringDescriptors(platform::usb::Device* dev, char* vendor, size_t vendorCap, char* model,
                              size_t modelCap, char* serial, size_t serialCap);
// UTF-16LE text of a string descriptor (head included) to UTF-8, bounded both ways.
void StringDescriptorToText(const uint8_t* desc, size_t got, char* out, size_t cap);
