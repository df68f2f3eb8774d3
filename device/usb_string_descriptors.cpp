/*
 * Reads a USB device's vendor, product and serial texts. The 18-byte device descriptor gives three
 * string indexes, and each index is fetched as a US-English string descriptor.
 * StringDescriptorToText turns the UTF-16LE payload into NUL-terminated UTF-8 through AppendUtf8,
 * which writes only whole characters.
 */
#include "device/usb_string_descriptors.h"

#include <cstring>

namespace {
constexpr uint16_t kLangEnUs = 0x0409;
// One more than the largest bLength a one-byte length field can hold (255), so a whole descriptor
// fits.
constexpr size_t kDescriptorBuffer = 256;

// Appends one code point unless it would not fit whole.
bool AppendUtf8(uint32_t cp, char* out, size_t cap, size_t* n) {
    char b[4];
    size_t len;
    if (cp < 0x80) { b[0] = char(cp); len = 1; }
    else if (cp < 0x800) { b[0] = char(0xC0 | (cp >> 6)); b[1] = char(0x80 | (cp & 0x3F)); len = 2; }
    else if (cp < 0x10000) {
        b[0] = char(0xE0 | (cp >> 12)); b[1] = char(0x80 | ((cp >> 6) & 0x3F)); b[2] = char(0x80 | (cp & 0x3F));
        len = 3;
    } else {
        b[0] = char(0xF0 | (cp >> 18)); b[1] = char(0x80 | ((cp >> 12) & 0x3F));
        b[2] = char(0x80 | ((cp >> 6) & 0x3F)); b[3] = char(0x80 | (cp & 0x3F));
        len = 4;
    }
    // One byte always stays free for the terminating NUL. With cap 4 and n 2, a two-byte character
    // needs 2 + 2 + 1 = 5 and is refused.
    if (*n + len + 1 > cap) return false;
    std::memcpy(out + *n, b, len);
    *n += len;
    return true;
}

bool ReadOne(platform::usb::Device* dev, uint8_t index, char* out, size_t cap) {
    if (!out || cap == 0) return true;
    out[0] = '\0';
    if (index == 0) return true;   // the device has no such text
    uint8_t buf[kDescriptorBuffer];
    size_t got = 0;
    if (dev->GetStringDescriptor(index, kLangEnUs, buf, sizeof buf, &got) != platform::usb::Result::Ok) return false;
    StringDescriptorToText(buf, got < sizeof buf ? got : sizeof buf, out, cap);
    return true;
}
}  // namespace

void StringDescriptorToText(const uint8_t* desc, size_t got, char* out, size_t cap) {
    if (!out || cap == 0) return;
    size_t n = 0;
    size_t end = got >= 1 ? desc[0] : 0;   // bLength, bounded by what arrived
    if (end > got) end = got;
    // Code units are read in pairs from byte 2 on, past bLength and bDescriptorType. With bLength
    // 7, bytes 2-5 are read and the odd byte 6 is dropped.
    for (size_t i = 2; i + 1 < end;) {
        uint32_t u = desc[i] | (uint32_t(desc[i + 1]) << 8);
        i += 2;
        uint32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
            uint32_t lo = (i + 1 < end) ? (desc[i] | (uint32_t(desc[i + 1]) << 8)) : 0;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                // A high surrogate without a low one becomes '?', and since i was not advanced,
                // the following unit is read again as its own character.
                cp = '?';
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            cp = '?';
        }
        if (cp == 0) break;
        if (!AppendUtf8(cp, out, cap, &n)) break;
    }
    out[n] = '\0';
}

bool ReadUsbStringDescriptors(platform::usb::Device* dev, char* vendor, size_t vendorCap, char* model,
                              size_t modelCap, char* serial, size_t serialCap) {
    uint8_t d[18];
    if (!dev || dev->GetDeviceDescriptor(d) != platform::usb::Result::Ok) return false;
    // Bytes 14, 15 and 16 of the device descriptor are iManufacturer, iProduct and iSerialNumber.
    // The && stops at the first failed read, leaving the later texts as they were.
    return ReadOne(dev, d[14], vendor, vendorCap) && ReadOne(dev, d[15], model, modelCap) &&
           ReadOne(dev, d[16], serial, serialCap);
}
