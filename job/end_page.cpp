#include "job/end_page.h"

#include <cctype>
#include <cstdio>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/duplex_modes.h"
#include "device/io_object.h"
#include "device/scanner.h"
#include "job/job_cancel.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "job/read_scan.h"

namespace {

class PageEnd {
public:
    explicit PageEnd(DeviceContext* ctx) : ctx_(ctx) {}
    bool Run();

private:
    bool Cancelled() const { return ReadJobCancel(ctx_); }
    // Reads one header (first those the read path read ahead past the page); a pipe that can
    // give none (aborted, failed, or its writer ended with everything read) ends the job
    // rather than leaving the caller waiting.
    bool Next(Pipe* pipe, PacketHeader* h, const char* prefix);
    // Skips the payload of the header Next gave, unless the read path has read it away.
    void SkipPayload(Pipe* pipe, const PacketHeader& h) {
        if (!payloadTaken_) SkipPacketPayload(*pipe, h);
    }
    void Handle(Pipe* pipe, const PacketHeader& h);
    // Reads pipe up to a release-unit packet (with jobFinished 1 when asked); the
    // payloads of image packets are skipped in pairedRear too.
    bool Drain(Pipe* pipe, const char* prefix, bool needFinished, Pipe* pairedRear, PacketHeader* ru);
    void TakeStatus(const PacketHeader& h, const char* statusLine, const char* messageLine)
        __attribute__((format(printf, 3, 0), format(printf, 4, 0)));
    void TakeRelease(const PacketHeader& ru);
    void DumpMicr();
    // Tells the IO thread which page ends the sheet: by end-of-file count or page count.
    void PostEndingPage(bool byEofCount);

    // The steps of a page's end, in their order.
    void TakeParameters();
    bool InsideStream() const;
    void EndInsideStream();
    void CountEndingPage();
    void EndRearPage();
    void EndCancelledRawRear();
    void RaiseForwardedMultiFeed();
    void EndRearOfPackets();
    void ReadToRearRelease();
    void EndFrontPage();
    void ReadToFrontRelease();
    bool ClearRearAfterFrontEnd(const PacketHeader& h, bool cancelNow);
    void RaiseSimplexMultiFeed();
    void DecideNextPage();
    void DecideDuplexSheet(uint8_t sheetAdf);
    void ForwardMultiFeedStatus(uint32_t mf, uint8_t sheetAdf);
    void ForwardMultiFeedMessage(uint32_t mf, uint8_t sheetAdf);
    void DecideJobGoesOn(uint8_t sheetAdf, bool cancelled);
    void StopAtJobPages();
    // The page goes into the job's account of fed sheets.
    void CountPage();

