#include "job/callback_thread.h"

#include <algorithm>
#include <cstring>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scan_form.h"
#include "device/scanner.h"
#include "job/callback_status.h"
#include "job/job_state.h"
#include "job/packet_image_info.h"
#include "job/page_mode.h"
#include "job/read_scan.h"
#include "job/rzjfif_writer.h"
#include "job/start_page.h"

namespace {

// The context whose page this thread delivers (null on every other thread).
thread_local const DeviceContext* t_callbackContext = nullptr;

constexpr uint64_t kUnknownPageBytes = 0x400000;
constexpr uint64_t kContinuousPageBytes = uint64_t(1) << 62;

// What the page's image information becomes at its end for the raw forms.
uint32_t TypeBitsOfMode(uint32_t mode, uint32_t previous) {
    switch (mode) {
    case 2: return 16;
    case 4: return 128;
    case 6: return 1024;
    case 7: return 2048;
    default: return previous;
    }
}

struct PageSetting {
    int64_t lines;          // P
    uint32_t bytesPerLine;
    uint32_t pixels;
    uint32_t mode;          // low 24 bits of ScanMode
    uint32_t form;          // top byte of ScanMode
    uint32_t bitsPerPixel;
};

class ApPage {
public:
    explicit ApPage(DeviceContext* ctx) : ctx_(ctx) {}
    ~ApPage() { RZJFIFFree(&jfif_); }
    void Run();

private:
    // What one block gives the application: its bytes, lines and pixels, and its end flags.
    struct Block {
        uint32_t size = 0;
        int32_t lines = 0;
        int32_t pixels = 0;
        bool eop = false;
        bool eof = false;
        bool eos = false;
    };

    void TakeSetting();
    void MarkImageType();
    bool TakePageBytes();
    void RefuseWrongCarryOver();
    void DeliverSettledPage();
    bool ChooseRequestSize();
    void DeliverBlocks();
    void ReadBlock(ReadScanRequest* rq, int32_t* status);
    Block AccountZeroPadding(const ReadScanRequest& rq);
    void EndZeroPaddedPage(Block* b, uint64_t counted, uint64_t effective);
    Block AccountFixedSize(const ReadScanRequest& rq);
    uint64_t PadPageEnd(uint64_t filled);
    int32_t CountBytes(uint64_t n);
    void CarryOver(int32_t lines);
    int32_t DeliverBlock(const Block& b, int32_t status, const BlockMessages& messages);
    void NextContinuousPage();
    void CountContinuousPage() {
        JobState& job = JobStateOf(ctx_);
        if (!job.pageCounted) job.sheets.Taken(false);
        job.pageCounted = true;
    }
    void ForgetEndedPageInfo();

    int32_t Deliver(uint8_t* buffer, uint32_t size, int32_t lines, int32_t pixels, bool eop, bool eof, bool eos);
    int32_t DeliverJpeg(uint32_t size, int32_t lines, int32_t pixels, bool eop, bool eof, bool eos, int32_t status,
                        const BlockMessages& messages);
    void ResetJfif();
    // The error form: no data, sizes of -1, and the failure as the status.
    int32_t DeliverErrorForm(int32_t failure);
    // Its status record, trace and call, with the trace line of the status given.
    int32_t CallErrorForm(int32_t failure, const char* statusLine) __attribute__((format(printf, 3, 0)));
    void SetEndInfo(uint64_t bytes, uint64_t lines);
    void ClearCarry() {
        ctx_->blEofContinuation = 0;
        JobStateOf(ctx_).dwEofOffsetLine = 0;
        JobStateOf(ctx_).dwEofReceivedLines = 0;
    }

    DeviceContext* ctx_;
    int32_t status_ = 0, message_ = 0;   // of the block being delivered, for the trace
    ScanParameter ap_{};
    PageSetting pg_{};
    bool hw_ = false;
    bool rawForm_ = true;   // forms 0 and 8 to 10
    bool jpegForm_ = false; // forms 3 to 7: one JFIF file a page
    RZJFIF jfif_{};
    int32_t jfifRc_ = 1;
    BlockMessages keptMessages_;   // a JPEG page's messages, for its last callback
    bool jfifDelivered_ = false;

