// The IO thread's writer of packets: it owns the writing ends of the front and rear IO
// pipes, writes the four shapes a block takes (plain, both sides in one read, EOF duplex,
// packed duplex), keeps the rest of a block that belongs to the next page (the carry) and
// which sides have ended their page, and dumps what it writes at trace level 3.
#pragma once
#include <cstdint>
#include <string>

#include "job/packet_header.h"

struct DeviceContext;
class Pipe;

class IoPacketWriter {
public:
    explicit IoPacketWriter(DeviceContext* ctx) : ctx_(ctx) {}

    Pipe* Front() const;
    Pipe* Rear() const;

    // Each returns false when a pipe was aborted or failed. Data comes from the front IO
    // buffer at `offset` (the rear side's from the rear IO buffer).
    bool Image(Pipe* pipe, bool front, bool last, uint32_t size, uint32_t effective, uint32_t offset);
    // The front packet; with `both`, the rear side's bytes beside it without a header.
    // After Reserve in the front pipe, a front packet of the block's start is the reserved
    // room itself.
    bool Plain(bool both, bool last, uint32_t size, uint32_t effective, uint32_t offset);
    // Room in the front (or rear) pipe for a packet of up to `size` bytes, for the device to
    // read into straight (the copy into the pipe is saved); null when the pipe cannot give
    // it at once, and then the read goes to the front IO buffer as before. Lasts until the
    // block's packet is written or EndBlock.
    uint8_t* Reserve(bool front, uint32_t size);
    void EndBlock() { reserved_ = nullptr; }
    // Sides in turns: even counters go to the front, odd to the rear.
    bool EofDuplex(uint32_t counter, bool last, uint32_t size, uint32_t effective, uint32_t offset);
    // side 1 front, 0 rear. After Reserve in that side's pipe, a packet of the block's start
    // is the reserved room itself.
    bool Packed(int side, bool last, uint32_t size, uint32_t effective, uint32_t offset);
    bool PageEnd(Pipe* pipe, uint32_t type, int32_t message);

    // A sheet begins: what the rear pipe holds from now on is this sheet's. `capped`: only
    // the device's end ends this pass (no page's end stops it, no byte count limits it), so
    // its image bytes may come to twice SideLimit(); past that the device is taken never to
    // end it, and the writes fail with RZ_ERR_NO_MEMORY.
    void StartSheet(bool capped = false);
    // Room for `bytes` more of this sheet in the rear pipe, where its reader takes a sheet's
    // rear side only after the sheet's release packet (which the front pipe gets behind the
    // whole rear side): a wait there would never end, so the pipe grows, up to SideLimit()
    // (in a file past the job's memory limit). false (Failure() then says why) when it cannot
    // grow and no earlier bytes are left for the reader to make room. Every write into the
    // rear pipe before the sheet's release packet asks first.
    bool RearRoom(uint32_t bytes);
    // The most a side held in a pipe for its sheet's end may take there: the job's pipe hard
    // limit, or that pipe's size as made plus a page where that is more.
    int64_t SideLimit();
    int32_t Failure() const { return failure_; }

    bool PageEnded(int side) const { return pageEnded_[side]; }
    void ClearPageEnds() { pageEnded_[0] = pageEnded_[1] = false; }

    // The rest of a block after a page end mark: `carry` bytes at `shift` open the next page.
    void KeepCarry(uint32_t shift, uint32_t carry) {
        shift_ = shift;
        carry_ = carry;
    }
    uint32_t Carry() const { return carry_; }
    uint32_t Shift() const { return shift_; }
    void DropCarry() { carry_ = shift_ = 0; }

    // New dump files for a sheet (trace level 3).
    void StartSheetDumps(uint32_t sheet, bool irUvPage, bool rearDumpFile);
    // The data of a file that has just ended move to a dump of their own (trace level 3).
    void MoveFileDump(bool front, uint32_t sheet, uint32_t number);

private:
    PacketHeader ImageHeader(bool last, uint32_t size, uint32_t effective);
    // The packet in the room reserved in `pipe` (front: which side it dumps as).
    bool CommitReserved(Pipe* pipe, bool front, bool last, uint32_t size, uint32_t effective);
    void Dump(bool front, const uint8_t* data, uint32_t size);
    bool RearReadAfterSheet() const;
    // `bytes` more image bytes of the sheet (count: they are written now). false past the
    // cap of a capped pass.
    bool SheetBytes(uint64_t bytes, bool count);

    DeviceContext* ctx_;
    bool pageEnded_[2] = {false, false};   // an end packet went to the front / rear pipe this pass
    uint32_t carry_ = 0, shift_ = 0;
    uint8_t* reserved_ = nullptr;   // the header's place in a pipe, payload after it
    bool reservedFront_ = true;     // which pipe reserved_ is in
    uint64_t sheetRearStart_ = 0;   // the rear pipe's written count when the sheet began
    bool sheetCapped_ = false;
    uint64_t sheetBytes_ = 0;       // image bytes written for the sheet
    int64_t sideLimit_ = 0;         // SideLimit(), fixed at its first use
    int32_t failure_ = 0;
    std::string dumpFront_, dumpRear_;
};
