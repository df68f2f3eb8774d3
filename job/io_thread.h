// The one thread of a job that talks to the scanner: the scan's device set-up, then one
// pass per sheet (per side in the alternating duplex kinds) that reads the page in blocks
// into the front and rear IO pipes as packets, with the page, file and scan ends, the
// multi-feed and skew events, the release of the unit and the ADF check.
#pragma once
#include <cstdint>
#include <string>

struct DeviceContext;

// Thread routine; the parameter is the DeviceContext.
unsigned IOThread(void* param);

// Stages the thread passes; a device failure throws the current one.
enum IOThreadStage : int { kIoStageSetup = 0, kIoStageSheetSetup = 1, kIoStageReading = 2, kIoStageAfterSheet = 3,
                           kIoStageEnded = 4 };

// Name of an IO dump file: the serial reduced to letters, digits, '-' and '_' (others
// become '_'), so a device text can never leave the dump folder.
std::string IoDumpName(const char* serial, bool front, uint32_t sheet, bool irUvPage);
// Name a side's dump takes when one of the sheet's files ends (numbered from 1).
std::string IoFileDumpName(const char* serial, bool front, uint32_t sheet, uint32_t number);
