// The per-device object the whole driver works on: the device's command layer and model
// objects, gamma banks, JPEG tables, job state and the last failure reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/os_layer.h"
#include "device/default_jpeg_tables.h"
#include "device/device_open_lock.h"
#include "device/device_record.h"
#include "device/packet_micr.h"
#include "device/scan_parameter.h"
#include "platform/alloc.h"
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

// A field that one thread writes while others read it: every access is atomic, the
// increment one atomic step. It reads and assigns as its T and stays trivially copyable.
template <typename T>
struct AtomicField {
    T value;
    operator T() const { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
    // The value stored, as std::atomic gives it: a chain of assignments stays atomic.
    T operator=(T v) {
        __atomic_store_n(&value, v, __ATOMIC_SEQ_CST);
        return v;
    }
    T operator++() { return __atomic_add_fetch(&value, T(1), __ATOMIC_SEQ_CST); }
    T operator--() { return __atomic_sub_fetch(&value, T(1), __ATOMIC_SEQ_CST); }
    // No plain copy of one field into another: assign its value (an atomic load).
    AtomicField& operator=(const AtomicField&) = delete;
};
// A status the job's threads write while exports read it.
using AtomicStatus = AtomicField<int32_t>;
// A job flag the job's thread sets while exports on other application threads test it.
using AtomicFlag = AtomicField<uint32_t>;
// A counter one thread counts while another reads it.
using AtomicCount = AtomicField<uint32_t>;
// A status byte one thread writes while another reads it.
using AtomicByte = AtomicField<uint8_t>;

// Who may touch each field, in the words used below:
// - "open": set while the device manager adds the context or while the device is opened
//   or closed (RZInitializeDevice, RZResetDevice, RZTerminateDevice, under the device lock
//   and openLock held exclusive), read-only while it is used (device exports hold openLock
//   shared; the page exports hold jobEndLock, which the close and the open hold too).
// - "device lock": written by a device export that holds the device lock with no job
//   marked (blJobActive, blJobRunning, blJobStarting); a job holds the lock from its
//   set-up to EndJob, so its threads read these fields with no writer beside them.
// - "job thread": the page exports (RZStartScan, RZStopScan, RZStopJob, RZStartJob) on the
//   application thread that drives the job; a stop from another application thread waits
//   for jobEndLock, which the starting and ending exports hold. A thread the job starts
//   reads what was written before its start; the application thread reads what the thread
//   wrote after joining it.
// - "atomic": every access is atomic (the types above, or __atomic builtins at each site).
struct DeviceContext {
    // Every field starts zero (or as written): the context owns its objects by type and is
    // never cleared bytewise. Out of line: the owned types are complete only there.
    DeviceContext();
    ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;
    // Frees the OS objects (job critical section, page-mode mutex and event) and clears
    // their fields: FreeDeviceContext, else the destructor.
    void FreeOsObjects();

    // Device.
    std::unique_ptr<IoObject> pIo;                 // open; owned, deleted by the device manager; guards itself
    std::unique_ptr<CScanner> pScanner;            // open; owned, deleted by the device manager
    DeviceContext* pNext{};          // the manager's device list: written while the driver starts
    DeviceRecord Record{};           // open: copy of the enumeration's record
    // Set by the first successful RZInitializeDevice, under the device manager's driver
    // mutex (the only reader too).
    uint8_t blOpened{};

    // Send-image path: the held block and data (made with the context, guards itself), and
    // the mode flags the job and its IO thread read (atomic).
    std::unique_ptr<SendImageHold> pSendImage;
    uint8_t blSendReadMode{};        // atomic: from RZStartRead until RZStopRead or RZStartJob
    uint8_t blSendReadInfoOnly{};    // atomic: RZStartRead had no callback

    uint32_t apId{};                 // job thread (RZStartScan): caller identity of the last page

    // Gamma and colour.
    // Two banks of wGammaBankSize bytes: made at open; RZSetGamma stores
    // tables into them under pJobCritSec while no job is marked, and StartJob marks the job
    // under pJobCritSec, so no store runs beside a job's reads.
    platform::AllocPtr<uint8_t[]> pGammaBuffer;
    uint16_t wGammaBankSize{};       // open: 1024 or 2048
    // Padding colours: the job's background read (IO thread set-up) writes them before the
    // read path of its first page reads them (pipe order); defaults made with the context.
    uint8_t abyPaddingFront[3]{};
    uint8_t abyPaddingRear[3]{};
    // Luminance weights: made with the context, read-only after.
    double dLuminanceR{};
    double dLuminanceG{};
    double dLuminanceB{};
    // Per-pass calibration buffers, one per pass (byCalibrationCount): freed with the
    // context; nothing of the driver fills them.
    uint8_t byCalibrationCount{};
    std::vector<platform::AllocPtr<uint8_t[]>> ppCalibrationData;

