// The READ and SEND data-type codes (command bytes 3 and 4) of the whole driver.
#pragma once
#include <cstddef>
#include <cstdint>

enum DataType : uint16_t {
    kDtImage = 0x00,
    kDtImageInfoWithdrawn = 0x43,
    kDtCalibrationInfo = 0x60,        // READ info / SEND calibration start
    kDtCalibrationGray = 0x61,
    kDtCalibrationColor = 0x62,
    kDtNvmWhole = 0x69,
    kDtCalibrationStatus = 0x6D,
    kDtCalibrationPasses = 0x6F,
    kDtGamma = 0x81,
    kDtCalibrationGains = 0x82,
    kDtColorMatrix = 0x83,
    kDtNvmWrite = 0x85,
    kDtJpegTables = 0x8B,
    kDtGeneralTag8C = 0x8C,
    kDtGeneralTag8E = 0x8E,
    kDtControlRawRequest = 0x93,
    kDtScanLengthAdjust95 = 0x95,
    kDtScanLengthAdjust96 = 0x96,
    kDtHwImageProcess = 0x98,
    kDtRawResult = 0x99,              // READ control raw-data result / SEND release paper
    kDtRawData = 0x9A,                // READ raw data / SEND send-image information
    kDtBackground = 0x9B,
    kDtGeneralTag9C = 0x9C,
    kDtGeneralTag9D = 0x9D,
    kDtUnitState = 0xA0,
    kDtNetworkA7 = 0xA7,
    kDtNetworkA8 = 0xA8,
    kDtDuplexModeImprinterSwitch = 0xB2,  // READ duplex transfer mode / SEND imprinter switch
    kDtJobInformation = 0xD4,
    kDtGeneralTagD5 = 0xD5,
    kDtGeneralTagE0 = 0xE0,
    kDtGeneralTagE1 = 0xE1,
    kDtGeneralTagE2 = 0xE2,
    kDtNetworkTag1 = 0xE3,            // network tags 1 to 7: 0xE3 to 0xE9
    kDtNetworkTag7 = 0xE9,
    kDtGeneralTagF0 = 0xF0,
    kDtNvmTag1 = 0x100,               // NVM tags 1 to 12: 0x100 to 0x10B
    kDtNvmTag12 = 0x10B,
    kDtImprinterStatus = 0x200,
    kDtImprinterInfo = 0x201,
    kDtImprinterParamFirst = 0x202,   // imprinter parameter blocks 0x202 to 0x207
    kDtImprinterParamLast = 0x207,
    kDtImprinterCounters = 0x20B,
    kDtImprinterHeadEnable = 0x20C,
    kDtImprinterMotor = 0x20D,
};

enum DataDirection : uint8_t { kDirRead = 1, kDirSend = 2, kDirBoth = 3 };

// One row of the table. size 0: the size depends on the block (see note).
struct DataTypeRow {
    uint16_t first;
    uint16_t last;          // rows cover first..last
    uint8_t directions;
    uint32_t size;          // bytes including the 2-byte control-ID head, 0 when variable
    const char* note;
};

const DataTypeRow* DataTypeTable(size_t* count);
// READ blocks of these types carry no control-ID head to check.
inline bool DataTypeReadHasControlId(uint16_t code) {
    return code != kDtImage && code != kDtRawData && code != kDtBackground;
}
