#include "job/io_packet_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "job/io_thread.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"

Pipe* IoPacketWriter::Front() const { return JobPipesOf(*ctx_).frontIo; }
Pipe* IoPacketWriter::Rear() const { return JobPipesOf(*ctx_).rearIo; }

PacketHeader IoPacketWriter::ImageHeader(bool last, uint32_t size, uint32_t effective) {
    PacketHeader h{};
    h.type = ImagePacket;
    h.bADFStatus = ctx_->bIoThreadADFStatus;
    h.dwSize = size;
    h.dwEffectiveSize = effective;
    h.lMessageStatusLong = JobStateOf(ctx_).lPendingMessage;
    JobStateOf(ctx_).lPendingMessage = 0;
    h.blLastImagePacket = last ? 1 : 0;
    return h;
}

bool IoPacketWriter::Image(Pipe* pipe, bool front, bool last, uint32_t size, uint32_t effective, uint32_t offset) {
    if (!SheetBytes(size, true)) return false;
    if (pipe == Rear() && !RearRoom(kPacketHeaderSize + size)) return false;
    const PacketHeader h = ImageHeader(last, size, effective);
    const uint8_t* data = JobStateOf(ctx_).pFrontIoBuffer + offset;
    if (!WritePacket(*pipe, h, data, true)) return false;
    Dump(front, data, size);
    return true;
}

uint8_t* IoPacketWriter::Reserve(bool front, uint32_t size) {
    reserved_ = nullptr;
    Pipe* pipe = front ? Front() : Rear();
    if (!pipe || size > UINT32_MAX - kPacketHeaderSize || !SheetBytes(size, false)) return nullptr;
    if (!front && !RearRoom(kPacketHeaderSize + size)) return nullptr;
    reservedFront_ = front;
    reserved_ = pipe->Reserve(kPacketHeaderSize + size);
    return reserved_ ? reserved_ + kPacketHeaderSize : nullptr;
}

bool IoPacketWriter::CommitReserved(Pipe* pipe, bool front, bool last, uint32_t size, uint32_t effective) {
    // An image packet counts no page, so the header and payload go in as they stand.
    const PacketHeader h = ImageHeader(last, size, effective);
    std::memcpy(reserved_, &h, kPacketHeaderSize);
    const uint8_t* data = reserved_ + kPacketHeaderSize;
    reserved_ = nullptr;
    if (!SheetBytes(size, true)) return false;
    const uint32_t pieces[2] = {kPacketHeaderSize, size};
    if (!pipe->Commit(pieces, size ? 2 : 1, true)) return false;
    Dump(front, data, size);
    return true;
}

// The read path and the workers that take the sides page by page (the image-process and
// JPEG threads over rear packets) read a sheet's rear side only after its release packet.
// Continuous duplex, and the duplex image-process thread over raw rear bytes, read both
// sides in step: their writer may wait.
bool IoPacketWriter::RearReadAfterSheet() const {
    const JobState& job = JobStateOf(ctx_);
    if (JobDuplex(*ctx_).continuous) return false;
    return JobDuplex(*ctx_).rearCarriesPackets || !job.pFrontChain;
}

void IoPacketWriter::StartSheet(bool capped) {
    if (Pipe* rear = Rear()) sheetRearStart_ = rear->GetSizes().written;
    sheetCapped_ = capped;
    sheetBytes_ = 0;
}

int64_t IoPacketWriter::SideLimit() {
    if (sideLimit_ == 0) {
        const JobState& job = JobStateOf(ctx_);
        // The pipe that holds a rear side: the rear IO pipe, or behind a worker the Rear Read
        // pipe; the front IO pipe holds the halves of an alternating pair.
        Pipe* holder = Rear() ? Rear() : job.pipes.rearRead ? job.pipes.rearRead : Front();
        const int64_t page = std::max<int64_t>(job.llPageImageSize, 0);
        const int64_t made = holder ? holder->GetSizes().maximum : 0;
        const int64_t hard = int64_t(std::min<uint64_t>(job.PipeDiskModeHardLimit, uint64_t(1) << 60));
        sideLimit_ = std::max(hard, std::min<int64_t>(made, int64_t(1) << 60) + std::min<int64_t>(page, int64_t(1) << 60));
    }
    return sideLimit_;
}

bool IoPacketWriter::SheetBytes(uint64_t bytes, bool count) {
    if (sheetCapped_ && sheetBytes_ + bytes > 2 * uint64_t(SideLimit())) {
        if (failure_ == 0)
            DebugPrint(1, "IOThread: the sheet passed %" PRIu64 " bytes, more than the job holds: the scanner does not end it",
                       2 * uint64_t(SideLimit()));
        failure_ = RZ_ERR_NO_MEMORY;
        return false;
    }
    if (count) sheetBytes_ += bytes;
    return true;
}

