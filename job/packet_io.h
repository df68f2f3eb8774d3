// Writing and reading packets (header, then payload) on a pipe.
//
// Page counting has one rule on every pipe: writing a page-end packet (Eof, Eos, Eop)
// counts a page on the pipe, reading its header uncounts it. Every thread moves its
// packets through these helpers and calls no page-count operation of its own, so a
// reader uncounts exactly what its writer counted and a page limit is always relieved
// once the reader has caught up.
#pragma once
#include <cstdint>

#include "job/packet_header.h"
#include "job/packet_image_info.h"
#include "device/packet_micr.h"

class Pipe;

// Writers set every header field; fields without meaning for the type are 0. Each
// returns false when the pipe was aborted or failed (its Status() says why). `batch`:
// image data with more to follow (see Pipe::Write).
bool WritePacket(Pipe& pipe, const PacketHeader& header, const void* payload, bool batch = false);
bool WriteImagePacket(Pipe& pipe, uint8_t adfStatus, const void* data, uint32_t size,
                      uint32_t effectiveSize, bool lastImagePacket);
bool WriteErrorPacket(Pipe& pipe, uint8_t adfStatus, int32_t status, bool jobFinished = false);
// type: EofPacket, EosPacket or EopPacket.
bool WriteEndPacket(Pipe& pipe, uint32_t type, uint8_t adfStatus, int32_t status, int32_t message);
bool WriteReleaseUnitPacket(Pipe& pipe, uint8_t adfStatus, int32_t status, int32_t message,
                            bool jobFinished);
bool WriteImageInfoPacket(Pipe& pipe, uint8_t adfStatus, const ImageInfoPayload& info);
bool WriteMicrPacket(Pipe& pipe, uint8_t adfStatus, const MicrRecord& record);

// Reads one header; false when none was read (non-blocking read with too few bytes,
// abort, failure), and then nothing was consumed or uncounted.
bool ReadPacketHeader(Pipe& pipe, PacketHeader* header);

// Payload readers always consume exactly dwSize bytes so the stream stays in step.
// ReadPacketPayload: false when dwSize exceeds capacity (the payload is skipped) or
// the pipe fails.
bool ReadPacketPayload(Pipe& pipe, const PacketHeader& header, void* destination, uint32_t capacity);
bool SkipPacketPayload(Pipe& pipe, const PacketHeader& header);
// For threads that take payloads into a fixed work area: a payload larger than capacity
// is skipped and the header keeps no payload (dwSize and dwEffectiveSize 0); an image
// packet so cut becomes an error packet (RZ_ERR_OTHER unless it carries a status), so the page
// fails and the stream stays in step. false only when the pipe fails.
bool ReadPayloadWithin(Pipe& pipe, PacketHeader* header, void* destination, uint32_t capacity);
// false (payload skipped, *info unchanged) when dwSize is not the payload's 150 bytes.
bool ReadImageInfoPayload(Pipe& pipe, const PacketHeader& header, ImageInfoPayload* info);
// Takes up to 96 bytes into the record (the rest zeroed) and skips any surplus.
bool ReadMicrPayload(Pipe& pipe, const PacketHeader& header, MicrRecord* record);
