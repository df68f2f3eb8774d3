#include "job/io_thread.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/safe_file_name.h"
#include "core/status.h"
#include "device/capability.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/read_end.h"
#include "device/scan_method.h"
#include "device/scanner.h"
#include "device/window_descriptor.h"
#include "job/io_device_setup.h"
#include "job/io_packet_writer.h"
#include "job/job_state.h"
#include "job/job_cancel.h"
#include "job/packet_io.h"
#include "job/page_mode_handshake.h"
#include "job/pipe.h"
#include "job/send_image_steps.h"

namespace {
struct StageThrow {
    int stage;
};

// Sentinel of pages that only a page event ends.
constexpr int64_t kEventEndsPage = 1234567;
// An image-information packet and the end packet behind it.
constexpr uint32_t kInfoAndEndBytes = 2 * kPacketHeaderSize + kImageInfoPayloadSize;

// The trace of a read's end; null for a failure of the read itself.
const char* ReadEndTrace(ReadEnd end) {
    switch (end) {
    case ReadEnd::EndOfPage: return "IOThread: Set EOP for get EOP";
    case ReadEnd::BlankPage: return "IOThread: Set BlankPaper as EOP";
    case ReadEnd::EndOfScan: return "IOThread: Set EOS for get EOS";
    case ReadEnd::EndOfFile: return "IOThread: Set EOF for get EOF";
    case ReadEnd::MultiFeedWithEop: return "IOThread: Get EOP with multi feed in read image";
    case ReadEnd::MultiFeed: return "IOThread: Get multi feed in read image";
    case ReadEnd::Skew: return "IOThread: Get skew error in read image";
    case ReadEnd::None: break;
    }
    return nullptr;
}

class IoThreadRun {
public:
    explicit IoThreadRun(DeviceContext* ctx) : ctx_(ctx), io_(ctx->pIo.get()), sc_(ctx->pScanner.get()), writer_(ctx) {}
    void Run();

private:
    // Set-up and sheet loop.
    IoSetupState SetupState() { return IoSetupState{ctx_, p_, i_, adf_, jpegTables_}; }
    void Pass();
    bool PageModeWait();
    void ReadBlock();
    // One READ of `size` bytes; true when it failed. *received: the valid bytes it gave.
    bool ReadFromDevice(uint32_t size, uint32_t* received);
    void TakeReadEnd(int32_t* err, bool* failed, uint32_t* received);
    // The block's packets, by how the read ended.
    void WritePageEndBlock(uint32_t size, uint32_t received);
    void WriteFileEndBlock(uint32_t size, uint32_t received);
    void WriteGoodBlock(uint32_t size);
    void WriteFailedBlock();
    void TakeMultiFeed(bool withEop, int32_t* err, bool* failed, uint32_t* received);
    void AfterBlock(bool blockFailed, int32_t lastError);
    bool SheetSideStillWanted() const;
    ImageInfoPayload PageInfo() const;
    void PageModeEnding();
    void ContinuousEnding(bool writeEnd);
    // A continuous job's media check between pages: the reply's ADF status. A multi-feed or
    // skew the job takes as a message becomes the pending message; other failures throw.
    uint8_t ContinuousMediaCheck();
    void AfterSheet();
    bool TakeSheetEndError(int32_t e);
    void ExceptionPath();

    // Packets.
    bool RearPackets() const { return duplex_->rearCarriesPackets; }
    void Put(bool ok) {
        if (!ok) throw StageThrow{stage_};
    }
    void WritePlainPacket(bool both, bool last, uint32_t size, uint32_t eff, uint32_t offset) {
        Put(writer_.Plain(both, last, size, eff, offset));
        routed_[0] += eff;
    }
    void WriteEofDuplexPacket(uint32_t counter, bool last, uint32_t size, uint32_t eff, uint32_t offset) {
        Put(writer_.EofDuplex(counter, last, size, eff, offset));
        routed_[counter & 1] += eff;
    }
    void WritePackedDuplexPacket(int side, bool last, uint32_t size, uint32_t eff, uint32_t offset) {
        Put(writer_.Packed(side, last, size, eff, offset));
        routed_[side == 1 ? 0 : 1] += eff;
    }
    // A page end the scanner sent (an end of page or of scan, or the end of file that ends
    // the front side where the sides turn there), after the check of its bytes.
    void WritePageEnd(Pipe* pipe, uint32_t type, int32_t message) {
        EndSide(pipe);
        Put(writer_.PageEnd(pipe, type, message));
    }
    // The scanner ended the page of this IO pipe: its bytes are checked, and the next page
    // counts from here.
    void EndSide(Pipe* pipe) {
        const int k = pipe == FrontPipe() ? 0 : 1;
        FailShortPage(pipe, k);
        sideEnded_[k] = true;
        routed_[k] = 0;
    }
    // The block being read is the rear side's (the sides take turns in one stream).
    bool ReadingRearSide() const {
        return duplex_->sidesTurnAtEof ? (eofCounter_ & 1) != 0 : duplex_->sidesTurnEachBlock && side_ == 0;
    }
    // The page of IO pipe k that the scanner ends now fails where fewer bytes went into it
    // than the scanner says the page has (a side's bytes read into the other side's pipe,
    // or dropped): a page with a success status is whole.
    void FailShortPage(Pipe* pipe, int k);
    uint64_t routed_[2] = {0, 0};   // valid image bytes written into IO pipe k since its last page end
    void WriteSideError(Pipe* pipe, int32_t status) {
        sideFailed_[pipe == FrontPipe() ? 0 : 1] = true;
        Put(WriteErrorPacket(Into(pipe, kPacketHeaderSize), ctx_->bIoThreadADFStatus, status));
    }
    // The pipe, with room for `bytes` more of this sheet where it is a rear pipe whose reader
    // waits for the sheet's end.
    Pipe& Into(Pipe* pipe, uint32_t bytes) {
        if (pipe == RearPipe()) Put(writer_.RearRoom(bytes));
        return *pipe;
    }
    // The sheet (in the IR/UV forms: the pass) the scanner fed, with the pages it gives the
    // application, for the job's account of fed sheets.
    void NoteFed();
    // Before the end the thread adds to IO pipe k's page at the sheet's end: a page the
    // scanner did not end, that has not failed and was not read whole, fails here, so that no
    // reader takes a cut page for a whole one.
    void FailCutPage(Pipe* pipe, int k, int32_t status);
    bool sideEnded_[2] = {false, false};    // the scanner ended IO pipe k's page this pass
    bool sideFailed_[2] = {false, false};   // an error packet went to IO pipe k this pass
    bool appEndedPage_ = false;             // the application's end of its page stopped the pass
    void DeleteDumps() { writer_.StartSheetDumps(i_, (ir_ || uv_) && i_ % 2 == 0, duplex_->rearDumpFile); }
    // After a page or file end that raised the end-of-file count: the side's data so far
    // become that file's dump. With the sides in turns, odd counts end a front file, even
    // counts a rear one.
    void MoveFileDump() {
        if (eofCounter_ == 0) return;
        if (!duplex_->sidesTurnAtEof) writer_.MoveFileDump(true, i_, eofCounter_);
        else if (eofCounter_ & 1) writer_.MoveFileDump(true, i_, eofCounter_ / 2 + 1);
        else writer_.MoveFileDump(false, i_, eofCounter_ / 2);
    }