    // JPEG tables: quantisation (luminance, chrominance), then the four Huffman tables.
    // Made with the context. The read path (the page's callback thread) takes the
    // device's quantisation tables of a JPEG page under pJobCritSec, which RZGeneralOperation
    // reads them under too; the job's other readers follow the write in pipe order. The
    // Huffman tables are read-only after.
    uint8_t abyQuantTables[2][kQuantTableSize]{};
    uint8_t abyHuffmanTables[4][kHuffmanTableSize]{};

    // Job marks and set-up.
    uint8_t blImageProcessingDevice{};   // open: the scanner processes images itself
    AtomicFlag blJobActive{};            // device calls answer RZ_ERR_BUSY while set
    AtomicFlag blJobRunning{};           // the API sees a running job
    // StartJob sets the job up (device calls answer RZ_ERR_BUSY); set under pJobCritSec.
    AtomicFlag blJobStarting{};
    // Set only while the stored application record passed CheckScanParameter: written by
    // RZSetParameter under the device lock while no job runs; StartJob refuses a job
    // without it. It outlives the job, so it is no part of JobState.
    uint8_t blScanParameterChecked{};
    // The job's cancel flag: atomic, and written under pJobCritSec where a test and a
    // write must be one step (DoCancel).
    AtomicFlag blCancel{};
    // Stops of the job from outside under way (JobEndRequest): the IO thread ends its sheet
    // at once while any is.
    AtomicCount dwJobEndRequests{};
    // Made with the context. Guards: the cancel flag's test-and-set, the job's page end
    // count (JobState::dwIoEndingPage), the current page's image information (dwImage*,
    // wImageJPEGDRI), the quantisation tables against RZGeneralOperation's reads, and the
    // gamma stores against the job's start (blJobStarting).
    OsCritSec* pJobCritSec{};   // owned: made by InitDeviceContext, freed by FreeOsObjects
    // The job's copy of the device-side parameters: job thread (StartJob's set-up, and
    // RZStartJob while no job is active or running); the job's threads read it after
    // their start.
    ScanParameter JobIOScanParameter{};
    // The job's ADF status: StartJob's reservation (device lock held by the job), the read
    // path (page's callback thread) and EndPage (job thread, after joining it) while the job
    // holds the device lock; RZSensorStatus writes it only under the device lock.
    uint8_t bADFStatus{};
    // Background-line cache. The job's background read (IO thread set-up) fills it and
    // reads it; RZSetGamma frees it under pJobCritSec while no job is marked (see
    // pGammaBuffer); the context frees it when it ends.
    platform::AllocPtr<uint8_t[]> pBackground;              // front, then rear for duplex
    uint8_t* pBackgroundRear{};          // pBackground + side size for duplex, else null
    uint32_t dwBackgroundSideSize{};     // bytes of one side of the cache
    uint32_t dwBackgroundPixels{};       // application PixelNum of the cache (one colour plane)
    uint8_t blBackgroundFailed{};        // the last read failed; the cache holds zeros
    // XRes, ScanMode, ScanMethod, byBackgroundLines and BitsPerPixel of the cached lines
    // (application side); all -1 when invalid.
    int32_t alBackgroundKey[5]{};
    // The page-mode hand-shake between the IO thread and RZStartScan: made with the
    // context; EndJob makes the event anew after joining the IO thread. Owned: freed by
    // FreeOsObjects.
    OsHandle hPageModeMutex{};
    OsHandle hIoContinueEvent{};
    // The ADF status of the IO thread's packets: written by the IO thread only; atomic,
    // as RZSensorStatus reads it during a job on another thread.
    AtomicByte bIoThreadADFStatus{};
    uint32_t blCallbackStopRequest{};    // atomic: RZStopScan asks the callback thread to stop

    // Device extras.
    std::unique_ptr<Imprinter> pImprinter;             // open (device lock); owned; null when the device has none
    // Memory blocks of the job pipes, kept from job to job: owned, made with the context
    // (so the pointer never changes while exports run), filled when the device opens after
    // a job, emptied by RZTerminateDevice, deleted with the context; guards itself. Null
    // when memory failed: the pipes then take their blocks from the heap.
    std::unique_ptr<platform::BlockCache> pPipeBlocks;
    AtomicStatus lLastStatus{};
    AtomicStatus lLastMessage{};

