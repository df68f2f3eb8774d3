// The read path of the application side: takes packets from the job's Read pipes and
// fills the application's transfer buffer, turning end packets into page, file and scan
// ends, carrying statuses and messages, and padding a page that ended early.
#pragma once
#include <cstdint>

struct DeviceContext;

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
    int32_t lMessageLong;
};

// Read-path stages of a page scan.
enum ReadStage : uint32_t {
    kReadFrontPage = 0,
    kReadAfterEnd = 1,
    kReadRearPage = 4,
    kReadRearEnd = 5,
};

// Fills dwBufferSize bytes; false when an error status or a message is to be reported
// (GetLastStatus tells which).
bool ReadScanInternal(DeviceContext* ctx, ReadScanRequest* request);

// Takes the next packet (page scan or continuous scan reader).
bool GetImageToBuffer(DeviceContext* ctx);

// Skips the unread payload of the current packet.
void ReadScanWithdrawBuffer(DeviceContext* ctx);

// Read-path reset of a front page (StartPage) and of a rear page.
void ResetReadPathFront(DeviceContext* ctx);
void ResetReadPathRear(DeviceContext* ctx);
// Continuous jobs set the read path once for the whole job.
void ResetReadPathContinuous(DeviceContext* ctx);
