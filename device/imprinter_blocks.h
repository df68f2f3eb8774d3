// The SEND blocks of the imprinter, built byte for byte (bytes 0-1 are left for the
// control ID, which the transport writes; numbers big-endian).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/clock.h"

constexpr uint16_t kDtImprinterPositions = 0x202;
constexpr uint16_t kDtImprinterFormat = 0x203;       // also the multi-page settings
constexpr uint16_t kDtImprinterDateTimeText = 0x204;
constexpr uint16_t kDtImprinterCounterText = 0x205;
constexpr uint16_t kDtImprinterImage = 0x206;
constexpr uint16_t kDtImprinterDateTime = 0x207;

// Largest block built from application data: a bound well above any real print image.
constexpr uint64_t kImprinterBlockMax = 16u << 20;

// Motor codes of the 0x20D block.
enum ImprinterMotorCode : uint8_t { kMotorStop = 0, kMotorStartPrefire = 1, kMotorStopCheck = 2, kMotorStart = 5 };

struct ImprinterPositions {
    uint32_t counterStart, counterLength, counterY, imageY, dateTimeY;
};

std::vector<uint8_t> BuildImprinterPositions(const ImprinterPositions& p);   // 39 bytes
// Items: bit 0 image, bits 1-2 counter, bit 3 date-time, kind in bits 4-7.
std::vector<uint8_t> BuildImprinterFormat(uint8_t items);                    // 8 bytes
// Head of `size` + 7 bytes, then the data. Empty when the total would pass the bound.
std::vector<uint8_t> BuildImprinterDataBlock(const uint8_t* data, uint64_t size);
// n + 21 bytes: direction, six {symbol, length} pairs, then n bytes of text.
std::vector<uint8_t> BuildImprinterDateTimeText(uint8_t direction, const uint8_t symbols[6],
                                                const uint8_t lengths[6], const uint8_t* text, uint64_t n);
// n + 29 bytes: direction, ten {symbol, length} pairs, then n bytes of text.
std::vector<uint8_t> BuildImprinterCounterText(uint8_t direction, const uint8_t symbols[10],
                                               const uint8_t lengths[10], const uint8_t* text, uint64_t n);
std::vector<uint8_t> BuildImprinterDateTime(const platform::LocalTime& t);   // 14 bytes
std::vector<uint8_t> BuildImprinterHead(bool enable);                        // 8 bytes (0x20C)
std::vector<uint8_t> BuildImprinterMotor(uint8_t code);                      // 8 bytes (0x20D)
std::vector<uint8_t> BuildImprinterSwitch();                                 // 9 bytes (0xB2)

// Checks the multi-page setting bytes against the enabled items and the DateTimeType.
bool ImprinterMultiPageValid(const uint8_t* settings, uint64_t count, bool image, bool counter, bool dateTime,
                             uint8_t dateTimeType);