    // Page counters and flags of the job that the page exports read too (the job's own
    // flags are in its JobState).
    // Pages started: job thread (StartJob, RZStartScan, EndJob), and the page's callback
    // thread in a continuous job while RZStopScan's cancel may test it: atomic.
    AtomicCount dwPageCount{};
    uint32_t dwEndingPage{};             // job thread (EndPage counts, StartJob and EndJob clear)
    // The device announced EOF pages: the IO thread sets it while RZStartScan tests it: atomic.
    AtomicFlag blEofFlow{};
    // An EOF page continues: the page's callback thread; the job thread reads it after
    // joining that thread (RZStartScan refuses while it runs).
    uint32_t blEofContinuation{};
    // Job thread (RZStartScan, StartJob); the page's callback thread reads them after its start.
    uint32_t dwAPBlockSize{};
    uint8_t blAPBlockAdjusted{};
    // The running job's own state: pipes, threads, page control and read path (created by
    // StartJob, freed by EndJob, both on the job thread); opaque here, so the job layer that
    // makes it gives the deleter.
    std::unique_ptr<JobState, void (*)(JobState*)> pJob{nullptr, nullptr};

    // The application transfer buffer (owned by the job state): job thread (RZStartScan
    // replaces it while no callback thread runs, EndJob frees it); the page's callback
    // thread fills it.
    uint8_t* pAPBuffer{};
    uint32_t dwAPBufferSize{};           // bytes pAPBuffer holds (as pAPBuffer)

    // Page-mode hand-shake bytes: atomic (other threads poll).
    uint8_t blPageModeArmed{};
    uint8_t blIoThreadWaiting{};
    uint8_t blIoThreadReleased{};
    uint8_t blIoThreadEnded{};

    // RZStopScan reports the last message: written by EndPage and RZStopScan (job thread),
    // read by RZStopScan even after the job.
    uint32_t blRaiseMessage{};
    // Pages of sheets the scanner fed that the last job's end dropped before the application
    // received them, while no call has told the application yet: written by EndJob, cleared
    // by the RZStopScan or RZStopJob that answers with them and by RZStartJob (application
    // threads, under the export's device lock).
    uint32_t dwDroppedPages{};
    // The current page's image information: under pJobCritSec (the read path and the IO
    // thread of a send/read job write it, RZStartScan clears it, RZRequestImageInfo reads it).
    uint32_t dwImageWidth{};
    uint32_t dwImageHeight{};
    uint32_t dwImageSize{};
    uint32_t dwImageBytesPerLine{};
    uint32_t dwImageScanMode{};
    uint16_t wImageJPEGDRI{};
    // Application side of a page: job thread (RZStartScan), before it starts the page's
    // callback thread, which reads them.
    RZImageCallback pCallback{};
    uint32_t apIdCallback{};             // handed back to the callback
    HDevice* pCallbackHDevice{};
    uint32_t blZeroPadding{};
    // The next job reads the background again: RZSetGamma (as pGammaBuffer) sets it, the
    // job's background read clears it.
    uint8_t blGammaChanged{};

    // Raw-data control area: written and read only by the calibration and raw-data exports
    // on the calling application thread (those that send to the device hold the device lock).
    uint8_t abyRawDataControl[36]{};     // the application's record, first 36 bytes
    uint8_t abyShadingResult[36]{};      // control-raw result of the last shading calibration
    uint8_t abyControlRawRequest[24]{};  // last version-200 control-raw request (20 bytes, zero tail)
    uint8_t abyControlRawResult[36]{};   // last control-raw result
    // Held by each call of a calibration run and by an end of the run from outside it
    // (RZTerminateDevice, the device's drop), so the run's lock never ends under a call
    // that is using it.
    std::mutex calibrationCalls;
    uint8_t blCalibrationRun{};          // atomic: a calibration run of this context holds the device lock
    // Held by the exports that start or end a page or the job (RZStartScan, RZStopScan,
    // RZStopJob, RZResetDevice) for their whole run: two application threads ending the
    // same page at once would each tear down what the other still uses (JobEndLock). Also
    // by RZSetParameter (the record a start reads), the first opening and RZTerminateDevice
    // (only tried there).
    std::recursive_mutex jobEndLock;
    // Shared by every device export but the page exports and the close; exclusive while the
    // device is closed or opened (inside jobEndLock, no job running): an export on another
    // thread never finds the per-opening state half renewed or freed under it.
    DeviceOpenLock openLock;
};

// Defaults of a new context (its fields start zero) and the objects it makes.
void InitDeviceContext(DeviceManager* manager, DeviceContext* ctx);
// Releases what the context holds; the manager then deletes its objects and the context.
void FreeDeviceContext(DeviceManager* manager, DeviceContext* ctx);
// Frees the background-line cache, makes its key invalid and asks the next job for a
// fresh read.
void ResetBackgroundCache(DeviceContext* ctx);
// Frees every calibration buffer.
void FreeCalibrationData(DeviceContext* ctx);