    bool Cancelled() const { return ReadJobCancel(ctx_) || JobEndRequested(ctx_); }
    Pipe* FrontPipe() const { return writer_.Front(); }
    Pipe* RearPipe() const { return writer_.Rear(); }
    uint32_t AlignedSize() const { return JobStateOf(ctx_).dwAlignedReadSize; }

    DeviceContext* ctx_;
    IoObject* io_;
    CScanner* sc_;
    IoPacketWriter writer_;
    ScanParameter p_{};
    int stage_ = kIoStageSetup;
    uint8_t jpegTables_[128] = {};

    // Per job.
    uint64_t B_ = 0;
    bool adf_ = false, jpegForm_ = false, ir_ = false, uv_ = false, eopMark_ = false, forwarding_ = false, hw_ = false;
    bool continuous_ = false, unknownLength_ = false;
    uint32_t maxPages_ = 0;
    const DuplexTraits* duplex_ = &TraitsOf(DuplexKind::Simplex);
    int64_t fillerBytes_ = 0;   // kind 3: filler behind a page's last partial unit
    bool restNotCarried_ = false;   // a block's rest after a page end is filler, not the next page
    // How every block is read, fixed by the above at set-up.
    bool eventEndsPage_ = false;   // the page ends by its events, not by a byte budget
    bool budgetedReads_ = false;   // each read is cut to the page's remaining bytes
    bool readIntoPipe_ = false;    // a block is read straight into the pipe of its side

