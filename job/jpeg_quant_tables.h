// Quantisation tables of a JPEG job: the standard tables scaled for the page size and a
// quality index (the tables the scanner encodes with and the JFIF writer describes).
#pragma once
#include <cstdint>

// 1, or -1 for bad components, sampling selector or a null table.
int32_t BuildJpegQuantTables(int32_t quality, int32_t components, int32_t samplingSelector, int32_t width,
                             int32_t height, uint8_t* luma, uint8_t* chroma);