bool IoPacketWriter::RearRoom(uint32_t bytes) {
    Pipe* rear = Rear();
    if (!rear || !RearReadAfterSheet()) return true;
    // The pipe is sized for a page's image bytes and a header per read, but a rear side can
    // run longer (a page-end packet carries the whole last read; a device may send more).
    // Up to a page past its maximum the pipe grows whenever it is full; beyond that only
    // when the room cannot come from bytes of earlier sheets, which the reader takes
    // without this sheet's end.
    const int64_t page = std::max<int64_t>(JobStateOf(ctx_).llPageImageSize, 0);
    for (;;) {
        const Pipe::Sizes z = rear->GetSizes();
        if (z.free >= int64_t(bytes)) return true;
        const int64_t thisSheet = int64_t(z.written - sheetRearStart_);
        const bool waitEnds = z.free + std::max<int64_t>(z.data - thisSheet, 0) >= int64_t(bytes);
        if (waitEnds && z.total + z.blockSize > z.maximum + page) return true;
        if (!rear->Enlarge(SideLimit())) {
            if (waitEnds) return true;
            DebugPrint(1, "IOThread: rear pipe cannot grow");
            failure_ = RZ_ERR_NO_MEMORY;
            return false;
        }
        if (!z.fileMode && rear->GetSizes().fileMode)
            DebugPrint(1, "IOThread: rear pipe past its memory limit, now a temporary file of %" PRId64 " bytes",
                       rear->GetSizes().total);
    }
}

bool IoPacketWriter::Plain(bool both, bool last, uint32_t size, uint32_t effective, uint32_t offset) {
    if (reserved_ && reservedFront_ && !both && offset == 0)
        return CommitReserved(Front(), true, last, size, effective);
    reserved_ = nullptr;
    if (!Image(Front(), true, last, size, effective, offset)) return false;
    if (both && Rear() && size > 0) {
        if (!SheetBytes(size, true) || !RearRoom(size)) return false;
        const uint8_t* data = JobStateOf(ctx_).pRearIoBuffer + offset;
        if (!Rear()->Write(size, data, true)) return false;
        Dump(false, data, size);
    }
    return true;
}

bool IoPacketWriter::EofDuplex(uint32_t counter, bool last, uint32_t size, uint32_t effective, uint32_t offset) {
    const bool front = (counter & 1) == 0;
    DebugPrint(1, front ? "IOThread: EOF duplex write data to (Front) pipe."
                        : "IOThread: EOF duplex write data to (Rear) pipe.");
    return Image(front ? Front() : Rear(), front, last, size, effective, offset);
}

bool IoPacketWriter::Packed(int side, bool last, uint32_t size, uint32_t effective, uint32_t offset) {
    const bool front = side == 1;
    DebugPrint(1, front ? "IOThread: PE270 duplex write data to (Front) pipe."
                        : "IOThread: PE270 duplex write data to (Rear) pipe.");
    Pipe* pipe = front ? Front() : Rear();
    if (reserved_ && reservedFront_ == front && offset == 0) return CommitReserved(pipe, front, last, size, effective);
    reserved_ = nullptr;
    return Image(pipe, front, last, size, effective, offset);
}

bool IoPacketWriter::PageEnd(Pipe* pipe, uint32_t type, int32_t message) {
    if (pipe == Rear() && !RearRoom(kPacketHeaderSize)) return false;
    if (!WriteEndPacket(*pipe, type, ctx_->bIoThreadADFStatus, 0, message)) return false;
    // An end of scan is not an end of page: the sheet's end still adds one.
    if (type == EopPacket) pageEnded_[pipe == Front() ? 0 : 1] = true;
    return true;
}

void IoPacketWriter::StartSheetDumps(uint32_t sheet, bool irUvPage, bool rearDumpFile) {
    if (!DebugEnabled(3)) return;
    dumpFront_ = IoDumpName(ctx_->pIo->Record().szSerial, true, sheet, irUvPage);
    dumpRear_ = IoDumpName(ctx_->pIo->Record().szSerial, false, sheet, irUvPage);
    DeleteDumpFile(dumpFront_.c_str());
    if (rearDumpFile) DeleteDumpFile(dumpRear_.c_str());
}

void IoPacketWriter::MoveFileDump(bool front, uint32_t sheet, uint32_t number) {
    if (!DebugEnabled(3)) return;
    const std::string& name = front ? dumpFront_ : dumpRear_;
    if (name.empty()) return;
    const std::string moved = IoFileDumpName(ctx_->pIo->Record().szSerial, front, sheet, number);
    RenameDumpFile(name.c_str(), moved.c_str());
}

void IoPacketWriter::Dump(bool front, const uint8_t* data, uint32_t size) {
    if (!DebugEnabled(3) || size == 0) return;
    const std::string& name = front ? dumpFront_ : dumpRear_;
    if (!name.empty()) AppendDumpFile(name.c_str(), data, size);
}