    // Page accounting across the blocks.
    uint64_t f_ = 0;           // bytes of the page still to deliver
    uint64_t pageBytes_ = 0;   // f_ at the page's start: each continuous page starts from it
    uint64_t h_ = 0;           // request size of a block
    uint32_t bpl_ = 1;         // bytes per line, never 0
    bool zeroPadding_ = false;
    bool hasBlockSize_ = false;
    bool lastEop_ = false, lastEos_ = false, pageEnded_ = false, paddingPhase_ = false;
    uint64_t bytesCounted_ = 0, linesCounted_ = 0;
    bool endedPageInfo_ = false;   // the image information is still the ended continuous page's
};

// The last of a block's messages, for the trace.
int32_t LastMessage(const BlockMessages& m) { return m.count ? m.code[m.count - 1] : 0; }

void ApPage::ResetJfif() {
    RZJFIFFree(&jfif_);
    jfif_.lWidth = pg_.pixels <= 65535 ? int32_t(pg_.pixels) : 0;
    // An unknown or too long length starts at 0; the page's image information sets it.
    jfif_.lHeight = pg_.lines >= 0 && pg_.lines <= 65535 ? int32_t(pg_.lines) : 0;
}

// JPEG forms: the page's blocks are joined and the finished file goes to the callback whole.
int32_t ApPage::DeliverJpeg(uint32_t size, int32_t lines, int32_t pixels, bool eop, bool eof, bool eos,
                            int32_t status, const BlockMessages& messages) {
    const bool pageEnd = eop || eof || eos;
    keptMessages_.Add(messages);
    if (!pageEnd && status) {
        DebugPrint(1, " *** CallBack --> Has error lStatus=%ld", long(status));
        BuildCallbackStatus(status, keptMessages_.code, keptMessages_.count, false, false, false,
                            &JobStateOf(ctx_).Status);
        status_ = status;
        message_ = LastMessage(keptMessages_);
        return Deliver(nullptr, 0, 0, 0, false, false, false);
    }
    if (pageEnd && jfifDelivered_ && size == 0) return 0;   // the empty block after the page's file
    DebugPrint(1, " *** Write to RZJFIF size=%d", int(size));
    int32_t rc = RZJFIFWrite(&jfif_, ctx_->pAPBuffer, int32_t(size), 0);
    if (!pageEnd) {
        DebugPrint(1, " *** RZJFIFRet=%d", int(rc));
    } else if (rc == 1) {
        OsCritSecEnter(ctx_->pJobCritSec);
        jfif_.lBitsPerPixel = int32_t(pg_.bitsPerPixel);
        jfif_.lWidth = int32_t(std::min<uint32_t>(ctx_->dwImageWidth, 65535));
        jfif_.lHeight = int32_t(std::min<uint32_t>(ctx_->dwImageHeight, 65535));
        OsCritSecLeave(ctx_->pJobCritSec);
        jfif_.lXResolution = ap_.XRes;
        jfif_.lYResolution = ap_.YRes;
        jfif_.lSampling = JfifSamplingOfScanMode(ap_.ScanMode, jfif_.lSampling);
        jfif_.pLumaQuantTable = ctx_->abyQuantTables[0];
        jfif_.pChromaQuantTable = ctx_->abyQuantTables[1];
        rc = RZJFIFWrite(&jfif_, nullptr, 0, 1);
        if (rc == 1) {
            OsCritSecEnter(ctx_->pJobCritSec);
            ctx_->dwImageSize = uint32_t(jfif_.lJFIFSize);
            OsCritSecLeave(ctx_->pJobCritSec);
            BuildCallbackStatus(status, keptMessages_.code, keptMessages_.count, eop, eof, eos,
                                &JobStateOf(ctx_).Status);
            status_ = status;
            message_ = LastMessage(keptMessages_);
            keptMessages_ = BlockMessages{};
            const int32_t ret = Deliver(jfif_.pJFIF, uint32_t(jfif_.lJFIFSize), lines, pixels, eop, eof, eos);
            jfifDelivered_ = true;
            ResetJfif();   // a file after an end of file starts afresh
            return ret;
        }
    }
    if (rc == 1) return 0;
    jfifRc_ = rc;
    DebugPrint(1, " ****** RZJFIFRet has error = %d", int(rc));
    return DeliverErrorForm(JfifStatusToError(rc));
}

int32_t ApPage::CallErrorForm(int32_t failure, const char* statusLine) {
    BuildCallbackStatus(failure, 0, false, false, false, &JobStateOf(ctx_).Status);
    DebugPrint(1, " *** CallBack --> dwReceivedSize=-1, lReceivedLines=-1, lReceivedPixels=-1");
    DebugPrint(1, statusLine, int(failure));
    return ctx_->pCallback(ctx_->apIdCallback, ctx_->pCallbackHDevice, nullptr, 0xFFFFFFFFu, -1, -1,
                           &JobStateOf(ctx_).Status);
}

int32_t ApPage::DeliverErrorForm(int32_t failure) {
    const int32_t ret = CallErrorForm(failure, " *** CallBack --> lStatus=%d, lMessage=0, blEOP=0, blEOF=0, blEOS=0");
    DebugPrint(1, " *** AP return --> lAPRet=%ld", long(ret));
    return ret;
}

int32_t ApPage::Deliver(uint8_t* buffer, uint32_t size, int32_t lines, int32_t pixels, bool eop, bool eof,
                        bool eos) {
    DebugPrint(1, " *** CallBack --> dwReceivedSize=%d, lReceivedLines=%ld, lReceivedPixels=%ld", int(size),
               long(lines), long(pixels));
    DebugPrint(1, " *** CallBack --> lStatus=%d, lMessage=%ld, blEOP=%d, blEOF=%d, blEOS=%d", int(status_),
               long(message_), int(eop), int(eof), int(eos));
    if (buffer && size && DebugLevel() >= 3 && JobStateOf(ctx_).szAPDumpFront[0])
        AppendDumpFile(JobStateOf(ctx_).szAPDumpFront, buffer, size);
    const int32_t ret =
        ctx_->pCallback(ctx_->apIdCallback, ctx_->pCallbackHDevice, buffer, size, lines, pixels,
                        &JobStateOf(ctx_).Status);
    DebugPrint(1, " *** AP return --> lAPRet=%ld", long(ret));
    return ret;
}

void ApPage::SetEndInfo(uint64_t bytes, uint64_t lines) {
    OsCritSecEnter(ctx_->pJobCritSec);
    ctx_->dwImageWidth = pg_.pixels;
    ctx_->dwImageBytesPerLine = pg_.bytesPerLine;
    ctx_->dwImageHeight = uint32_t(lines);
    ctx_->dwImageSize = uint32_t(bytes);
    ctx_->dwImageScanMode = TypeBitsOfMode(pg_.mode, ctx_->dwImageScanMode);
    OsCritSecLeave(ctx_->pJobCritSec);
}

void ApPage::Run() {
    TakeSetting();
    if (!hw_) MarkImageType();
    if (!TakePageBytes()) return;
    if (!ChooseRequestSize()) return;
    DeliverBlocks();
}

// The application's page, and the form of an IR or UV page of the sheet.
void ApPage::TakeSetting() {
    ctx_->pScanner->GetAPScanParameter(&ap_);
    hw_ = ctx_->pScanner->GetHWProcessSet();
    pg_.lines = ap_.LineNum;
    pg_.bytesPerLine = ap_.BytesPerLine;
    pg_.pixels = ap_.PixelNum;
    pg_.mode = ScanModeLow24(ap_.ScanMode);
    pg_.form = ScanForm::Of(ap_.ScanMode).Value();
    pg_.bitsPerPixel = ap_.BitsPerPixel;

    // IR and UV pages follow the normal page of a sheet.
    const uint32_t page = ctx_->dwPageCount;
    int kind = 0;   // 0 normal, 1 IR, 2 UV
    const ScanForm form(pg_.form);
    if (form.IrPage() && form.UvPage()) kind = page % 3 == 1 ? 0 : (page % 3 == 2 ? 1 : 2);
    else if (form.IrUvPass()) kind = (page & 1) ? 0 : (form.IrPage() ? 1 : 2);
    if (kind == 0 && form.IrUvPass()) pg_.form = ScanForm::kPlain;
    if (kind != 0) {
        pg_.mode = kind == 1 ? 6 : 7;
        pg_.bitsPerPixel = 8;
        pg_.bytesPerLine = pg_.pixels;
    }
    rawForm_ = ScanForm(pg_.form).Raw();
    jpegForm_ = ScanForm(pg_.form).Compressed();
    if (jpegForm_) ResetJfif();
}

// The image-type bits of the page's mode and depth.
void ApPage::MarkImageType() {
    OsCritSecEnter(ctx_->pJobCritSec);
    const uint32_t bits = ImageTypeBits(pg_.mode, pg_.bitsPerPixel);
    if (pg_.mode != kModeIR && pg_.mode != kModeUV) ctx_->dwImageScanMode = bits;
    OsCritSecLeave(ctx_->pJobCritSec);
}

// Bytes of the page still to deliver (64 bits: the product comes from the application);
// false when the end-of-file carry-over has already settled the page.
bool ApPage::TakePageBytes() {
    if (pg_.lines < 0) {
        // A page of unknown length ends where the scanner ends it.
        f_ = kContinuousPageBytes;
    } else if (ctx_->blEofContinuation) {
        const ScanParameter& io = ctx_->JobIOScanParameter;
        if (io.LineNum >= 0 && uint32_t(io.LineNum) < JobStateOf(ctx_).dwEofOffsetLine) {
            RefuseWrongCarryOver();
            return false;
        }
        const int64_t rest = pg_.lines - int64_t(JobStateOf(ctx_).dwEofOffsetLine);
        f_ = rest > 0 ? uint64_t(rest) * pg_.bytesPerLine : 0;
        if (f_ == 0) {
            DeliverSettledPage();
            return false;
        }
    } else {
        f_ = uint64_t(pg_.lines) * pg_.bytesPerLine;
    }
    return true;
}

// The previous page's end of file came after more lines than the scanner's page has.
void ApPage::RefuseWrongCarryOver() {
    DebugPrint(1, " *** EOF Wrong remain lines, EOF offset line = %d", int(JobStateOf(ctx_).dwEofOffsetLine));
    CallErrorForm(RZ_ERR_OTHER, " *** CallBack --> lStatus=%d, lMessage=0, blEOP=0, blEOF=0");
}

// The previous page's end of file completed this page: its end comes with no data.
void ApPage::DeliverSettledPage() {
    OsCritSecEnter(ctx_->pJobCritSec);
    ctx_->dwImageSize = ctx_->dwImageHeight = 0;
    if (rawForm_) {
        ctx_->dwImageWidth = pg_.pixels;
        ctx_->dwImageBytesPerLine = pg_.bytesPerLine;
    }
    OsCritSecLeave(ctx_->pJobCritSec);
    ClearCarry();
    DebugPrint(1, " *** EOF remain lines = 0, set EOP!");
    BuildCallbackStatus(RZ_EVENT_END_OF_PAGE, 0, false, false, false, &JobStateOf(ctx_).Status);
    DebugPrint(1, " *** CallBack --> dwReceivedSize=0, lReceivedLines=0, lReceivedPixels=%d",
               int(ctx_->dwImageWidth));
    ctx_->pCallback(ctx_->apIdCallback, ctx_->pCallbackHDevice, nullptr, 0, 0, int32_t(ctx_->dwImageWidth),
                    &JobStateOf(ctx_).Status);
}

// The request size of a block; false (after the error form) when no block fits.
bool ApPage::ChooseRequestSize() {
    // Continuous pages end only where the stream ends them.
    if (JobStateOf(ctx_).blContinuousScan) f_ = kContinuousPageBytes;
    pageBytes_ = f_;
    // Request size, never beyond what the transfer buffer holds.
    const uint64_t bufferSize = ctx_->dwAPBufferSize;
    h_ = ctx_->dwAPBlockSize ? ctx_->dwAPBlockSize : f_;
    h_ = std::min(h_, bufferSize);
    if (h_ == 0 || !ctx_->pAPBuffer) {
        DeliverErrorForm(RZ_ERR_OTHER);
        return false;
    }
    return true;
}

// The block loop: read, account, deliver, until the page ends, fails or is stopped.
void ApPage::DeliverBlocks() {
    zeroPadding_ = ctx_->blZeroPadding != 0;
    hasBlockSize_ = ctx_->dwAPBlockSize != 0;
    bpl_ = pg_.bytesPerLine ? pg_.bytesPerLine : 1;
    int32_t status = 0;
    int32_t apRet = 0;
    bool stop = false, stopRequested = false;
    // The application's page is open from its start until a block brings its end (of page,
    // file or scan) or a failure, or the callback answers other than continue.
    bool pageOpen = true;

    while ((f_ > 0 || (zeroPadding_ && (lastEop_ || lastEos_))) && status == 0 && apRet == RZ_CALLBACK_CONTINUE &&
           !stop && jfifRc_ == 1) {
        ReadScanRequest rq{};
        ForgetEndedPageInfo();
        ReadBlock(&rq, &status);
        const Block b = zeroPadding_ ? AccountZeroPadding(rq) : AccountFixedSize(rq);
        BlockMessages messages = rq.messages;
        // The page ends with this block: what the scanner sent after its last byte, up to the
        // sheet's release, is read now so that its messages ride on the block (a callback that
        // stops here would never see them).
        if ((b.eop || b.eos) && status == 0) ReadOnToSheetRelease(ctx_, &messages);

        // A block with data reopens a continuous job's stream after a page end: the
        // application begins the next page.
        if (b.size > 0) {
            pageOpen = true;
            if (JobStateOf(ctx_).blContinuousScan) JobStateOf(ctx_).pageCounted = false;
        }
        if (b.eop || b.eof || b.eos || status != 0) pageOpen = false;
        apRet = DeliverBlock(b, status, messages);
        if (JobStateOf(ctx_).readPath.blReadJobEnded) stop = true;   // the job's stream is over
        if (JobStateOf(ctx_).blContinuousScan && (b.eop || b.eos)) {
            // A failed page is counted where its failure ends it (EndPage).
            if (status == 0) CountContinuousPage();
            NextContinuousPage();
        }
        if (apRet == RZ_CALLBACK_STOP) {
            f_ = 0;
            stop = true;
        } else if (apRet == RZ_CALLBACK_CANCEL) {
            DoCancel(ctx_);
            f_ = 0;
            stop = true;
        }
        if (apRet != RZ_CALLBACK_CONTINUE || jfifRc_ != 1) pageOpen = false;
        if (__atomic_load_n(&ctx_->blCallbackStopRequest, __ATOMIC_SEQ_CST)) stop = stopRequested = true;
    }
    if (stop) DebugPrint(1, " AP call exit!!");
    // Stopped from another thread (RZStopScan, or a job, device or driver teardown) in the
    // middle of the page: the application still learns that its page ended, with the
    // error form, instead of waiting for an end that never comes.
    if (stopRequested && pageOpen) {
        DebugPrint(1, " *** Page stopped before its end");
        DeliverErrorForm(ctx_->lLastStatus != 0 ? int32_t(ctx_->lLastStatus) : RZ_ERR_READ_ABORTED);
    }
}

// One block into the transfer buffer; a failed read brings the status that ends the page.
// The messages that ride on the block come in the request.
void ApPage::ReadBlock(ReadScanRequest* rq, int32_t* status) {
    rq->pBuffer = ctx_->pAPBuffer;
    rq->dwBufferSize = uint32_t(h_);
    // In one stream the block that brings the page's last byte takes the page's end with it.
    const uint64_t asked = pg_.lines >= 0 ? uint64_t(pg_.lines) * pg_.bytesPerLine : 0;
    if (JobStateOf(ctx_).blContinuousScan && rawForm_ && !hw_ && asked > bytesCounted_ && asked - bytesCounted_ <= h_)
        rq->dwPageBytesLeft = uint32_t(asked - bytesCounted_);
    if (!ReadScanInternal(ctx_, rq) && ctx_->lLastStatus != 0) *status = ctx_->lLastStatus;
}

// Page accounting when the page ends where the scanner ended it.
ApPage::Block ApPage::AccountZeroPadding(const ReadScanRequest& rq) {
    Block b;
    b.eof = rq.blEOF != 0;
    b.eos = rq.blEOS != 0;
    b.pixels = int32_t(pg_.pixels);
    const uint64_t eff = rq.dwEffectiveSize;
    const uint64_t K = std::min<uint64_t>(f_, eff);
    bool eop = rq.blEOP != 0;
    const uint64_t eofOffset = JobStateOf(ctx_).dwEofOffsetLine;
    if (b.eof && ctx_->dwImageHeight + eofOffset > uint64_t(std::max<int64_t>(pg_.lines, 0))) {
        b.eof = false;
        eop = true;
    }
    if (ctx_->blEofContinuation && (!rawForm_ || hw_) && eff >= f_ && f_ > 0) eop = true;
    if (pageEnded_ && rawForm_ && !hw_) {
        // The page's end is repeated with empty blocks until the application stops.
        b.eop = lastEop_;
        b.eos = lastEos_;
        b.size = 0;
        b.lines = 0;
    } else if (b.eof) {
        b.lines = !rawForm_ ? int32_t(ctx_->dwImageHeight)
                            : int32_t(eff / std::max<uint32_t>(1, hw_ ? ctx_->dwImageWidth : bpl_));
        CarryOver(b.lines);
        b.size = uint32_t(eff);
        b.pixels = int32_t(ctx_->dwImageWidth);
    } else if (eop || b.eos) {
        EndZeroPaddedPage(&b, K, eff);
        b.eop = eop;
    } else if (rawForm_ && !hw_) {
        // Lines completed so far, so blocks that split lines lose none.
        b.lines = CountBytes(K);
        b.size = uint32_t(K);
        f_ -= K;
        if (f_ == 0 && pg_.lines >= 0) {
            SetEndInfo(bytesCounted_, linesCounted_);
            ClearCarry();
            b.eop = true;
            pageEnded_ = true;
        }
    } else {
        b.size = uint32_t(eff);
        b.lines = b.pixels = -1;
        f_ -= std::min<uint64_t>(f_, eff);
    }
    lastEop_ = b.eop;
    lastEos_ = b.eos;
    return b;
}

// An end of page or scan in the zero-padded accounting: the block's size and the page's
// image information.
void ApPage::EndZeroPaddedPage(Block* b, uint64_t counted, uint64_t effective) {
    if (rawForm_ && !hw_) {
        b->lines = CountBytes(counted);
        SetEndInfo(bytesCounted_, linesCounted_);
        b->pixels = int32_t(pg_.pixels);
        b->size = uint32_t(counted);
    } else {
        OsCritSecEnter(ctx_->pJobCritSec);
        const int64_t want = pg_.lines - int64_t(ctx_->blEofContinuation ? JobStateOf(ctx_).dwEofOffsetLine : 0);
        if (want >= 0 && ((ap_.CtrlMode & kCtrlFixedPageSize) || int64_t(ctx_->dwImageHeight) > want))
            ctx_->dwImageHeight = uint32_t(want);
        b->lines = int32_t(ctx_->dwImageHeight);
        b->pixels = int32_t(ctx_->dwImageWidth);
        OsCritSecLeave(ctx_->pJobCritSec);
        b->size = uint32_t(effective);
    }
    ClearCarry();
    f_ = 0;
    pageEnded_ = true;
}

// Page accounting for a fixed page size: the application gets exactly P lines.
ApPage::Block ApPage::AccountFixedSize(const ReadScanRequest& rq) {
    Block b;
    b.eof = rq.blEOF != 0;
    b.eos = rq.blEOS != 0;
    const uint64_t eff = rq.dwEffectiveSize;
    uint64_t I = hasBlockSize_ ? (b.eof ? eff : h_) : (paddingPhase_ ? h_ : eff);
    if ((rq.blEOP || rq.blEOS) && !paddingPhase_) {
        if (I < f_ && !hasBlockSize_) {
            I = PadPageEnd(I);
        } else if (I > f_) {
            OsCritSecEnter(ctx_->pJobCritSec);
            ctx_->dwImageHeight = uint32_t(std::max<int64_t>(pg_.lines, 0));
            OsCritSecLeave(ctx_->pJobCritSec);
            I = f_;
        }
        paddingPhase_ = true;
    }
    b.size = uint32_t(std::min(f_, I));
    b.lines = CountBytes(b.size);
    b.pixels = int32_t(pg_.pixels);
    if (b.size == f_) {
        if (rawForm_ && !hw_) SetEndInfo(bytesCounted_, linesCounted_);
        ClearCarry();
        b.eop = true;
        f_ = 0;
    } else if (b.eof) {
        CarryOver(b.lines);
    } else {
        f_ -= b.size;
    }
    return b;
}

// A page that ended short of its size: the rest is padded in the same buffer. Gives the
// block's new end.
uint64_t ApPage::PadPageEnd(uint64_t filled) {
    ReadScanRequest pad{};
    pad.pBuffer = ctx_->pAPBuffer + filled;
    const uint64_t end = std::min<uint64_t>(f_, h_);
    pad.dwBufferSize = filled < end ? uint32_t(end - filled) : 0;
    DebugPrint(1, "vvvvvvvvvvvvvvvvvvv Padding raw data...size = %d", int(pad.dwBufferSize));
    if (pad.dwBufferSize) ReadScanInternal(ctx_, &pad);
    return filled + pad.dwBufferSize;
}

// Counts n more bytes of the page and gives the lines they complete, so blocks that split
// lines lose none.
int32_t ApPage::CountBytes(uint64_t n) {
    bytesCounted_ += n;
    const int32_t lines = int32_t(bytesCounted_ / bpl_ - linesCounted_);
    linesCounted_ = bytesCounted_ / bpl_;
    return lines;
}

// An end of file inside the page: the next page goes on after its lines.
void ApPage::CarryOver(int32_t lines) {
    JobStateOf(ctx_).dwEofOffsetLine += uint32_t(lines);
    ctx_->blEofContinuation = 1;
    JobStateOf(ctx_).dwEofReceivedLines = uint32_t(lines);
    f_ = 0;
}

// A failure whose code also names a message (a skew or a multiple feed the job takes as an
// error): in a block's events it would read as a message, and the page would seem to go
// on. The error form says that the page ended there.
bool FailureReadsAsMessage(int32_t status) {
    return status == RZ_MSG_SKEW || status == RZ_MSG_MULTI_FEED || status == RZ_MSG_BLANK_PAGE ||
           status == RZ_MSG_IMAGE_DAMAGED;
}

int32_t ApPage::DeliverBlock(const Block& b, int32_t status, const BlockMessages& messages) {
    if (status != 0 && FailureReadsAsMessage(status)) return DeliverErrorForm(status);
    if (jpegForm_) return DeliverJpeg(b.size, b.lines, b.pixels, b.eop, b.eof, b.eos, status, messages);
    BuildCallbackStatus(status, messages.code, messages.count, b.eop, b.eof, b.eos, &JobStateOf(ctx_).Status);
    status_ = status;
    message_ = LastMessage(messages);
    return Deliver(ctx_->pAPBuffer, b.size, b.lines, b.pixels, b.eop, b.eof, b.eos);
}

// The image information of the next page is not the ended page's: it starts afresh with
// that page's first block (and with the next RZStartScan), not before, so the ended page's
// values stay readable once its end has arrived.
void ApPage::ForgetEndedPageInfo() {
    if (!endedPageInfo_) return;
    endedPageInfo_ = false;
    OsCritSecEnter(ctx_->pJobCritSec);
    ctx_->dwImageWidth = ctx_->dwImageHeight = ctx_->dwImageSize = ctx_->dwImageBytesPerLine = 0;
    ctx_->wImageJPEGDRI = 0;
    OsCritSecLeave(ctx_->pJobCritSec);
}

// Pages of a continuous job follow each other in one stream: the next block starts the
// next page.
void ApPage::NextContinuousPage() {
    ++ctx_->dwPageCount;
    endedPageInfo_ = true;
    // Each page of the stream has its own dump file, named by the raised count.
    JobState& job = JobStateOf(ctx_);
    if (DebugLevel() >= 3 && job.szAPDumpFront[0] && ctx_->pIo.get()) {
        const bool jpeg = ScanForm::Of(ap_.ScanMode).DeviceJpeg();
        ApDumpName(job.szAPDumpFront, sizeof job.szAPDumpFront, ctx_->pIo->Record().szSerial, true,
                   ctx_->dwPageCount, jpeg);
        DeleteDumpFile(job.szAPDumpFront);
    }
    f_ = pageBytes_;
    bytesCounted_ = linesCounted_ = 0;
    pageEnded_ = paddingPhase_ = false;
    lastEop_ = lastEos_ = false;
}

}  // namespace

