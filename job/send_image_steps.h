// The job's steps of the send-image path: in send/read mode the job's set-up sends the
// held information block and image data, and the IO thread reserves and releases the
// unit with link 3 and, when the application wants only the facts, reads them back.
#pragma once
#include <cstdint>

struct DeviceContext;
struct ScanParameter;

constexpr uint8_t kSendReadLink = 3;
constexpr uint16_t kDataTypeSentImageInfo = 0x43;

bool SendReadMode(const DeviceContext* ctx);
// Both flags in one place: RZStartRead sets them, RZStopRead and RZStartJob clear them.
void SetSendReadFlags(DeviceContext* ctx, uint8_t mode, uint8_t infoOnly);
// Send/read mode without an application callback: only the processed image's facts.
bool SendReadInfoOnly(const DeviceContext* ctx);

// Set-up step, after the unit is reserved: in send/read mode with data held, SEND 0x9A of
// the block then SEND of the data, which is then dropped. Returns 0 (also when there is
// nothing to send); RZ_ERR_PARAMETER when data is held but no information block was ever built, or
// the image cannot come back as the application's scan record asks (ReadBackProblem);
// or the command layer's error of a failed send. The data stays held when not sent.
int32_t SendHeldImage(DeviceContext* ctx);

// Why an image of this information block cannot come back as the scan record `ap` asks,
// or null. The scanner hands the image back at its own size: the record must be a
// simplex page of one job that describes it (raw mode and depth of the block's image
// type, PixelNum the width, LineNum the height, BytesPerLine its whole bytes). With the
// scanner's own image processing (hwProcess) it may change the size: only the page count
// is checked.
const char* ReadBackProblem(const uint8_t block[36], const ScanParameter& ap, bool hwProcess);

// The link of the IO thread's reserve and release: 3 in send/read mode, else `other`.
uint8_t SendReadUnitLink(const DeviceContext* ctx, uint8_t other);

// IO thread, info-only: RELEASE UNIT(3), then READ 0x43 of the processed image's facts
// into the context's image-information fields (RZRequestImageInfo). False when the read
// failed; the fields are then left as they were.
bool FetchSentImageInformation(DeviceContext* ctx);
