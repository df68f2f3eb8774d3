#include "job/quorvix_library.h"

#include <atomic>
#include <string>

#include "core/debug_print.h"
#include "core/driver_config.h"
#include "core/driver_globals.h"

namespace {
std::atomic<int32_t> g_failNext{0};
// The driver's debug level from which the library keeps a log of its own.
constexpr uint32_t kLibraryLogLevel = 5;
}  // namespace

bool QuorvixLibrary::Initialize() {
    DebugPrint(1, "*** Use Quorvix static library.");
    int32_t ret = g_failNext.exchange(0);
    if (ret == 0) {
        ret = ::InitializeLib();
        m_started = ret == 0;
    }
    if (ret == 0) {
        // Without a usable SAVEPATH the driver writes no files, and neither does the library.
        const std::string folder = SavePath();
        const uint32_t level = DebugLevel() >= kLibraryLogLevel && !folder.empty() ? DebugLevel() : 0;
        ret = ::SetDebugLog(level, folder.c_str());
    }
    if (ret != 0) {
        DebugPrint(1, "*** Quorvix initialize fail lRet = %d", int(ret));
        return false;
    }
    return true;
}

void QuorvixLibrary::Terminate() {
    if (!m_started) return;
    m_started = false;
    ::TerminateLib();
}

int32_t QuorvixLibrary::JpegDecoder(uint8_t* jfif, uint8_t** output, NiRecord* ni, uint32_t* size, int32_t* status) {
    DebugPrint(1, "=> Quorvix - JpegDecoder");
    const int32_t msg = ::JpegDecoder(jfif, output, ni, size, status);
    DebugPrint(1, "<= Quorvix - JpegDecoder");
    return msg;
}

int32_t QuorvixLibrary::JpegCrop(uint8_t* data, uint8_t** output, NiRecord* ni, uint32_t* outputSize, int32_t* status,
                                 uint32_t sourceSize, int32_t* stripHeight) {
    DebugPrint(1, "=> Quorvix - JpegCrop");
    const int32_t msg = ::JpegCrop(data, output, ni, outputSize, status, sourceSize, stripHeight);
    DebugPrint(1, "<= Quorvix - JpegCrop");
    return msg;
}

void QuorvixLibrary::FreeMemory(void* buffer) {
    DebugPrint(1, "=> Quorvix - FreeMemory");
    ::FreeMemory(buffer);
    DebugPrint(1, "<= Quorvix - FreeMemory");
}

void QuorvixLibrary::FailNextInitializeForTest(int32_t result) { g_failNext.store(result); }

namespace {
// The object RZInitializeDriver made; jobs run only while the driver is up, and the driver's
// stop ends every job before it deletes the object.
QuorvixLibrary* Library(int32_t* status) {
    QuorvixLibrary* lib = g_pQuorvixLibrary;
    if (!lib) {
        DebugPrint(1, "*** Quorvix library not started");
        if (status) *status = QX_STATUS_NULL_POINTER;
    }
    return lib;
}
}  // namespace

int32_t QuorvixJpegDecoder(uint8_t* jfif, uint8_t** output, NiRecord* ni, uint32_t* size, int32_t* status) {
    QuorvixLibrary* lib = Library(status);
    return lib ? lib->JpegDecoder(jfif, output, ni, size, status) : QX_MSG_BAD_ARGUMENT;
}

int32_t QuorvixJpegCrop(uint8_t* data, uint8_t** output, NiRecord* ni, uint32_t* outputSize, int32_t* status,
                        uint32_t sourceSize, int32_t* stripHeight) {
    QuorvixLibrary* lib = Library(status);
    return lib ? lib->JpegCrop(data, output, ni, outputSize, status, sourceSize, stripHeight) : QX_MSG_BAD_ARGUMENT;
}

int32_t QuorvixFreeMemory(void* buffer) {
    // A buffer the library handed out is freed by it also when the driver is already down.
    if (QuorvixLibrary* lib = g_pQuorvixLibrary) lib->FreeMemory(buffer);
    else ::FreeMemory(buffer);
    return 0;
}
