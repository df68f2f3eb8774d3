// The JPEG kit's libjpeg error manager: an error records a kit result and returns by longjmp
// to the frame that started the libjpeg call (libjpeg's default would end the process);
// warnings (damaged data) are counted.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <cstdio>
// After <cstdio>: the libjpeg headers use FILE and size_t.
#include <jpeglib.h>

struct KitError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int32_t code;
    int32_t warnings;
};
void ijlKitInitError(KitError* err);
