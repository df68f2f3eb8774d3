// The per-device object the whole driver works on: the device's command layer and model
// objects, gamma banks, JPEG tables, job state and the last failure reason.
#pragma once
#include <cstdint>

#include "core/os_layer.h"
#include "device/default_jpeg_tables.h"
#include "device/device_record.h"
#include "job/scan_parameter.h"

class IoObject;
class CScanner;
class Imprinter;
class DeviceManager;
class ImageProcessChain;
class Pipe;

struct DeviceContext {
    // Device.
    IoObject* pIo;                 // owned; deleted by the device manager
    CScanner* pScanner;            // owned; deleted by the device manager
    DeviceContext* pNext;          // the manager's device list
    DeviceRecord Record;           // copy of the enumeration's record
    uint8_t blOpened;              // set by the first successful RZInitializeDevice

    // Send-image path: its fields come with the send-image family.

    uint32_t apId;                 // caller identity of the last RZStartScan

    // Gamma and colour.
    uint8_t* pGammaBuffer;         // two banks of wGammaBankSize bytes (platform::Alloc)
    uint16_t wGammaBankSize;       // 1024 or 2048
    uint8_t abyPaddingFront[3];
    uint8_t abyPaddingRear[3];
    double dLuminanceR;
    double dLuminanceG;
    double dLuminanceB;
    uint8_t byCalibrationCount;
    uint8_t** ppCalibrationData;   // byCalibrationCount per-pass buffers

    // JPEG tables: quantisation (luminance, chrominance), then the four Huffman tables.
    uint8_t abyQuantTables[2][kQuantTableSize];
    uint8_t abyHuffmanTables[4][kHuffmanTableSize];

    // Job state (the job Parts add the rest of their fields beside these).
    uint8_t blImageProcessingDevice;   // the scanner processes images itself
    uint32_t blJobActive;              // device calls answer -2001 while set
    uint32_t blJobRunning;             // the API sees a running job
    // Set only while the stored application record passed CheckScanParameter:
    // StartJob refuses a job without it.
    uint8_t blScanParameterChecked;
    uint32_t blCancel;
    OsCritSec* pJobCritSec;
    ScanParameter JobIOScanParameter;  // the job's copy of the device-side parameters
    ImageProcessChain* pFrontChain;
    ImageProcessChain* pRearChain;
    ImageProcessChain* pIrUvChain;
    uint8_t bADFStatus;
    uint8_t* pBackgroundLines;         // background-line cache
    int32_t alBackgroundKey[4];        // its key; all -1 when invalid
    Pipe* pFrontIoPipe;
    Pipe* pRearIoPipe;
    Pipe* pFrontReadPipe;
    Pipe* pRearReadPipe;
    OsHandle hIoThread;
    uint32_t dwIoThreadId;
    OsHandle hDemuxThread;
    uint32_t dwDemuxThreadId;
    OsHandle hIrUvThread;
    uint32_t dwIrUvThreadId;
    OsHandle hJpegDecodeThread;
    uint32_t dwJpegDecodeThreadId;
    OsHandle hJpegEncodeThread;
    uint32_t dwJpegEncodeThreadId;
    OsHandle hImageProcessThread;
    uint32_t dwImageProcessThreadId;
    OsHandle hCallbackThread;
    uint32_t dwCallbackThreadId;
    OsHandle hPageModeMutex;
    OsHandle hIoContinueEvent;
    uint8_t bIoThreadADFStatus;
    uint32_t blCallbackStopRequest;

    // Device extras.
    Imprinter* pImprinter;             // owned; null when the device has none
    int32_t lLastStatus;
    int32_t lLastMessage;
};

// Defaults of a new context (the object is cleared first).
void InitDeviceContext(DeviceManager* manager, DeviceContext* ctx);
// Releases what the context holds; the manager then deletes its objects and the context.
void FreeDeviceContext(DeviceManager* manager, DeviceContext* ctx);
// Frees the background-line buffer and makes the cache key invalid.
void ResetBackgroundCache(DeviceContext* ctx);
// Frees every calibration buffer and the array (all from platform::Alloc).
void FreeCalibrationData(DeviceContext* ctx);
