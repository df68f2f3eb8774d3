/*
 * Holds the reference table of data-type codes. Each row covers one code or a range of codes and
 * gives its transfer directions, its fixed block size including the 2-byte control-ID head (0 when
 * the block decides the size) and a note. DataTypeTable hands out the constant array together with
 * its row count.
 */
#include "device/data_type.h"

namespace {
// A code appears in two rows when its READ and SEND blocks differ, as 0x99 and 0x9A do, so a
// lookup by code alone finds only the first of them. Range rows such as 0x100..0x10B describe
// twelve codes with one entry, so a match must test first <= code <= last.
constexpr DataTypeRow kRows[] = {
    {0x00, 0x00, kDirBoth, 0, "image data (no control-ID head)"},
    {0x43, 0x43, kDirRead, 36, "image information after a withdrawn page"},
    {0x60, 0x60, kDirRead, 36, "calibration information"},
    {0x60, 0x60, kDirSend, 8, "calibration start"},
    {0x61, 0x62, kDirRead, 0, "calibration data, gray and colour (by size)"},
    {0x69, 0x69, kDirRead, 0, "whole NVM (5-byte head, then the size it gives)"},
    {0x6D, 0x6D, kDirRead, 8, "calibration status"},
    {0x6F, 0x6F, kDirRead, 8, "calibration passes still needed"},
    {0x81, 0x81, kDirSend, 0, "gamma table of one channel (by table)"},
    {0x82, 0x82, kDirSend, 0, "calibration gains (by table)"},
    {0x83, 0x83, kDirSend, 20, "colour matrix"},
    {0x85, 0x85, kDirSend, 0, "whole NVM (by version)"},
    {0x8B, 0x8B, kDirBoth, 132, "JPEG tables"},
    {0x8C, 0x8C, kDirSend, 0, "general tags (by tag)"},
    {0x8E, 0x8E, kDirSend, 0, "general tags (by tag)"},
    {0x93, 0x93, kDirSend, 20, "control raw-data request"},
    {0x95, 0x96, kDirSend, 10, "scan-length adjustment"},
    {0x98, 0x98, kDirSend, 68, "scanner image-processing block"},
    {0x99, 0x99, kDirRead, 36, "control raw-data result"},
    {0x99, 0x99, kDirSend, 7, "release paper"},
    {0x9A, 0x9A, kDirRead, 0, "raw data (no control-ID check)"},
    {0x9A, 0x9A, kDirSend, 36, "send-image information"},
    {0x9B, 0x9B, kDirRead, 0, "background lines (no control-ID check)"},
    {0x9C, 0x9C, kDirSend, 0, "general tags (by tag)"},
    {0x9D, 0x9D, kDirRead, 7, "general tag"},
    {0x9D, 0x9D, kDirSend, 4, "general tag write"},
    {0xA0, 0xA0, kDirBoth, 5, "unit state and its reply"},
    {0xA7, 0xA8, kDirRead, 0, "network values (by tag)"},
    {0xB2, 0xB2, kDirRead, 7, "duplex transfer mode"},
    {0xB2, 0xB2, kDirSend, 9, "imprinter switch"},
    {0xD4, 0xD4, kDirBoth, 0, "job information (rows of 12)"},
    {0xD5, 0xD5, kDirRead, 32, "general tag"},
    {0xD5, 0xD5, kDirSend, 6, "general tag write"},
    {0xE0, 0xE0, kDirBoth, 20, "general tag"},
    {0xE1, 0xE1, kDirRead, 265, "general tag"},
    {0xE1, 0xE1, kDirSend, 6, "general tag write"},
    {0xE2, 0xE2, kDirRead, 0, "general tag (n x 260 + 7)"},
    {0xE2, 0xE2, kDirSend, 265, "general tag write (one 260-byte record)"},
    {0xE3, 0xE9, kDirSend, 0, "network tags 1 to 7 (by tag)"},
    {0xF0, 0xF0, kDirBoth, 0, "general tag (by tag)"},
    {0x100, 0x10B, kDirBoth, 0, "NVM tags 1 to 12 (by tag)"},
    {0x200, 0x200, kDirRead, 71, "imprinter status"},
    {0x201, 0x201, kDirRead, 74, "imprinter information"},
    {0x202, 0x207, kDirSend, 0, "imprinter parameter blocks (by block)"},
    {0x20B, 0x20B, kDirBoth, 0, "imprinter counters (by version)"},
    {0x20C, 0x20C, kDirSend, 8, "imprinter head enable"},
    {0x20D, 0x20D, kDirSend, 8, "imprinter motor"},
};
}  // namespace

// The count is the array length computed at compile time, so rows added above are counted with no
// further change.
const DataTypeRow* DataTypeTable(size_t* count) {
    *count = sizeof kRows / sizeof kRows[0];
    // The pointer refers to static storage that lives as long as the program; callers must not
    // free it.
    return kRows;
}