    DeviceContext* ctx_;
    ScanParameter ap_{}, io_{};
    bool result_ = true;
    bool tookStatus_ = false;
    bool tookMessage_ = false;
    bool tookMultiFeed_ = false;   // among the page's messages a multiple feed
    bool payloadTaken_ = false;    // the header Next gave came without its payload
    bool pipeFailed_ = false;
    bool cancel_ = false;       // the cancel flag as the page's end began
    bool eofOrPe270_ = false;   // the rear page has packets of its own
    bool frontPage_ = false;
    PacketHeader ru_{};         // the release-unit packet that ended the sheet
    bool haveRu_ = false;
};

bool PageEnd::Next(Pipe* pipe, PacketHeader* h, const char* prefix) {
    ReadAheadHeader ahead;
    payloadTaken_ = false;
    if (TakeReadAheadHeader(ctx_, pipe, &ahead)) {
        *h = ahead.h;
        payloadTaken_ = ahead.payloadTaken;
    } else if (!pipe || !ReadPacketHeader(*pipe, h)) {
        pipeFailed_ = true;
        const int32_t s = pipe ? pipe->Status() : 0;
        if (pipe && s == 0 && pipe->WritingEnded()) {
            // Every packet its writer wrote has been read: the job's last one was taken by
            // the read path (a page the cancel ended early), so the job is over, no failure.
            DebugPrint(1, "  EndPage: the stream ended before its release unit packet.");
            return false;
        }
        if (ctx_->lLastStatus == 0) ctx_->lLastStatus = s != 0 ? s : RZ_ERR_OTHER;
        result_ = false;
        return false;
    }
    DebugPrint(1, "%sGet Packet type=%d ", prefix, int(h->type));
    DebugPrint(1, "%sGet Packet dwSize=%d ", prefix, int(h->dwSize));
    DebugPrint(1, "%sGet Packet bADFStatus=%d ", prefix, int(h->bADFStatus));
    DebugPrint(1, "%sGet Packet lStatusLong=%d ", prefix, int(h->lStatusLong));
    DebugPrint(1, "%sGet Packet lMessageStatusLong=%d ", prefix, int(h->lMessageStatusLong));
    DebugPrint(1, "%sGet Packet blJobFinished=%d ", prefix, int(h->blJobFinished));
    return true;
}

void PageEnd::DumpMicr() {
    DebugPrint(1, "AP get micr data ");
    DebugPrint(1, "RecordNo=%d", int(JobStateOf(ctx_).Micr.RecordNo));
    DebugPrint(1, "FontType=%d", int(JobStateOf(ctx_).Micr.FontType));
    // The MICR text is account data: dumped only at the image-dump levels.
    if (DebugLevel() < 3) return;
    DebugPrint(3, "Dump micr data");
    for (int line = 0; line < 5; ++line) {
        char text[16 * 3 + 16 + 1];
        int n = 0;
        for (int k = 0; k < 16; ++k)
            n += std::snprintf(text + n, sizeof text - n, "%02X ", JobStateOf(ctx_).Micr.text[line * 16 + k]);
        for (int k = 0; k < 16; ++k) {
            const unsigned char c = JobStateOf(ctx_).Micr.text[line * 16 + k];
            text[n++] = std::isalnum(c) ? char(c) : '.';
        }
        text[n] = '\0';
        DebugPrint(3, "%s", text);
    }
}

void PageEnd::Handle(Pipe* pipe, const PacketHeader& h) {
    // The rear page's own message goes to the rear page.
    if (h.type == RearMessagePacket) JobStateOf(ctx_).readPath.rearPageMessages.Add(h.lMessageStatusLong);
    if (h.type == ImagePacket)
        TakeStatus(h, "  EndPage ImagePacket before ReleaseUnit packet get status %d.",
                   "  EndPage: ImagePacket before ReleaseUnit packet get message %d.");
    if (h.type == MicrPacket && !payloadTaken_) {
        ReadMicrPayload(*pipe, h, &JobStateOf(ctx_).Micr);
        DumpMicr();
        return;
    }
    // End packets are uncounted by the packet reader on the pipe they came from.
    SkipPayload(pipe, h);
}

bool PageEnd::Drain(Pipe* pipe, const char* prefix, bool needFinished, Pipe* pairedRear, PacketHeader* ru) {
    PacketHeader h;
    for (;;) {
        if (!Next(pipe, &h, prefix)) return false;
        if (pairedRear && IsImagePacket(h)) pairedRear->Read(h.dwSize, nullptr);
        SkipPayload(pipe, h);
        if (h.type == ReleaseUnitPacket && (!needFinished || h.blJobFinished == 1)) {
            if (ru) *ru = h;
            return true;
        }
    }
}

// A packet's status fails the page; otherwise its message is kept for the application.
void PageEnd::TakeStatus(const PacketHeader& h, const char* statusLine, const char* messageLine) {
    if (h.lStatusLong != 0) {
        ctx_->lLastStatus = h.lStatusLong;
        result_ = false;
        tookStatus_ = true;
        DebugPrint(1, statusLine, int(h.lStatusLong));
    } else if (h.lMessageStatusLong != 0) {
        ctx_->lLastMessage = h.lMessageStatusLong;
        tookMessage_ = true;
        if (h.lMessageStatusLong == RZ_MSG_MULTI_FEED) tookMultiFeed_ = true;
        DebugPrint(1, messageLine, int(h.lMessageStatusLong));
    }
}

void PageEnd::TakeRelease(const PacketHeader& ru) {
    TakeStatus(ru, "  EndPage release unit packet get status %d.", "  EndPage release unit packet get message %d.");
}

void PageEnd::PostEndingPage(bool byEofCount) {
    DeviceContext& c = *ctx_;
    OsCritSecEnter(c.pJobCritSec);
    if (byEofCount) {
        JobStateOf(&c).dwIoEndingPage = c.dwEndingPage;
        DebugPrint(1, "  In EOF flow ending page (%d)", int(c.dwEndingPage));
    } else {
        JobStateOf(&c).dwIoEndingPage = c.dwPageCount;
    }
    OsCritSecLeave(c.pJobCritSec);
}

bool PageEnd::Run() {
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    TakeParameters();
    if (InsideStream()) {
        EndInsideStream();
        // A page whose end of file carries over to the next was taken all the same.
        if (!job.blContinuousScan) CountPage();
    } else {
        CountEndingPage();
        if (job.page.blRearPageNext) EndRearPage();
        else EndFrontPage();
        RaiseSimplexMultiFeed();
        DecideNextPage();
        StopAtJobPages();
        CountPage();
    }
    DebugPrint(1, "<=EndPage Ret=%d", result_ ? 1 : 0);
    return result_;
}

void PageEnd::TakeParameters() {
    ctx_->pScanner->GetAPScanParameter(&ap_);
    ctx_->pScanner->GetIOScanParameter(&io_);
    DebugPrint(1, "=>EndPage");
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    cancel_ = Cancelled();
    eofOrPe270_ = JobDuplex(c).rearCarriesPackets;
    // A message the read path delivered with the page counts as taken with it.
    tookMessage_ = job.readPath.blPageMessageTaken && c.lLastMessage != 0;
    tookMultiFeed_ = job.readPath.blPageMultiFeedTaken != 0;
}

// A continuous job's page, or a page whose end of file carries over to the next: no
// release-unit packet ends it.
bool PageEnd::InsideStream() const {
    const DeviceContext& c = *ctx_;
    return JobStateOf(&c).blContinuousScan || (c.blEofContinuation && !cancel_ && c.lLastStatus == 0);
}

void PageEnd::EndInsideStream() {
    DeviceContext& c = *ctx_;
    if (JobStateOf(&c).blContinuousScan && c.lLastStatus != 0 && !cancel_) {
        // A continuous page that failed: the application is told (RZStopScan returns the
        // status), and the sheets fed after it still come as pages; the job ends only
        // where its stream ends.
        DebugPrint(1, "  EndPage continuous page failed (status %d), read on to its end.", int(c.lLastStatus));
        result_ = false;
        JobState& job = JobStateOf(&c);
        if (!job.pageCounted) job.sheets.Taken(true);
        job.pageCounted = true;
        if (!ReadPastFailedPage(ctx_)) c.blJobRunning = 0;
        return;
    }
    if (!(c.bADFStatus & kAdfPaperPresent) || cancel_ || c.lLastStatus != 0) c.blJobRunning = 0;
}

void PageEnd::CountEndingPage() {
    DeviceContext& c = *ctx_;
    if (c.blEofFlow || JobDuplexKind(c) == DuplexKind::Eof) ++c.dwEndingPage;
}

// The rear page: what the application left is withdrawn and the sheet's ADF status taken.
void PageEnd::EndRearPage() {
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    DebugPrint(1, "  EndPage rear page.");
    DebugPrint(1, "  EndPage withdraw rear image data in pipe.");
    ReadScanWithdrawBuffer(ctx_);
    job.page.blRearPageNext = 0;
    c.bADFStatus = job.bSheetADFStatus;
    if (!eofOrPe270_) {
        if (cancel_) EndCancelledRawRear();
        else if (job.page.blForwardPending) RaiseForwardedMultiFeed();
    } else if (c.blJobActive) {
        EndRearOfPackets();
    }
}

// A cancelled rear page of raw rear bytes: the rest of the job is read away and it ends.
void PageEnd::EndCancelledRawRear() {
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    const PageControl& pc = job.page;
    if ((c.bADFStatus & kAdfPaperPresent) && (!pc.blForwardPending || pc.blForwardAsMessage) && c.blJobActive) {
        DebugPrint(1, "  Cancel in (rear) Page wait release unit.");
        Drain(JobPipesOf(c).frontRead, " (Front) ", true, JobPipesOf(c).rearRead, nullptr);
    }
    c.lLastStatus = 0;
    c.lLastMessage = 0;
    c.blJobActive = 0;
}

// The front page's multi-feed, forwarded to the rear page, is raised now.
void PageEnd::RaiseForwardedMultiFeed() {
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    if (job.page.blForwardAsMessage) {
        DebugPrint(1, "  forward message(%d) in rear Page.", int(job.page.lForwardCode));
        c.blRaiseMessage = 1;
        c.lLastMessage = job.page.lForwardCode;
    } else {
        DebugPrint(1, "  forward status(%d) in rear Page.", int(job.page.lForwardCode));
        c.lLastStatus = job.page.lForwardCode;
        result_ = false;
    }
}

// EOF and PE270 duplex: the rear page has packets of its own, read up to its release unit.
void PageEnd::EndRearOfPackets() {
    DeviceContext& c = *ctx_;
    DebugPrint(1, "  (EOF/PE270 duplex mode) EndPage wait release unit packet.");
    DebugPrint(1, "  (EOF/PE270 duplex mode) Ending page (%d)", int(c.dwEndingPage));
    PostEndingPage(JobDuplexKind(c) == DuplexKind::Eof);
    ReadToRearRelease();
    if (haveRu_) {
        TakeRelease(ru_);
        c.blJobActive = ru_.blJobFinished == 0;
    } else {
        c.blJobActive = 0;
    }
}

// The Rear Read pipe up to the release unit that ends the sheet (the job's last one after a
// cancel); a cancel with a further sheet clears the front pipe so that its writer is not held.
void PageEnd::ReadToRearRelease() {
    DeviceContext& c = *ctx_;
    PacketHeader h;
    for (;;) {
        if (!Next(JobPipesOf(c).rearRead, &h, " (Rear) ")) return;
        Handle(JobPipesOf(c).rearRead, h);
        if (h.type != ReleaseUnitPacket) continue;
        const bool cancelNow = Cancelled();
        if (cancelNow && h.bADFStatus != 0) {
            DebugPrint(1, "  Cancel in (rear) Page.");
            DebugPrint(1, "  Has next Page.");
            DebugPrint(1, "  PE270 duplex mode clear front pipe data to prevent dead lock.");
            Drain(JobPipesOf(c).frontRead, " (Front) ", false, nullptr, nullptr);
        }
        if (cancelNow && h.blJobFinished != 1) continue;
        ru_ = h;
        haveRu_ = true;
        return;
    }
}

// The front page, while the job is active: what the application left is withdrawn and the
// Front Read pipe read up to the release unit that ends the sheet.
void PageEnd::EndFrontPage() {
    DeviceContext& c = *ctx_;
    frontPage_ = true;
    if (!c.blJobActive) return;
    DebugPrint(1, "  EndPage withdraw image data in pipe.");
    ReadScanWithdrawBuffer(ctx_);
    DebugPrint(1, "  EndPage wait release unit packet.");
    PostEndingPage(c.blEofFlow || JobDuplexKind(c) == DuplexKind::Eof);
    ReadToFrontRelease();
    if (haveRu_) {
        TakeRelease(ru_);
        if (!(JobDuplexKind(c) == DuplexKind::Packed && !Cancelled() && c.lLastStatus == 0))
            c.blJobActive = ru_.blJobFinished == 0;
    } else {
        c.blJobActive = 0;
    }
}

void PageEnd::ReadToFrontRelease() {
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    PacketHeader h;
    for (;;) {
        if (!Next(JobPipesOf(c).frontRead, &h, " ")) return;
        const bool cancelNow = Cancelled();
        if (IsImagePacket(h) && JobDuplex(c).duplex && !eofOrPe270_) {
            // The rear page of raw rear bytes is as long as the front page.
            if (!JobDuplex(c).continuous && !cancelNow) job.readPath.dwFrontPageBytes += h.dwSize;
            if (cancelNow || JobDuplex(c).continuous) JobPipesOf(c).rearRead->Read(h.dwSize, nullptr);
        }
        Handle(JobPipesOf(c).frontRead, h);
        if (h.type != ReleaseUnitPacket) continue;
        bool endLoop = false;
        if (eofOrPe270_ && (cancelNow || h.lStatusLong != 0 || c.lLastStatus != 0))
            endLoop = ClearRearAfterFrontEnd(h, cancelNow);
        if (!endLoop && cancelNow && h.blJobFinished != 1) continue;
        ru_ = h;
        haveRu_ = true;
        return;
    }
}

// EOF and PE270 duplex, a front page cancelled or failed: the rear pipe is cleared so that
// its writer is not held, unless a multi-feed goes on to the rear page. True when that
// clearing met the job's end.
bool PageEnd::ClearRearAfterFrontEnd(const PacketHeader& h, bool cancelNow) {
    DeviceContext& c = *ctx_;
    if (cancelNow) DebugPrint(1, "  Cancel in (front) Page.");
    if (h.lStatusLong != 0 || c.lLastStatus != 0) DebugPrint(1, "  Error in (front) Page.");
    const uint32_t mf = c.pScanner->GetMultiFeedMode();
    if (h.lStatusLong == RZ_MSG_MULTI_FEED && (mf == kMultiFeedToRear || mf == kMultiFeedBothPages)) {
        DebugPrint(1, "  EOF duplex mode + forward multi-feed to rear, don't clear rear pipe.");
        return false;
    }
    DebugPrint(1, "  EOF/PE270 duplex mode clear rear pipe data to prevent dead lock.");
    PacketHeader rearRu{};
    return Drain(JobPipesOf(c).rearRead, " (Rear) ", false, nullptr, &rearRu) && rearRu.blJobFinished == 1;
}

// A page's multiple feed is RZStopScan's answer, whatever other message came after it.
void PageEnd::RaiseSimplexMultiFeed() {
    DeviceContext& c = *ctx_;
    if (tookMultiFeed_ && !JobDuplex(c).duplex) {
        c.lLastMessage = RZ_MSG_MULTI_FEED;
        c.blRaiseMessage = 1;
        DebugPrint(1, "  simplex multi-feed (message)");
    }
}

// What comes after the page: the sheet's rear page, a further sheet, or the job's end.
void PageEnd::DecideNextPage() {
    DeviceContext& c = *ctx_;
    const bool cancelled = Cancelled();
    const uint8_t sheetAdf = haveRu_ ? ru_.bADFStatus : c.bADFStatus;
    if (frontPage_ && JobDuplex(c).duplex && !JobDuplex(c).continuous && !cancelled && !pipeFailed_)
        DecideDuplexSheet(sheetAdf);
    else
        DecideJobGoesOn(sheetAdf, cancelled);
}

// A duplex front page: the sheet's rear page follows, with a multi-feed forwarded to it as
// the multi-feed mode says, unless a status ends the job.
void PageEnd::DecideDuplexSheet(uint8_t sheetAdf) {
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    const uint32_t mf = c.pScanner->GetMultiFeedMode();
    if (tookStatus_ && c.lLastStatus == RZ_MSG_MULTI_FEED) {
        ForwardMultiFeedStatus(mf, sheetAdf);
    } else if (tookMultiFeed_) {
        c.lLastMessage = RZ_MSG_MULTI_FEED;
        ForwardMultiFeedMessage(mf, sheetAdf);
    } else if (c.lLastStatus != 0) {
        c.blJobRunning = 0;
        result_ = false;
    } else {
        job.page.blRearPageNext = 1;
        job.bSheetADFStatus = sheetAdf;
    }
}

void PageEnd::ForwardMultiFeedStatus(uint32_t mf, uint8_t sheetAdf) {
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    if (mf == kMultiFeedToRear) {
        DebugPrint(1, "  duplex multi-feed: forward to rear page. (status)");
        job.page.blRearPageNext = 1;
        job.page.blForwardPending = 1;
        job.page.blForwardAsMessage = 0;
        job.page.lForwardCode = RZ_MSG_MULTI_FEED;
        result_ = true;
        if (eofOrPe270_) {
            DebugPrint(1, "  EOF/PE270 duplex mode, reset status.");
            c.lLastStatus = 0;
            c.lLastMessage = RZ_MSG_MULTI_FEED;
            c.blJobActive = 1;
        }
    } else if (mf == kMultiFeedBothPages) {
        DebugPrint(1, "  duplex multi-feed: set both page. (status)");
        job.page.blRearPageNext = 1;
        job.bSheetADFStatus = sheetAdf;
        job.page.blForwardPending = 1;
        job.page.blForwardAsMessage = 0;
        job.page.lForwardCode = RZ_MSG_MULTI_FEED;
        DebugPrint(1, "  set front page error as message. (status)");
        c.lLastStatus = 0;
        c.lLastMessage = RZ_MSG_MULTI_FEED;
        c.blRaiseMessage = 1;
        c.blJobActive = 1;
        result_ = true;
        if (((io_.ExtParam0 >> 4) & 3) == 1) c.pIo->ReleaseUnit(2);
    } else {
        c.blJobRunning = 0;
        result_ = false;
    }
}

void PageEnd::ForwardMultiFeedMessage(uint32_t mf, uint8_t sheetAdf) {
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    job.page.blRearPageNext = 1;
    job.bSheetADFStatus = sheetAdf;
    if (mf == kMultiFeedFrontOnly) {
        c.blRaiseMessage = 1;
        job.page.blForwardPending = 0;
    } else if (mf == kMultiFeedBothPages) {
        c.blRaiseMessage = 1;
        DebugPrint(1, "  duplex multi-feed: forward to rear page. (message)");
    } else {
        c.blRaiseMessage = 0;
        DebugPrint(1, "  duplex multi-feed: forward to rear page. (message) Reset front page message.");
    }
    if (mf != kMultiFeedFrontOnly) {
        job.page.blForwardPending = 1;
        job.page.blForwardAsMessage = 1;
        job.page.lForwardCode = RZ_MSG_MULTI_FEED;
    }
}

// A rear page, a simplex page, a continuous duplex page or a cancelled one: the job goes on
// while paper follows and nothing failed.
void PageEnd::DecideJobGoesOn(uint8_t sheetAdf, bool cancelled) {
    DeviceContext& c = *ctx_;
    const uint8_t adf = frontPage_ ? sheetAdf : c.bADFStatus;
    if (!(adf & kAdfPaperPresent) || cancelled || c.lLastStatus != 0) c.blJobRunning = 0;
    // A failure the read path took from the page (an error packet of the IO thread's
    // exception path) fails the page, not only the job.
    if (c.lLastStatus != 0 && !cancelled) result_ = false;
}

void PageEnd::CountPage() {
    JobState& job = JobStateOf(ctx_);
    if (job.pageCounted) return;
    job.pageCounted = true;
    // A failure answers for the rest of its sheet once no further page of the sheet follows
    // (a multi-feed forwarded to the rear page leaves the sheet's rear page to come).
    job.sheets.Taken(!result_ && !job.page.blRearPageNext);
}

void PageEnd::StopAtJobPages() {
    DeviceContext& c = *ctx_;
    JobState& job = JobStateOf(&c);
    if (c.dwPageCount != 0 && (c.dwPageCount == ap_.JobPages || c.dwPageCount == io_.JobPages)) c.blJobRunning = 0;
    // Once the IO thread has finished the job no further page can come.
    if (!c.blJobActive && !job.page.blRearPageNext) c.blJobRunning = 0;
}

}  // namespace

bool EndPage(DeviceContext* ctx) { return PageEnd(ctx).Run(); }
