#include "Interface.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGQXJpegCrop.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "Interface";

// The count and the full reset change together; a reset never runs beside another.
std::mutex gInitMutex;
int32_t nQXInitializeCount = 0;
std::atomic<int32_t> gInputCalls[kQxMaxCropSlot + 1];

void resetAlgorithms() {
    QXLOG(1, "Reset the algorithms (JPG) state. nQXInitializeCount = %d\n", nQXInitializeCount);
    jpgQXReset(nullptr, 1);
    for (auto& counter : gInputCalls) counter.store(0);
    jpgReset(nullptr, 1);
}
}  // namespace

static_assert(sizeof(NiRecord) == 269, "NiRecord is 269 bytes");
static_assert(offsetof(NiRecord, InImage.ScanType) == 28, "offset");
static_assert(offsetof(NiRecord, InImage.ScanMode) == 29, "offset");
static_assert(offsetof(NiRecord, InImage.BitsPerPixel) == 30, "offset");
static_assert(offsetof(NiRecord, InImage.SamplePerPixel) == 31, "offset");
static_assert(offsetof(NiRecord, InImage.StartPixel) == 32, "offset");
static_assert(offsetof(NiRecord, InImage.StartLine) == 34, "offset");
static_assert(offsetof(NiRecord, InImage.Pixel) == 36, "offset");
static_assert(offsetof(NiRecord, InImage.Line) == 40, "offset");
static_assert(offsetof(NiRecord, InImage.CurPages) == 44, "offset");
static_assert(offsetof(NiRecord, InImage.XRes) == 48, "offset");
static_assert(offsetof(NiRecord, InImage.YRes) == 50, "offset");
static_assert(offsetof(NiRecord, InImage.BytesPerLine) == 52, "offset");
static_assert(offsetof(NiRecord, OutImage.OutMode) == 64, "offset");
static_assert(offsetof(NiRecord, OutImage.Gray.Compression) == 111, "offset");
static_assert(offsetof(NiRecord, OutImage.Gray.JPEGQuality) == 121, "offset");
static_assert(offsetof(NiRecord, OutImage.Color.Compression) == 177, "offset");
static_assert(offsetof(NiRecord, OutImage.Color.JPEGQuality) == 178, "offset");
static_assert(offsetof(NiRecord, DoCrop) == 183, "offset");
static_assert(offsetof(NiRecord, DoDeskew) == 184, "offset");
static_assert(offsetof(NiRecord, OutImage.ImageWidth) == 185, "offset");
static_assert(offsetof(NiRecord, OutImage.ImageHeight) == 189, "offset");
static_assert(offsetof(NiRecord, QXJPGImageId) == 200, "offset");
static_assert(offsetof(NiRecord, DoEdgeCleanup) == 204, "offset");
static_assert(offsetof(NiRecord, Jpeg.JPEGDecodePosY) == 233, "offset");
static_assert(offsetof(NiRecord, Jpeg.JPEGDecodeLines) == 235, "offset");

int32_t qxInputCallAdd(int32_t slotId) {
    if (slotId < 0 || slotId > kQxMaxCropSlot) return 0;
    return gInputCalls[slotId].fetch_add(1) + 1;
}
void qxInputCallReset(int32_t slotId) {
    if (slotId < 0 || slotId > kQxMaxCropSlot) return;
    gInputCalls[slotId].store(0);
}
int32_t qxInputCallCount(int32_t slotId) {
    if (slotId < 0 || slotId > kQxMaxCropSlot) return 0;
    return gInputCalls[slotId].load();
}
int32_t qxInitializeCount() {
    std::lock_guard<std::mutex> lock(gInitMutex);
    return nQXInitializeCount;
}

extern "C" int32_t InitializeLib(void) {
    std::lock_guard<std::mutex> lock(gInitMutex);
    jpgSetLogLevel(0);
    nQXInitializeCount = (nQXInitializeCount < 0 ? 0 : nQXInitializeCount) + 1;
    // No shared default folder on this platform: nothing is logged until SetDebugLog names one.
    jpgSetLogFolder("");
    if (nQXInitializeCount == 1) resetAlgorithms();
    QXLOG(1, "Out: Success, QXInitializeCount = %d\n", nQXInitializeCount);
    return 0;
}

extern "C" int32_t TerminateLib(void) {
    std::lock_guard<std::mutex> lock(gInitMutex);
    QXLOG(1, "In: TerminateLib\n");
    if (nQXInitializeCount > 0) --nQXInitializeCount;
    if (nQXInitializeCount < 1) resetAlgorithms();
    QXLOG(1, "Out: TerminateLib, nQXInitializeCount = %d\n", nQXInitializeCount);
    return 0;
}

extern "C" int32_t SetDebugLog(uint32_t level, const char* folder) {
    std::string text = folder ? folder : "";
    if (text.size() > kQxMaxLogFolder) {
        // Cutting the text would name another folder: refused, and the log stays off.
        jpgSetLogLevel(0);
        return 0;
    }
    if (!text.empty()) {
        // A '.' in the last part means the text names a file: the folder is what holds it.
        const size_t slash = text.find_last_of('/');
        const size_t lastPart = slash == std::string::npos ? 0 : slash + 1;
        if (text.find('.', lastPart) != std::string::npos) {
            text = slash == std::string::npos ? std::string("./") : text.substr(0, slash + 1);
        }
        if (text.back() != '/') text += '/';
    } else {
        text = "./";
    }
    jpgSetLogFolder(text);
    if (level != 0) {
        // One level only, private to the user; an existing folder is no error.
        std::string dir = text;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        mkdir(dir.c_str(), 0700);
    }
    jpgSetLogLevel(level);
    return 0;
}

extern "C" void* GlobalAllocateMemory(uint32_t size) { return qxAlloc(size); }
extern "C" void* AllocateMemory(uint32_t size) { return qxAlloc(size); }
extern "C" int32_t GlobalFreeMemory(void* p) {
    qxFree(p);
    return 0;
}
extern "C" int32_t FreeMemory(void* p) {
    qxFree(p);
    return 0;
}
