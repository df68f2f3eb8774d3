// The driver's one way into the imaging library: started at the driver's start (its log at the
// driver's debug level from 5 on, in SAVEPATH) and stopped at the driver's stop; every call the
// JPEG threads make goes through it and is traced.
#pragma once
#include <cstdint>

#include "quorvix.h"

class QuorvixLibrary {
public:
    QuorvixLibrary() = default;
    // Terminates once more: nothing is left to do after Terminate.
    ~QuorvixLibrary() { Terminate(); }
    QuorvixLibrary(const QuorvixLibrary&) = delete;
    QuorvixLibrary& operator=(const QuorvixLibrary&) = delete;

    bool Initialize();
    // Ends this client's use of the library; only a started one counts down the library's clients.
    void Terminate();

    int32_t JpegDecoder(uint8_t* jfif, uint8_t** output, NiRecord* ni, uint32_t* size, int32_t* status);
    int32_t JpegCrop(uint8_t* data, uint8_t** output, NiRecord* ni, uint32_t* outputSize, int32_t* status,
                     uint32_t sourceSize, int32_t* stripHeight);
    void FreeMemory(void* buffer);

    // Test seam: the next Initialize takes this as the library start's result instead of
    // starting it (0: none).
    static void FailNextInitializeForTest(int32_t result);

private:
    bool m_started = false;
};

// The JPEG threads' calls, through the driver's object: what their call tables hold. With the
// driver down (no object) a call fails with Msg QX_MSG_BAD_ARGUMENT and Status QX_STATUS_NULL_POINTER.
int32_t QuorvixJpegDecoder(uint8_t* jfif, uint8_t** output, NiRecord* ni, uint32_t* size, int32_t* status);
int32_t QuorvixJpegCrop(uint8_t* data, uint8_t** output, NiRecord* ni, uint32_t* outputSize, int32_t* status,
                        uint32_t sourceSize, int32_t* stripHeight);
int32_t QuorvixFreeMemory(void* buffer);
