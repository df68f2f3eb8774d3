// The read path of the application side: takes packets from the job's Read pipes and
// fills the application's transfer buffer, turning end packets into page, file and scan
// ends, carrying statuses and messages, and padding a page that ended early.
#pragma once
#include <cstdint>
#include <deque>

#include "job/packet_header.h"

struct DeviceContext;
class Pipe;

// The messages a block brings, each code once, in the order they came: a block can end a
// page whose data carried a multiple feed and whose end says it was blank.
struct BlockMessages {
    static constexpr uint32_t kMax = 6;
    int32_t code[kMax] = {};
    uint32_t count = 0;
    void Add(int32_t message);   // 0 and a code already listed add nothing
    void Add(const BlockMessages& other);
    bool Has(int32_t message) const;
};

struct ReadScanRequest {
    uint8_t* pBuffer;
    uint8_t* pBufferRear;     // null: pBuffer
    uint32_t dwBufferSize;
    // Results.
    uint32_t dwEffectiveSize;
    uint32_t blEOP;
    uint32_t blEOF;
    uint32_t blEOS;
    int32_t lStatusLong;
    int32_t lMessageLong;      // the last of the messages
    BlockMessages messages;
    // Continuous scanning: bytes that complete the application's page (0: not in this block).
    // The block that brings them takes what ends the page in the stream with it.
    uint32_t dwPageBytesLeft;
};

// Read-path stages of a page scan.
enum ReadStage : uint32_t {
    kReadFrontPage = 0,
    kReadAfterEnd = 1,
    kReadRearPage = 4,
    kReadRearEnd = 5,
};

// What each page's reading starts from, front or rear.
struct PageReadState {
    uint8_t bPacketADFStatus = 0;
    uint32_t dwPacketRemain = 0;
    uint32_t dwPacketFiller = 0;       // device filler after the valid bytes of the packet being read
    uint32_t blEopReached = 0;
    BlockMessages messagesPending;     // to return with the current block
    uint32_t blHeaderMissing = 0;
    uint32_t blPageMessageTaken = 0;   // the read path delivered a message in this page
    uint32_t blPageMultiFeedTaken = 0; // ... and a multiple feed among them
    uint32_t blSheetReadAhead = 0;     // what followed the page's last byte was read (ReadOnToSheetRelease)
};

// A header the read path read past the application's page for EndPage (or EndJob), which
// takes it before reading its pipe.
struct ReadAheadHeader {
    PacketHeader h;
    bool payloadTaken;   // the payload was read away too; else it is still in the pipe
};

// The read path's state; a rear page goes on from its front page. Touched by the page's
// application-callback thread while it runs and by page and job control on the
// application thread around it, never by both at once.
struct ReadPathState : PageReadState {
    uint32_t dwReadStage = kReadFrontPage;
    Pipe* pReadPipe = nullptr;
    Pipe* pReadPipeRear = nullptr;
    uint32_t dwPaddingPhase = 0;       // byte within a pixel where the page's padding goes on
    uint32_t dwPacketType = 0;
    uint32_t dwPrevPacketType = 0;
    uint32_t dwFrontPageBytes = 0;
    uint32_t blRearForwardPending = 0;
    uint32_t blRearForwardIsMessage = 0;
    uint32_t dwRearForwardBytes = 0;
    int32_t lRearForwardCode = 0;
    uint32_t dwRearForwardCount = 0;
    // Paired duplex: the rear page's own messages, met while the front page ended; they ride
    // on the rear page's last block.
    BlockMessages rearPageMessages;
    uint8_t blFirstHeaderWaits = 0;
    uint32_t blReadJobEnded = 0;       // continuous: the read path took the job's last packet
    // Continuous: the first header of the next page, read to learn that one follows a failed
    // page; the next header read takes it.
    uint32_t blHeaderKept = 0;
    PacketHeader keptHeader{};
    // Page scans: headers read past the page's last byte up to the sheet's release-unit
    // packet, from pAheadPipe, in their order.
    std::deque<ReadAheadHeader> readAhead;
    Pipe* pAheadPipe = nullptr;
};

// Fills dwBufferSize bytes; false when an error status or a message is to be reported
// (GetLastStatus tells which).
bool ReadScanInternal(DeviceContext* ctx, ReadScanRequest* request);

// Takes the next packet (page scan or continuous scan reader).
bool GetImageToBuffer(DeviceContext* ctx);

// Skips the unread payload of the current packet (and a kept header with its payload).
void ReadScanWithdrawBuffer(DeviceContext* ctx);

// A page scan's page ends with the block about to be delivered: what the scanner sent after
// the page's last byte up to the sheet's release-unit packet (the rest of the page, its end
// packet, the release) is read now, so that the messages it carries ride on that block.
// Statuses and every header read stay for EndPage, which takes them as if it had read them.
// The page's rear side of raw bytes raises a multiple feed forwarded to it.
void ReadOnToSheetRelease(DeviceContext* ctx, BlockMessages* messages);

// A header read ahead from pipe (see ReadOnToSheetRelease); false when none is left.
bool TakeReadAheadHeader(DeviceContext* ctx, const Pipe* pipe, ReadAheadHeader* out);

// A continuous job's page that failed: what is left of it is read away up to its end, so
// that the next page starts with the next sheet. True when a next page follows (its first
// header is kept for it); false when the job's stream ends with this page or the pipe failed.
bool ReadPastFailedPage(DeviceContext* ctx);

// Read-path reset of a front page (StartPage) and of a rear page.
void ResetReadPathFront(DeviceContext* ctx);
void ResetReadPathRear(DeviceContext* ctx);
// Continuous jobs set the read path once for the whole job.
void ResetReadPathContinuous(DeviceContext* ctx);
