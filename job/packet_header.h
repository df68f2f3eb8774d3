// The 28-byte header in front of every packet in a job's pipes.
#pragma once
#include <cstddef>
#include <cstdint>

enum PacketType : uint32_t {
    ImagePacket = 0,         // image data; with dwSize 0 and lStatusLong set: the error packet
    EofPacket = 1,           // end of file inside a page
    EosPacket = 2,           // end of scan
    EopPacket = 3,           // end of page
    ReleaseUnitPacket = 4,   // end of sheet (or of the job in continuous scanning)
    RearMessagePacket = 5,   // paired duplex: the rear page's own message (its blank page), after the front page's end
    ImageInfoPacket = 6,     // payload: ImageInfoPayload
    MicrPacket = 7,          // payload: MicrRecord
};

#pragma pack(push, 1)
struct PacketHeader {
    uint32_t type;
    uint8_t bADFStatus;        // bit 0: paper in the ADF
    uint8_t reserved1[3];
    uint32_t dwSize;           // payload bytes after the header
    uint32_t dwEffectiveSize;  // image packets: valid bytes at the start of the payload
    int32_t lStatusLong;       // driver status code, 0 none
    int32_t lMessageStatusLong;   // RZ_MSG_MULTI_FEED multiple feed, RZ_MSG_SKEW skew, RZ_MSG_BLANK_PAGE blank page
    uint8_t blJobFinished;     // release unit: the job ends after this sheet
    uint8_t blLastImagePacket; // image packet: the page's data end here
    uint8_t reserved2[2];
};
#pragma pack(pop)

constexpr uint32_t kPacketHeaderSize = 28;
static_assert(sizeof(PacketHeader) == kPacketHeaderSize, "PacketHeader is 28 bytes");
static_assert(offsetof(PacketHeader, type) == 0, "type");
static_assert(offsetof(PacketHeader, bADFStatus) == 4, "bADFStatus");
static_assert(offsetof(PacketHeader, reserved1) == 5, "padding 5-7");
static_assert(offsetof(PacketHeader, dwSize) == 8, "dwSize");
static_assert(offsetof(PacketHeader, dwEffectiveSize) == 12, "dwEffectiveSize");
static_assert(offsetof(PacketHeader, lStatusLong) == 16, "lStatusLong");
static_assert(offsetof(PacketHeader, lMessageStatusLong) == 20, "lMessageStatusLong");
static_assert(offsetof(PacketHeader, blJobFinished) == 24, "blJobFinished");
static_assert(offsetof(PacketHeader, blLastImagePacket) == 25, "blLastImagePacket");
static_assert(offsetof(PacketHeader, reserved2) == 26, "padding 26-27");

// Readers treat a packet with no payload, or of any type but 0, as a non-image packet.
inline bool IsImagePacket(const PacketHeader& h) { return h.type == ImagePacket && h.dwSize != 0; }
inline bool IsErrorPacket(const PacketHeader& h) {
    return h.type == ImagePacket && h.dwSize == 0 && h.lStatusLong != 0;
}
// The packets that close a page (or a file inside it) and so count in the pipe's pages.
inline bool IsPageEndPacket(uint32_t type) {
    return type == EofPacket || type == EosPacket || type == EopPacket;
}
