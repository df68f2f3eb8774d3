// The JPEG kit's libjpeg error manager: an error records a kit result and returns by longjmp
// to the frame that started the libjpeg call (libjpeg's default would end the process);
// warnings (damaged data) are counted. The end of the data met without an end marker is
// counted apart: alone it is a whole file that lacks only its EOI (data cut short inside the
// image also raises a warning of its own).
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
    int32_t endOfData;
};
void ijlKitInitError(KitError* err);
// After the last line: reads the file on to its end marker, so that data left over at the end
// of the image (or of a segment) is warned of. An error met there counts as a warning: the
// lines are already delivered.
void ijlKitFinish(jpeg_decompress_struct* d, KitError* err);
