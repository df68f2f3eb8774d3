// The per-device object the whole driver works on: the device's command layer and model
// objects, gamma banks, JPEG tables, job state and the last failure reason.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/os_layer.h"
#include "device/default_jpeg_tables.h"
#include "device/device_record.h"
#include "device/packet_micr.h"
#include "device/scan_parameter.h"
#include "rzdrv.h"

class IoObject;
class CScanner;
class Imprinter;
class DeviceManager;
class ImageProcessChain;
class Pipe;
class SendImageHold;
struct JobState;
namespace platform {
class BlockCache;
}

// Size of a job pipe's ring block: the one size the device's block cache keeps.
constexpr size_t kPipeBlockBytes = size_t(2) << 20;

// A status field that the job's threads write while exports read it: every access is
// atomic. It reads and assigns as an int32_t and stays trivially copyable.
struct AtomicStatus {
    int32_t value;
    operator int32_t() const { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
    // The value stored, as std::atomic gives it: a chain of assignments stays atomic.
    int32_t operator=(int32_t v) {
        __atomic_store_n(&value, v, __ATOMIC_SEQ_CST);
        return v;
    }
    // No plain copy of one status into another: assign its value (an atomic load).
    AtomicStatus& operator=(const AtomicStatus&) = delete;
};

// A job flag that the job's thread sets while exports on other application threads test
// it: every access is atomic. It reads and assigns as a uint32_t and stays trivially
// copyable.
struct AtomicFlag {
    uint32_t value;
    operator uint32_t() const { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
    uint32_t operator=(uint32_t v) {
        __atomic_store_n(&value, v, __ATOMIC_SEQ_CST);
        return v;
    }
    // No plain copy of one flag into another: assign its value (an atomic load).
    AtomicFlag& operator=(const AtomicFlag&) = delete;
};

struct DeviceContext {
    // Device.
    IoObject* pIo;                 // owned; deleted by the device manager
    CScanner* pScanner;            // owned; deleted by the device manager
    DeviceContext* pNext;          // the manager's device list
    DeviceRecord Record;           // copy of the enumeration's record
    uint8_t blOpened;              // set by the first successful RZInitializeDevice

    // Send-image path: the held block and data (owned), and the mode flags the job and
    // its IO thread read (atomic access).
    SendImageHold* pSendImage;
    uint8_t blSendReadMode;        // from RZStartRead until RZStopRead or RZStartJob
    uint8_t blSendReadInfoOnly;    // RZStartRead had no callback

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
    AtomicFlag blJobActive;            // device calls answer RZ_ERR_BUSY while set
    AtomicFlag blJobRunning;           // the API sees a running job
    AtomicFlag blJobStarting;          // StartJob sets the job up (device calls answer RZ_ERR_BUSY)
    // Set only while the stored application record passed CheckScanParameter:
    // StartJob refuses a job without it.
    uint8_t blScanParameterChecked;
    uint32_t blCancel;                 // under pJobCritSec
    OsCritSec* pJobCritSec;
    ScanParameter JobIOScanParameter;  // the job's copy of the device-side parameters
    uint8_t bADFStatus;
    uint8_t* pBackground;              // background-line cache: front, then rear for duplex
    uint8_t* pBackgroundRear;          // pBackground + side size for duplex, else null
    uint32_t dwBackgroundSideSize;     // bytes of one side of the cache
    uint32_t dwBackgroundPixels;       // application PixelNum of the cache (one colour plane)
    uint8_t blBackgroundFailed;        // the last read failed; the cache holds zeros
    // XRes, ScanMode, ScanMethod, byBackgroundLines and BitsPerPixel of the cached lines
    // (application side); all -1 when invalid.
    int32_t alBackgroundKey[5];
    // The page-mode hand-shake between the IO thread and RZStartScan (made with the context).
    OsHandle hPageModeMutex;
    OsHandle hIoContinueEvent;
    uint8_t bIoThreadADFStatus;        // written by the IO thread only
    uint32_t blCallbackStopRequest;    // atomic: RZStopScan asks the callback thread to stop

    // Device extras.
    Imprinter* pImprinter;             // owned; null when the device has none
    // Memory blocks of the job pipes, kept from job to job: owned, made with the context
    // (so the pointer never changes while exports run), filled when the device opens after
    // a job, emptied by RZTerminateDevice, deleted with the context; guards itself. Null
    // when memory failed: the pipes then take their blocks from the heap.
    platform::BlockCache* pPipeBlocks;
    AtomicStatus lLastStatus;
    AtomicStatus lLastMessage;

    // Page counters and flags of the job that the page exports read too (the job's own
    // flags are in its JobState).
    uint32_t dwPageCount;
    uint32_t dwEndingPage;
    uint32_t blEofFlow;
    uint32_t blEofContinuation;
    uint32_t dwAPBlockSize;
    uint8_t blAPBlockAdjusted;
    // The running job's own state: pipes, threads, page control and read path (created by
    // StartJob, freed by EndJob); opaque here.
    JobState* pJob;

    // The application transfer buffer (owned by the job state, freed by EndJob).
    uint8_t* pAPBuffer;

    // Page-mode hand-shake bytes, read and written with atomic access (other threads poll).
    uint8_t blPageModeArmed;
    uint8_t blIoThreadWaiting;
    uint8_t blIoThreadReleased;
    uint8_t blIoThreadEnded;

    // Page results: StartPage, EndPage and the read path write them; the API reads them
    // after the page, blRaiseMessage even after the job.
    uint32_t blRaiseMessage;           // RZStopScan reports the last message
    // The current page's image information (written by the read path under pJobCritSec).
    uint32_t dwImageWidth;
    uint32_t dwImageHeight;
    uint32_t dwImageSize;
    uint32_t dwImageBytesPerLine;
    uint32_t dwImageScanMode;
    uint16_t wImageJPEGDRI;
    // Application side of a page (RZStartScan).
    RZImageCallback pCallback;
    uint32_t apIdCallback;             // handed back to the callback
    HDevice* pCallbackHDevice;
    uint32_t blZeroPadding;
    uint32_t dwAPBufferSize;           // bytes pAPBuffer holds
    uint8_t blGammaChanged;            // the next job reads the background again

    // Raw-data control area of the calibration and raw-data exports.
    uint8_t abyRawDataControl[36];     // the application's record, first 36 bytes
    uint8_t abyShadingResult[36];      // control-raw result of the last shading calibration
    uint8_t abyControlRawRequest[24];  // last version-200 control-raw request (20 bytes, zero tail)
    uint8_t abyControlRawResult[36];   // last control-raw result
    uint8_t blCalibrationRun;          // a calibration run of this context holds the device lock
};

// Defaults of a new context (the object is cleared first).
void InitDeviceContext(DeviceManager* manager, DeviceContext* ctx);
// Releases what the context holds; the manager then deletes its objects and the context.
void FreeDeviceContext(DeviceManager* manager, DeviceContext* ctx);
// Frees the background-line cache, makes its key invalid and asks the next job for a
// fresh read.
void ResetBackgroundCache(DeviceContext* ctx);
// Frees every calibration buffer and the array (all from platform::Alloc).
void FreeCalibrationData(DeviceContext* ctx);