    // Per pass and page.
    uint32_t i_ = 0;
    int64_t R_ = 0;
    int64_t frontHalfBytes_ = 0;
    int64_t pageBudget_ = 0;
    uint64_t pageBytes_ = 0;
    bool eop_ = false, eof_ = false, eos_ = false, blank_ = false, multiFeed_ = false, skew_ = false;
    bool cancelled_ = false, userCancel_ = false, ioError_ = false, stop_ = false, endJob_ = false, lastBlockFailed_ = false;
    bool eosReached_ = false;
    bool infoOnlyStop_ = false;            // send/read without a callback: stopped after the reserve
    int32_t sheetError_ = 0;               // status of what failed the sheet
    uint32_t eofCounter_ = 0;
    int side_ = 1;                          // sides that turn each block: 1 front, 0 rear
    bool frontEnded_ = false, rearEnded_ = false;
    // Current block.
    uint32_t blockSize_ = 0, received_ = 0;
};

bool IsRearHalf(bool alternating, uint32_t pass) { return alternating && pass % 2 == 0; }

bool EndsPage(const ReadEndMarks& m) { return m.eop || m.eos; }

// Both sides of one read were read, and they disagree on their valid bytes or their end.
bool SidesEndApart(const ReadSidesFacts& s) {
    if (!s.front.read || !s.rear.read || s.front.failed || s.rear.failed) return false;
    return s.front.valid != s.rear.valid || EndsPage(s.front.marks) != EndsPage(s.rear.marks);
}

void IoThreadRun::NoteFed() {
    if (SendReadMode(ctx_)) return;   // the scanner hands back an image it was sent: no sheet
    uint32_t pages = 1;
    if (duplex_->halves || duplex_->alternating) pages = 2;
    // The IR+UV pass of a sheet becomes the pages of the planes the job takes.
    else if ((ir_ || uv_) && i_ % 2 == 0) pages = (ir_ && uv_) ? 2 : 1;
    JobStateOf(ctx_).sheets.Fed(pages);
}

void IoThreadRun::FailShortPage(Pipe* pipe, int k) {
    const uint32_t size = io_->ImageFacts().dwImageSize;
    // A multi-feed that ends the page early on purpose fails its sheet with its own status;
    // processing in the scanner gives pages of its own size.
    if (sideFailed_[k] || multiFeed_ || hw_ || size == 0 || routed_[k] >= size) return;
    DebugPrint(1, "IOThread: the %s page got %llu of the %u bytes the scanner reported: it fails",
               k == 0 ? "front" : "rear", static_cast<unsigned long long>(routed_[k]), unsigned(size));
    WriteSideError(pipe, RZ_ERR_OTHER);
}

void IoThreadRun::FailCutPage(Pipe* pipe, int k, int32_t status) {
    if (sideEnded_[k] || sideFailed_[k] || appEndedPage_) return;
    // A page read to its last byte is whole though the scanner sent no end (paper longer
    // than the window).
    if (budgetedReads_ && R_ == 0 && !lastBlockFailed_) return;
    DebugPrint(1, "IOThread: the sheet ended before the %s side's end: its page fails", k == 0 ? "front" : "rear");
    WriteSideError(pipe, status != 0 ? status : RZ_ERR_OTHER);
}

void IoThreadRun::Run() {
    try {
        stage_ = kIoStageSetup;
        JobStateOf(ctx_).lPendingMessage = 0;
        ctx_->bIoThreadADFStatus = ctx_->bADFStatus;
        p_ = ctx_->JobIOScanParameter;
        B_ = uint64_t(p_.BitsPerPixel) * p_.PixelNum / 8;
        adf_ = IsAdfMethod(p_.ScanMethod);
        const ScanForm form = ScanForm::Of(p_.ScanMode);
        jpegForm_ = form.Compressed();
        ir_ = form.IrPage();
        uv_ = form.UvPage();
        eopMark_ = JobStateOf(ctx_).blEopMark != 0;
        continuous_ = JobStateOf(ctx_).blContinuousScan != 0;
        unknownLength_ = JobStateOf(ctx_).blUnknownLength != 0;
        forwarding_ = !continuous_ && sc_->HasCapability(kCapMultifeedReleasesUnit);
        hw_ = sc_->GetHWProcessSet();
        duplex_ = &TraitsOf(JobDuplexKind(*ctx_));
        if (IsDuplexMethod(p_.ScanMethod)) {
            restNotCarried_ = duplex_->wholeReadAsSize;
            // Kind 3 pads a side's last partial unit to the unit before the rear piece: the
            // page's reads must take that filler too, or both sides lose their last piece.
            const uint64_t unit = JobStateOf(ctx_).dwDemuxBytes;
            const uint64_t page = uint64_t(std::max<int64_t>(JobStateOf(ctx_).llPageImageSize, 0));
            if (JobDuplexKind(*ctx_) == DuplexKind::DemuxTwoLines && unit && page % unit)
                fillerBytes_ = int64_t(unit - page % unit);
        } else {
            restNotCarried_ = sc_->HasCapability(kCapSimplexRestNotCarried);
        }
        maxPages_ = duplex_->halves ? (p_.JobPages + 1) / 2 : p_.JobPages;
        // Sides that share one stream in turns end only by their page events: a byte budget
        // cut from both sides would stop the sheet before its rear side is read.
        eventEndsPage_ = jpegForm_ || hw_ || duplex_->sidesTurnAtEof || duplex_->sidesTurnEachBlock;
        budgetedReads_ = !continuous_ && !unknownLength_ && !eventEndsPage_;
        // Only a block that becomes one packet from its start can go straight into a pipe
        // (not where a page's rest in the block is written later from the IO buffer). Packed
        // duplex sides take turns block by block, so the block's pipe is known before the read.
        readIntoPipe_ = !duplex_->bothInOneRead && !duplex_->rearSideOnly && !duplex_->sidesTurnAtEof &&
                        !duplex_->wholeReadAsSize && !eopMark_ && !continuous_;
        std::memcpy(jpegTables_, ctx_->abyQuantTables, sizeof jpegTables_);

        IoSetupState setup = SetupState();
        if (!RunJobSetupSteps(setup)) throw StageThrow{stage_};
        while (!endJob_) Pass();
        stage_ = kIoStageEnded;
        StoreHandshake(ctx_->blIoThreadEnded, 1);
    } catch (const StageThrow&) {
        ExceptionPath();
    }
}

// False when a cancel during the wait ended the job.
bool IoThreadRun::PageModeWait() {
    if (!((p_.CtrlMode & kCtrlPageMode) && sc_->HasCapability(kCapPageMode))) return true;
    if (!LoadHandshake(ctx_->blPageModeArmed)) {
        StoreHandshake(ctx_->blPageModeArmed, 1);
        return true;
    }
    // ADF sheets wait, but not the rear half of an alternating duplex pair.
    const uint32_t m = p_.ScanMethod;
    if (!IsAdfMethod(m) || (IsDuplexMethod(m) && IsRearHalf(duplex_->alternating, i_ + 1))) {
        StoreHandshake(ctx_->blPageModeArmed, 1);
        return true;
    }
    DebugPrint(1, "IOTHREAD: waiting for StartScan");
    OsMutexLock(ctx_->hPageModeMutex);
    StoreHandshake(ctx_->blIoThreadWaiting, 1);
    OsCondWait(ctx_->hIoContinueEvent, ctx_->hPageModeMutex);
    StoreHandshake(ctx_->blIoThreadReleased, 1);
    OsMutexUnlock(ctx_->hPageModeMutex);
    if (!Cancelled()) return true;
    DebugPrint(1, "IOTHREAD: Do End Job , Reason=(User/IoError) Cancel");
    endJob_ = true;
    Put(WriteReleaseUnitPacket(*FrontPipe(), 0, 0, 0, true));
    if (RearPackets() && RearPipe()) Put(WriteReleaseUnitPacket(*RearPipe(), 0, 0, 0, true));
    return false;
}

void IoThreadRun::Pass() {
    if (!PageModeWait()) return;
    stage_ = kIoStageSheetSetup;
    ++i_;
    DeleteDumps();
    DebugPrint(1, "IOThread: Wait Pipe");
    // A wait that fails means the pipe was aborted (the job is being torn down).
    if (FrontPipe()->IsHighUsage() && !FrontPipe()->WaitLowUsage()) throw StageThrow{stage_};
    const bool rearHalf = IsRearHalf(duplex_->alternating, i_);
    if (!rearHalf && Cancelled()) {
        // The job was cancelled (while the thread waited for room, say): no further sheet
        // is fed, for its pages could only be dropped.
        DebugPrint(1, "IOTHREAD: Do End Job , Reason=(User/IoError) Cancel");
        endJob_ = true;
        Put(WriteReleaseUnitPacket(*FrontPipe(), 0, 0, 0, true));
        if (RearPackets() && RearPipe()) Put(WriteReleaseUnitPacket(*RearPipe(), 0, 0, 0, true));
        return;
    }
    if (!rearHalf) {
        IoSetupState setup = SetupState();
        if (!RunSheetSetupSteps(setup)) throw StageThrow{stage_};
        if (SendReadInfoOnly(ctx_)) {
            // Only the processed image's facts are wanted: the exception path reads them.
            infoOnlyStop_ = true;
            throw StageThrow{stage_};
        }
        NoteFed();
    }

    stage_ = kIoStageReading;
    if (eventEndsPage_) R_ = kEventEndsPage;
    else if (rearHalf) R_ = frontHalfBytes_;
    else R_ = JobStateOf(ctx_).llPageImageSize * (duplex_->demultiplexed ? 2 : 1) + fillerBytes_;
    pageBudget_ = R_;
    eop_ = eof_ = eos_ = blank_ = multiFeed_ = skew_ = false;
    cancelled_ = userCancel_ = ioError_ = stop_ = lastBlockFailed_ = eosReached_ = false;
    writer_.ClearPageEnds();
    // A pass that no page's end stops and no byte count ends has only the device's end.
    writer_.StartSheet(SheetSideStillWanted() && !budgetedReads_ && !continuous_);
    sideEnded_[0] = sideEnded_[1] = sideFailed_[0] = sideFailed_[1] = appEndedPage_ = false;
    pageBytes_ = 0;
    sheetError_ = 0;
    eofCounter_ = 0;
    side_ = 1;
    frontEnded_ = rearEnded_ = false;

    if (eopMark_ && writer_.Carry() > 0) {
        const uint32_t carry = writer_.Carry(), shift = writer_.Shift();
        pageBytes_ = carry;
        R_ -= carry;
        DebugPrint(1, "IOThread: Q7 EOP Mark=> put last result in first block , from shift %d size %d", int(shift),
                   int(carry));
        DebugPrint(1, "IOThread: Remain %" PRId64 " bytes", R_);
        WritePlainPacket(duplex_->bothInOneRead, false, carry, carry, shift);
    }
    writer_.DropCarry();

    while (!stop_) ReadBlock();
    if (duplex_->alternating && !rearHalf) frontHalfBytes_ = int64_t(pageBytes_);
    AfterSheet();
}

// A multi-feed read event (withEop: the device ended the page with it). As a message it
// is kept for the release packet or the context; as an error it either stops the sheet
// or, when forwarded, ends the page as if the device had (a bare event drops its block).
void IoThreadRun::TakeMultiFeed(bool withEop, int32_t* err, bool* failed, uint32_t* received) {
    if (JobStateOf(ctx_).blMultiFeedAsMessage) {
        if (withEop) eop_ = true;
        *err = 0;
        *failed = false;
        if (forwarding_) {
            multiFeed_ = true;
            DebugPrint(1, "IOThread: Foward multifeed to release uit");
        } else {
            JobStateOf(ctx_).lPendingMessage = RZ_MSG_MULTI_FEED;
            DebugPrint(1, "IOThread: set multi feed message");
        }
    } else if (forwarding_) {
        multiFeed_ = eop_ = true;
        if (!withEop) *received = 0;
        *failed = false;
        DebugPrint(1, "IOThread: Foward multifeed status and virtual set EOP");
    } else {
        multiFeed_ = true;
    }
}

void IoThreadRun::ReadBlock() {
    uint32_t size = AlignedSize();
    if (budgetedReads_) {
        size = uint32_t(std::min<int64_t>(size, std::max<int64_t>(R_, 0)));
        R_ -= size;
    }
    blockSize_ = size;
    DebugPrint(1, "IOThread: Read image %d Bytes remain %" PRId64 " bytes", int(size), R_);
    uint32_t received = 0;
    const bool failed = ReadFromDevice(size, &received);
    received_ = received;
    lastBlockFailed_ = failed;
    if (failed) sheetError_ = io_->GetLastError();

    if (failed) WriteFailedBlock();
    else if (eop_ || eos_) WritePageEndBlock(size, received);
    else if (eof_) WriteFileEndBlock(size, received);
    else WriteGoodBlock(size);
    writer_.EndBlock();
    AfterBlock(failed, io_->GetLastError());
}

bool IoThreadRun::ReadFromDevice(uint32_t size, uint32_t* out) {
    uint8_t* front = JobStateOf(ctx_).pFrontIoBuffer;
    if (readIntoPipe_) {
        if (uint8_t* room = writer_.Reserve(!duplex_->sidesTurnEachBlock || side_ == 1, size)) front = room;
    }
    uint8_t* rear = nullptr;
    if (duplex_->bothInOneRead) rear = JobStateOf(ctx_).pRearIoBuffer;
    if (duplex_->rearSideOnly) {
        front = nullptr;
        rear = JobStateOf(ctx_).pFrontIoBuffer;
    }
    uint32_t received = 0;
    const bool good = io_->ReadImage(ctx_, front, rear, size, 0, &received);
    int32_t err = good ? 0 : io_->GetLastError();
    bool failed = !good;
    if (!good) TakeReadEnd(&err, &failed, &received);
    // A multi-feed reported before the sheet's first READ, which then ended the page as blank
    // or ended the scan: it goes with this page, as one reported with the page's end does.
    if (io_->TakeMultiFeedWithReadEnd() && !failed) {
        DebugPrint(1, "IOThread: Get multi feed held before the sheet's first read");
        const bool eop = eop_;
        TakeMultiFeed(true, &err, &failed, &received);
        eop_ = eop;   // the read's own end stays (an end of scan is no end of page)
    }
    if (!failed && duplex_->bothInOneRead && SidesEndApart(io_->LastReadSides())) {
        // The rear travels beside the front as long as it: sides of one read that end apart
        // cannot both arrive whole.
        const ReadSidesFacts& s = io_->LastReadSides();
        DebugPrint(1, "IOThread: the sides of one read end apart (front %u, rear %u bytes): the sheet fails",
                   unsigned(s.front.valid), unsigned(s.rear.valid));
        io_->SetLastError(RZ_ERR_OTHER);
        failed = true;
    }
    *out = std::min(received, size);
    return failed;
}

// A read that did not end plainly: its end of page, file or scan, or its attention code,
// as the job takes it.
void IoThreadRun::TakeReadEnd(int32_t* err, bool* failed, uint32_t* received) {
    const ReadEndRow& end = ReadEndOf(*err);
    if (const char* trace = ReadEndTrace(end.end)) DebugPrint(1, "%s", trace);
    if (end.EndsBlock()) {
        eop_ = eop_ || end.marks.eop;
        blank_ = blank_ || end.marks.blank;
        eos_ = eos_ || end.marks.eos;
        eof_ = eof_ || end.marks.eof;
        *err = 0;
        *failed = false;
        if (end.marks.eof && !IsDuplexMethod(p_.ScanMethod)) ctx_->blEofFlow = 1;
    }
    switch (end.end) {
    case ReadEnd::MultiFeedWithEop:
        TakeMultiFeed(true, err, failed, received);
        break;
    case ReadEnd::MultiFeed:
        TakeMultiFeed(false, err, failed, received);
        break;
    case ReadEnd::Skew:
        if (JobStateOf(ctx_).blSkewAsMessage) {
            *err = 0;
            *failed = false;
            JobStateOf(ctx_).lPendingMessage = end.code;
            DebugPrint(1, "IOThread: set skew error message");
        } else {
            skew_ = true;
        }
        break;
    default:
        break;
    }
    if (!*failed) io_->SetLastError(0);
}

void IoThreadRun::WritePageEndBlock(uint32_t size, uint32_t received) {
    if (!(duplex_->sidesTurnAtEof && (eofCounter_ & 1))) pageBytes_ += received;
    DebugPrint(1, "IOThread: Get EOP/EOS size=%d", int(received));
    uint32_t E = received;
    if (IsPlainVisible(p_.ScanMode) && !hw_ && B_ > 0) E = uint32_t(E / B_ * B_);
    received_ = received = E;
    if (duplex_->sidesTurnEachBlock) {
        WritePackedDuplexPacket(side_, R_ == 0, size, E, 0);
    } else if (duplex_->sidesTurnAtEof) {
        WriteEofDuplexPacket(eofCounter_, true, E, E, 0);
    } else {
        WritePlainPacket(duplex_->bothInOneRead, true, duplex_->wholeReadAsSize ? size : E, E, 0);
    }
    if (eofCounter_ != 0 || duplex_->sidesTurnAtEof) ++eofCounter_;
    MoveFileDump();
    if (continuous_ && duplex_->rearCarriesPackets) {
        // Both sides end in their own pipes; the next page starts once the sheet is whole.
        PageModeEnding();
        if (R_ == 0) {
            R_ = pageBudget_;
            ContinuousEnding(false);
        }
    } else if (continuous_) {
        ContinuousEnding(true);
    } else {
        PageModeEnding();
    }
    if (eopMark_) {
        writer_.KeepCarry(received, size > received ? size - received : 0);
        DebugPrint(1, "IOThread: Q7 EOP Mark=> Shift from %d size %d", int(writer_.Shift()), int(writer_.Carry()));
    }
}

void IoThreadRun::WriteFileEndBlock(uint32_t size, uint32_t received) {
    // Packed duplex: the block is the current side's, as any other block.
    const bool rearSide = ReadingRearSide();
    if (rearSide) {
        DebugPrint(1, "IOThread: Get EOF(R) size=%d", int(received));
    } else {
        DebugPrint(1, "IOThread: Get EOF(F) size=%d", int(received));
    }
    if (!(duplex_->sidesTurnAtEof && rearSide)) pageBytes_ += received;
    uint32_t E = received;
    if (IsPlainVisibleNotDiffused(p_.ScanMode) && !hw_ && B_ > 0) E = uint32_t(E / B_ * B_);
    if (duplex_->sidesTurnAtEof) WriteEofDuplexPacket(eofCounter_, true, E, E, 0);
    else if (duplex_->sidesTurnEachBlock) WritePackedDuplexPacket(side_, true, E, E, 0);
    else WritePlainPacket(duplex_->bothInOneRead, true, E, E, 0);
    Pipe* target = rearSide ? RearPipe() : FrontPipe();
    const ImageInfoPayload info = PageInfo();
    Put(WriteImageInfoPacket(Into(target, kInfoAndEndBytes), ctx_->bIoThreadADFStatus, info));
    Put(WriteEndPacket(*target, EofPacket, ctx_->bIoThreadADFStatus, 0, 0));
    // Where the sides turn at an end of file, the front side's ends its page.
    if (duplex_->sidesTurnAtEof && !rearSide) EndSide(FrontPipe());
    // The page goes on after its end of file: the sides keep their turns.
    if (duplex_->sidesTurnEachBlock && !frontEnded_ && !rearEnded_) side_ = 1 - side_;
    received_ = 0;
    ++eofCounter_;
    MoveFileDump();
    eof_ = false;
    // Continuous scanning is one stream, and the page goes on after its end of file: with
    // paper to follow, the rest of this block is the next file's start, as after an end
    // of page (dropped, the next sheet would lose its start); without, it is filler. The
    // reading goes on either way: only a page end ends the page.
    if (continuous_ && !restNotCarried_ && !duplex_->sidesTurnAtEof && !duplex_->sidesTurnEachBlock && size > E) {
        DebugPrint(1, "IOThread: Continuous scan media check after EOF");
        if (ContinuousMediaCheck() & kAdfPaperPresent) WritePlainPacket(duplex_->bothInOneRead, false, size - E, size - E, E);
    }
}

void IoThreadRun::WriteGoodBlock(uint32_t size) {
    if (duplex_->sidesTurnEachBlock) {
        WritePackedDuplexPacket(side_, R_ == 0, size, size, 0);
        if (!frontEnded_ && !rearEnded_) side_ = 1 - side_;
    } else if (duplex_->sidesTurnAtEof) {
        WriteEofDuplexPacket(eofCounter_, R_ == 0, size, size, 0);
    } else {
        WritePlainPacket(duplex_->bothInOneRead, R_ == 0, size, size, 0);
    }
    if (!(duplex_->sidesTurnAtEof && (eofCounter_ & 1))) pageBytes_ += size;
    DebugPrint(1, "IOThread: get image OK");
}

void IoThreadRun::WriteFailedBlock() {
    const int32_t status = multiFeed_ ? RZ_MSG_MULTI_FEED : (io_->GetLastError() ? io_->GetLastError() : RZ_ERR_OTHER);
    // The failure belongs to the side being read.
    WriteSideError(ReadingRearSide() ? RearPipe() : FrontPipe(), status);
}

void IoThreadRun::AfterBlock(bool blockFailed, int32_t lastError) {
    OsCritSecEnter(ctx_->pJobCritSec);
    // A stop from outside cuts the sheet here: a sheet the scanner never ends has no end to
    // read to.
    const bool ending = JobEndRequested(ctx_);
    if (ctx_->blCancel || ending) {
        if (R_ == 0 || ending || sc_->HasCapability(kCapReleaseLinkOnCancel)) stop_ = true;
        cancelled_ = userCancel_ = true;
        DebugPrint(1, "IOThread: Remaining size=%" PRId64 " *User Cancel", R_);
    }
    if (continuous_ && !(ctx_->bIoThreadADFStatus & kAdfPaperPresent)) {
        stop_ = true;
        DebugPrint(1, "IOThread: Continuous scan no paper");
    } else if (R_ == 0) {
        stop_ = true;
        DebugPrint(1, "IOThread: Remaining size=0");
    } else if (blockFailed) {
        cancelled_ = true;
        stop_ = true;
        if (lastError == RZ_ERR_READ_ABORTED) {
            userCancel_ = true;
            DebugPrint(1, "IOThread: *user press HW cancel");
        } else {
            DebugPrint(1, "IOThread: *IoErrorCancel");
            ioError_ = true;
        }
        DebugPrint(1, "IOThread: Remaining size=%" PRId64 " *IoErrorCancel", R_);
    } else if (JobStateOf(ctx_).dwIoEndingPage != 0 && !SheetSideStillWanted()) {
        uint32_t n = JobStateOf(ctx_).dwIoEndingPage;
        if (ir_ && uv_) n = (n + 2) / 3;
        else if (ir_ || uv_) n = (n + 1) / 2;
        if (n == i_) {
            stop_ = appEndedPage_ = true;
            DebugPrint(1, "IOThread: AP end current scanning page (page %d)", int(i_));
            JobStateOf(ctx_).dwIoEndingPage = 0;
        }
    }
    OsCritSecLeave(ctx_->pJobCritSec);
}

// True where the application's end of a page must not stop this pass: it stopped that page,
// not the sheet, and the rest of the pass serves a page it still takes. Where a sheet gives
// two pages (kinds 0 to 3, 6, 7) the front page's end arrives while the sheet is read, and
// cutting the sheet would cut its rear page (short, with a success status); the rear page's
// end arrives only after the sheet's release-unit packet, which the front page's end reads
// up to. Alternating halves are passes of their own: the front half is read whole for the
// rear half behind it (sized by it; kind 4 would feed the sheet out at its release). Only a
// cancel stops such a sheet in its middle.
bool IoThreadRun::SheetSideStillWanted() const {
    if (duplex_->halves) return true;
    return duplex_->alternating && !IsRearHalf(true, i_);
}

// The page's image information as the last sense reported it, with the job's JPEG tables.
ImageInfoPayload IoThreadRun::PageInfo() const {
    const SenseImageFacts& f = io_->ImageFacts();
    ImageInfoPayload info{};
    info.dwImageWidth = f.dwImageWidth;
    info.dwImageHeight = f.dwImageHeight;
    info.dwImageSize = f.dwImageSize;
    info.wImageJPEGDRI = f.wImageJPEGDRI;
    info.dwBytesPerLine = f.dwBytesPerLine;
    info.dwImageScanMode = f.dwImageScanMode;
    std::memcpy(info.luminanceTable, jpegTables_, 64);
    std::memcpy(info.chrominanceTable, jpegTables_ + 64, 64);
    return info;
}

void IoThreadRun::PageModeEnding() {
    const ImageInfoPayload info = PageInfo();
    // The end marks are this read's: where the other side reads on, none may stay for its
    // next block (a side's end of scan left set ended the other side at its next read).
    const bool scanEnd = eos_;
    const int32_t message = blank_ ? RZ_MSG_BLANK_PAGE : 0;
    const uint8_t adf = ctx_->bIoThreadADFStatus;
    if (duplex_->sidesTurnEachBlock) {
        Pipe* target = side_ == 1 ? FrontPipe() : RearPipe();
        Put(WriteImageInfoPacket(Into(target, kInfoAndEndBytes), adf, info));
        WritePageEnd(target, eos_ ? EosPacket : EopPacket, message);
        if (side_ == 1) frontEnded_ = true;
        else rearEnded_ = true;
        if (frontEnded_ && rearEnded_) {
            frontEnded_ = rearEnded_ = false;
            side_ = 1;
            R_ = 0;
        } else {
            side_ = frontEnded_ ? 0 : 1;
            eop_ = eos_ = blank_ = false;
        }
    } else if (duplex_->sidesTurnAtEof) {
        Pipe* target = (eofCounter_ & 1) ? FrontPipe() : RearPipe();
        Put(WriteImageInfoPacket(Into(target, kInfoAndEndBytes), adf, info));
        WritePageEnd(target, EopPacket, message);
        if (eofCounter_ & 1) {
            eop_ = eos_ = blank_ = false;
        } else {
            eofCounter_ = 0;
            R_ = 0;
        }
    } else if (duplex_->bothInOneRead) {
        // One end closes both pages: each side's blank page goes to its own page, the rear's
        // behind the end for the rear page of raw bytes.
        const ReadSidesFacts& s = io_->LastReadSides();
        Put(WriteImageInfoPacket(*FrontPipe(), adf, info));
        WritePageEnd(FrontPipe(), eos_ ? EosPacket : EopPacket, s.front.marks.blank ? RZ_MSG_BLANK_PAGE : 0);
        if (s.rear.marks.blank) Put(WriteEndPacket(*FrontPipe(), RearMessagePacket, adf, 0, RZ_MSG_BLANK_PAGE));
        eofCounter_ = 0;
        R_ = 0;
    } else {
        Put(WriteImageInfoPacket(*FrontPipe(), adf, info));
        WritePageEnd(FrontPipe(), eos_ ? EosPacket : EopPacket, message);
        eofCounter_ = 0;
        R_ = 0;
    }
    if (scanEnd) eosReached_ = true;
}

uint8_t IoThreadRun::ContinuousMediaCheck() {
    uint8_t reply[5] = {};
    if (!io_->MediaCheck(reply, 5, 0)) {
        const int32_t e = io_->GetLastError();
        if (e == RZ_MSG_MULTI_FEED && JobStateOf(ctx_).blMultiFeedAsMessage) {
            DebugPrint(1, "IOThread: Continuous scan get multi feed and continue");
            JobStateOf(ctx_).lPendingMessage = RZ_MSG_MULTI_FEED;
            io_->SetLastError(0);
        } else if (e == RZ_MSG_SKEW && JobStateOf(ctx_).blSkewAsMessage) {
            DebugPrint(1, "IOThread: Continuous scan get skew error and continue");
            JobStateOf(ctx_).lPendingMessage = RZ_MSG_SKEW;
            io_->SetLastError(0);
        } else {
            throw StageThrow{stage_};
        }
    }
    return reply[4];
}

void IoThreadRun::ContinuousEnding(bool writeEnd) {
    // The page's facts are its READ's: a media check that reports a multi-feed or skew brings
    // sense of its own.
    const ImageInfoPayload info = PageInfo();
    const bool releasePerPage = sc_->HasCapability(kCapReleaseUnitPerPage) || sc_->HasCapability(kCapReleaseUnitPerPageAlt);
    if (releasePerPage) {
        stage_ = kIoStageAfterSheet;
        if (!io_->ReleaseUnit(0)) throw StageThrow{stage_};
    }
    // After an end of scan too: only paper to follow makes the rest of the block a next
    // page's start (without it, the scanner's filler became a page of its own).
    if (eop_ || eos_) {
        DebugPrint(1, "IOThread: Continuous scan media check ");
        ctx_->bIoThreadADFStatus = ContinuousMediaCheck();
    }
    if (writeEnd) {
        Put(WriteImageInfoPacket(*FrontPipe(), ctx_->bIoThreadADFStatus, info));
        WritePageEnd(FrontPipe(), eos_ ? EosPacket : EopPacket, blank_ ? RZ_MSG_BLANK_PAGE : 0);
    }
    if (writeEnd && !restNotCarried_ && blockSize_ > received_ && (ctx_->bIoThreadADFStatus & kAdfPaperPresent)) {
        // The next page's first bytes share this block (read at offset 0; in kind 0 the
        // rear's at the same offset). Without paper there is no next page: the rest is the
        // scanner's filler.
        WritePlainPacket(duplex_->bothInOneRead, false, blockSize_ - received_, blockSize_ - received_, received_);
    }
    eop_ = eos_ = blank_ = false;
    received_ = 0;
    eofCounter_ = 0;
    if (ctx_->bIoThreadADFStatus & kAdfPaperPresent) {
        // A next page begins: it has had no end yet (the last page keeps its own).
        writer_.ClearPageEnds();
        sideEnded_[0] = sideEnded_[1] = sideFailed_[0] = sideFailed_[1] = false;
        DebugPrint(1, "IOThread: Continuous scan in EOP/EOS Wait Pipe");
        if (FrontPipe()->IsHighUsage() && !FrontPipe()->WaitLowUsage()) throw StageThrow{stage_};
        ++i_;
        NoteFed();
        DeleteDumps();
        if (releasePerPage) {
            stage_ = kIoStageSheetSetup;
            IoSetupState setup = SetupState();
            if (!RunContinuousPageSteps(setup)) throw StageThrow{stage_};
        }
        stage_ = kIoStageReading;
    }
}

void IoThreadRun::AfterSheet() {
    stage_ = kIoStageAfterSheet;
    bool sheetFailed = false;
    const bool frontHalf = duplex_->alternating && !IsRearHalf(duplex_->alternating, i_);
    const char* reason = nullptr;
    bool mediaCheckAllowed = true;
    // A job of N pages feeds no sheet past its N-th page, even after an end of scan.
    const bool lastOfJob = maxPages_ != 0 && i_ == maxPages_;
    if (eosReached_ && !lastOfJob) {
        reason = "EOS scan next without media check";
        mediaCheckAllowed = false;
    } else if (!adf_) {
        reason = "Not ADF mode";
        endJob_ = true;
    } else if (multiFeed_ && !JobStateOf(ctx_).blMultiFeedAsMessage) {
        reason = "Stop for Multi feed";
        sheetFailed = true;
        endJob_ = true;
    } else if (lastBlockFailed_) {
        sheetFailed = true;
        endJob_ = true;
    } else if (cancelled_) {
        reason = "(User/IoError) Cancel";
        endJob_ = true;
    } else if (lastOfJob) {
        reason = "till max scan count";
        endJob_ = true;
    } else if (continuous_) {
        reason = "Continuous scan end job";
        endJob_ = true;
    } else {
        reason = "?";
    }
    if (SendReadMode(ctx_) && !endJob_) {
        // The scanner had one image to hand back; paper is never fed for a next one.
        reason = "Image read back";
        endJob_ = true;
    }

    bool skipRelease = (continuous_ && sc_->HasCapability(kCapReleaseUnitPerPage) && sc_->HasCapability(kCapReleaseUnitPerPageAlt) && !endJob_) ||
                       (duplex_->keepUnitAfterFront && frontHalf && !endJob_);
    bool released = true;
    if (!skipRelease) {
        const uint8_t link =
            SendReadUnitLink(ctx_, (sc_->HasCapability(kCapReleaseLinkOnCancel) && userCancel_) ? 1 : 0);
        DebugPrint(1, "IOThread: Release unit Control link = %d", int(link));
        if (!io_->ReleaseUnit(link)) {
            const int32_t e = io_->GetLastError();
            if (e == RZ_MSG_MULTI_FEED) DebugPrint(1, "IOThread: Get multi feed in Release unit");
            else if (e == RZ_MSG_SKEW) DebugPrint(1, "IOThread: Get skew in Release unit");
            if (!TakeSheetEndError(e)) {
                sheetFailed = true;
                released = false;
            }
        }
    }
    const bool checkMedia = sc_->HasCapability(kCapMediaCheckEveryPage) ||
                            (released && !sheetFailed && !frontHalf && mediaCheckAllowed && !endJob_);
    if (checkMedia) {
        uint8_t reply[5] = {};
        if (!io_->MediaCheck(reply, 5, 0)) {
            DebugPrint(1, "IOThread: Get error in Media Check");
            const int32_t e = io_->GetLastError();
            if (e == RZ_MSG_SKEW) DebugPrint(1, "IOThread: Get skew in Media Check");
            if (!TakeSheetEndError(e)) sheetFailed = true;
        }
        ctx_->bIoThreadADFStatus = reply[4];
    } else if (eosReached_) {
        ctx_->bIoThreadADFStatus = kAdfPaperPresent;
    } else if (!frontHalf) {
        ctx_->bIoThreadADFStatus = 0;
    }

    if (sheetFailed) {
        endJob_ = true;
        reason = "Have Error (After Release/MediaCheck)";
    } else if (!endJob_ && !(ctx_->bIoThreadADFStatus & kAdfPaperPresent) && !frontHalf) {
        endJob_ = true;
        reason = "No paper in ADF";
        StoreHandshake(ctx_->blIoThreadEnded, 1);
    }
    if (endJob_) DebugPrint(1, "IOTHREAD: Do End Job , Reason=%s", reason ? reason : "");

    const uint8_t adf = ctx_->bIoThreadADFStatus;
    int32_t message = JobStateOf(ctx_).lPendingMessage;
    JobStateOf(ctx_).lPendingMessage = 0;
    if (message == 0 && !sheetFailed) {
        if (multiFeed_ && JobStateOf(ctx_).blMultiFeedAsMessage) message = RZ_MSG_MULTI_FEED;
        else if (skew_ && JobStateOf(ctx_).blSkewAsMessage) message = RZ_MSG_SKEW;
    }
    int32_t status = 0;
    if (sheetFailed) {
        if (multiFeed_ && !JobStateOf(ctx_).blMultiFeedAsMessage) status = RZ_MSG_MULTI_FEED;
        else if (skew_ && !JobStateOf(ctx_).blSkewAsMessage) status = RZ_MSG_SKEW;
        else status = sheetError_ ? sheetError_ : RZ_ERR_OTHER;
    }
    const int pipes = (RearPackets() && RearPipe()) ? 2 : 1;
    // In EOF duplex the front side ends with its end of file: one end of page closes the
    // sheet. Packed duplex sides end on their own, so each pipe is closed for itself.
    const bool sheetEnded = writer_.PageEnded(0) || writer_.PageEnded(1);
    for (int k = 0; k < pipes; ++k) {
        Pipe* pipe = k == 0 ? FrontPipe() : RearPipe();
        const bool ended = duplex_->sidesTurnAtEof ? sheetEnded : writer_.PageEnded(k);
        if (cancelled_ && !ioError_) {
            sideFailed_[k] = true;
            Put(WriteErrorPacket(Into(pipe, kPacketHeaderSize), adf, RZ_ERR_READ_ABORTED, endJob_));
        }
        if (!ended) {
            FailCutPage(pipe, k, status);
            Put(WriteEndPacket(Into(pipe, kPacketHeaderSize), EopPacket, adf, 0, 0));
        }
        routed_[k] = 0;
        Put(WriteReleaseUnitPacket(Into(pipe, kPacketHeaderSize), adf, status, message, endJob_));
    }
}

// A failed release or media check at the sheet's end: a multi-feed or skew set to be a
// message becomes the pending message; anything else fails the sheet (false).
bool IoThreadRun::TakeSheetEndError(int32_t e) {
    if (e == RZ_MSG_MULTI_FEED) {
        if (JobStateOf(ctx_).blMultiFeedAsMessage) {
            JobStateOf(ctx_).lPendingMessage = RZ_MSG_MULTI_FEED;
            DebugPrint(1, "IOThread: set multi feed message");
            return true;
        }
        multiFeed_ = true;
        DebugPrint(1, "IOThread: treat multi feed as error");
        return false;
    }
    if (e == RZ_MSG_SKEW) {
        if (JobStateOf(ctx_).blSkewAsMessage) {
            JobStateOf(ctx_).lPendingMessage = RZ_MSG_SKEW;
            DebugPrint(1, "IOThread: set skew message");
            return true;
        }
        skew_ = true;
        DebugPrint(1, "IOThread: treat skew as error");
        return false;
    }
    sheetError_ = e;
    return false;
}

void IoThreadRun::ExceptionPath() {
    DebugPrint(1, "IOTHREAD: Get Exception stage %d", stage_);
    DebugPrint(1, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
    const int32_t cause = writer_.Failure() ? writer_.Failure() : io_->GetLastError();
    int32_t status = cause ? cause : RZ_ERR_OTHER;
    if (SendReadMode(ctx_)) {
        const bool fetched = FetchSentImageInformation(ctx_);
        // The info-only stop is the job's end, not a failure; a failed read of the facts is.
        if (infoOnlyStop_) status = fetched ? 0 : (io_->GetLastError() ? io_->GetLastError() : RZ_ERR_OTHER);
    } else {
        io_->ReleaseUnit(0);
    }
    if (cancelled_ || Cancelled()) status = RZ_ERR_READ_ABORTED;
    const uint8_t adf = ctx_->bIoThreadADFStatus;
    const int pipes = (RearPackets() && RearPipe()) ? 2 : 1;
    // The pipes may have been aborted by the job's end: then nothing more can be written.
    for (int k = 0; k < pipes; ++k) {
        Pipe* pipe = k == 0 ? FrontPipe() : RearPipe();
        if (!pipe) continue;
        if (WriteErrorPacket(*pipe, adf, status) && WriteEndPacket(*pipe, EopPacket, adf, 0, 0))
            WriteReleaseUnitPacket(*pipe, adf, 0, 0, true);
    }
    stage_ = kIoStageEnded;
    StoreHandshake(ctx_->blIoThreadEnded, 1);
}

}  // namespace

std::string IoDumpName(const char* serial, bool front, uint32_t sheet, bool irUvPage) {
    const std::string safe = SafeFileNamePart(serial);
    char tail[48];
    std::snprintf(tail, sizeof tail, "-IORaw%s%03u%s.raw", front ? "Front" : "Rear", unsigned(sheet),
                  irUvPage ? "_IRUV" : "");
    return safe + tail;
}

std::string IoFileDumpName(const char* serial, bool front, uint32_t sheet, uint32_t number) {
    const std::string safe = SafeFileNamePart(serial);
    char tail[64];
    std::snprintf(tail, sizeof tail, "-IORaw%s%03u_EOF%03u.raw", front ? "Front" : "Rear", unsigned(sheet),
                  unsigned(number));
    return safe + tail;
}

unsigned IOThread(void* param) {
    DeviceContext* ctx = static_cast<DeviceContext*>(param);
    LogRegisterThread(OsCurrentThreadId());
    {
        IoThreadRun run(ctx);
        run.Run();
    }
    // The IO pipes' readers learn that nothing more comes: the job's last packet may have
    // been taken by another reader (the read path of a page the cancel ended), so a reader
    // still waiting for it would wait for ever.
    for (Pipe* pipe : {JobPipesOf(*ctx).frontIo, JobPipesOf(*ctx).rearIo})
        if (pipe) pipe->EndWriting();
    LogUnregisterThread(OsCurrentThreadId());
    return 0;
}