uint64_t ApplicationPageBytes(const DeviceContext* ctx) {
    ScanParameter ap;
    ctx->pScanner->GetAPScanParameter(&ap);
    if (ap.LineNum < 0) return kUnknownPageBytes;
    return uint64_t(ap.LineNum) * ap.BytesPerLine;
}

uint64_t TransferBufferBytes(const DeviceContext* ctx, uint64_t wanted) {
    ScanParameter ap;
    ctx->pScanner->GetAPScanParameter(&ap);
    const bool raw = ScanForm::Of(ap.ScanMode).Raw();
    const uint64_t page = std::max<uint64_t>(ApplicationPageBytes(ctx), 1);
    const bool pageBound = raw && ap.LineNum >= 0 && !ctx->pScanner->GetHWProcessSet();
    return std::min(wanted, pageBound ? page : std::max(page, kTransferBufferCap));
}

unsigned APThread(void* param) {
    DeviceContext* ctx = static_cast<DeviceContext*>(param);
    t_callbackContext = ctx;
    LogRegisterThread(OsCurrentThreadId());
    DebugPrint(1, " *** AP thread start!");
    if (!ctx->pCallback) {
        DebugPrint(1, " *** CallBackFunc is NULL!");
    } else {
        try {
            ApPage(ctx).Run();
        } catch (...) {
            // A failure inside the page (an allocation in a trace line) ends only this page.
            if (ctx->lLastStatus == 0) ctx->lLastStatus = RZ_ERR_OTHER;
        }
    }
    DebugPrint(1, " *** AP thread end!");
    LogUnregisterThread(OsCurrentThreadId());
    t_callbackContext = nullptr;
    return 0;
}

bool OnApplicationCallbackThread(const DeviceContext* ctx) { return ctx && t_callbackContext == ctx; }

bool OnAnyApplicationCallbackThread() { return t_callbackContext != nullptr; }

const DeviceContext* CurrentCallbackContext() { return t_callbackContext; }
