/*
 * Every packet is a 28-byte header followed by dwSize payload bytes. The writers build a zeroed
 * header and go through WritePacket, which counts a page-end packet on the pipe before the header
 * is written; ReadPacketHeader takes that count back off when it reads one. The payload readers
 * consume exactly dwSize bytes, even when they reject a payload, so the next read starts at a
 * header.
 */
#include "job/packet_io.h"

#include <cstring>

#include "core/status.h"
#include "job/pipe.h"

namespace {
PacketHeader NewHeader(uint32_t type, uint8_t adfStatus) {
    PacketHeader h;
    // Zeroing first leaves the reserved bytes and every field a type does not use at 0.
    std::memset(&h, 0, sizeof h);
    h.type = type;
    h.bADFStatus = adfStatus;
    return h;
}
}  // namespace

bool WritePacket(Pipe& pipe, const PacketHeader& header, const void* payload, bool batch) {
    // Count before the header is visible: a reader could otherwise uncount it first,
    // and the count would drift up by one.
    const bool pageEnd = IsPageEndPacket(header.type);
    if (pageEnd) pipe.IncreasePageCount();
    // The payload is written only when dwSize is nonzero, so payload may be null for an empty
    // packet.
    if (pipe.Write(kPacketHeaderSize, &header, batch) && (header.dwSize == 0 || pipe.Write(header.dwSize, payload, batch)))
        return true;
    // A failed write takes back the page just counted, so the pipe's count does not stay raised.
    if (pageEnd) pipe.DecreasePageCount();
    return false;
}

bool WriteImagePacket(Pipe& pipe, uint8_t adfStatus, const void* data, uint32_t size,
                      uint32_t effectiveSize, bool lastImagePacket) {
    PacketHeader h = NewHeader(ImagePacket, adfStatus);
    h.dwSize = size;
    h.dwEffectiveSize = effectiveSize;
    h.blLastImagePacket = lastImagePacket ? 1 : 0;
    return WritePacket(pipe, h, data);
}

bool WriteErrorPacket(Pipe& pipe, uint8_t adfStatus, int32_t status, bool jobFinished) {
    PacketHeader h = NewHeader(ImagePacket, adfStatus);
    h.lStatusLong = status;
    h.blJobFinished = jobFinished ? 1 : 0;
    return WritePacket(pipe, h, nullptr);
}

bool WriteEndPacket(Pipe& pipe, uint32_t type, uint8_t adfStatus, int32_t status, int32_t message) {
    PacketHeader h = NewHeader(type, adfStatus);
    h.lStatusLong = status;
    h.lMessageStatusLong = message;
    return WritePacket(pipe, h, nullptr);
}

bool WriteReleaseUnitPacket(Pipe& pipe, uint8_t adfStatus, int32_t status, int32_t message,
                            bool jobFinished) {
    PacketHeader h = NewHeader(ReleaseUnitPacket, adfStatus);
    h.lStatusLong = status;
    h.lMessageStatusLong = message;
    h.blJobFinished = jobFinished ? 1 : 0;
    return WritePacket(pipe, h, nullptr);
}

bool WriteImageInfoPacket(Pipe& pipe, uint8_t adfStatus, const ImageInfoPayload& info) {
    PacketHeader h = NewHeader(ImageInfoPacket, adfStatus);
    h.dwSize = kImageInfoPayloadSize;
    return WritePacket(pipe, h, &info);
}

bool WriteMicrPacket(Pipe& pipe, uint8_t adfStatus, const MicrRecord& record) {
    PacketHeader h = NewHeader(MicrPacket, adfStatus);
    h.dwSize = kMicrRecordSize;
    return WritePacket(pipe, h, &record);
}

bool ReadPacketHeader(Pipe& pipe, PacketHeader* header) {
    if (!pipe.Read(kPacketHeaderSize, header)) return false;
    // Uncounted only after a whole header was read, which matches the count made on writing.
    if (IsPageEndPacket(header->type)) pipe.DecreasePageCount();
    return true;
}

bool SkipPacketPayload(Pipe& pipe, const PacketHeader& header) {
    // Reading into null discards the bytes.
    return header.dwSize == 0 || pipe.Read(header.dwSize, nullptr);
}

bool ReadPacketPayload(Pipe& pipe, const PacketHeader& header, void* destination, uint32_t capacity) {
    if (header.dwSize > capacity) {
        // The skip's result is not used; the packet is rejected either way.
        SkipPacketPayload(pipe, header);
        return false;
    }
    return header.dwSize == 0 || pipe.Read(header.dwSize, destination);
}

bool ReadPayloadWithin(Pipe& pipe, PacketHeader* header, void* destination, uint32_t capacity) {
    if (header->dwSize <= capacity) return header->dwSize == 0 || pipe.Read(header->dwSize, destination);
    if (!SkipPacketPayload(pipe, *header)) return false;
    // An image packet cut this way carries a status, so readers see it as an error packet; the
    // sizes are then cleared.
    if (header->type == ImagePacket && header->lStatusLong == 0) header->lStatusLong = RZ_ERR_OTHER;
    header->dwSize = header->dwEffectiveSize = 0;
    return true;
}

bool ReadImageInfoPayload(Pipe& pipe, const PacketHeader& header, ImageInfoPayload* info) {
    if (header.dwSize != kImageInfoPayloadSize) {
        SkipPacketPayload(pipe, header);
        return false;
    }
    return pipe.Read(kImageInfoPayloadSize, info);
}

bool ReadMicrPayload(Pipe& pipe, const PacketHeader& header, MicrRecord* record) {
    std::memset(record, 0, sizeof *record);
    // For example, a 120-byte payload puts 96 bytes in the record and discards 24; a 40-byte
    // payload fills 40 bytes and leaves the rest zero.
    uint32_t take = header.dwSize < kMicrRecordSize ? header.dwSize : kMicrRecordSize;
    if (take && !pipe.Read(take, record)) return false;
    return header.dwSize == take || pipe.Read(header.dwSize - take, nullptr);
}
