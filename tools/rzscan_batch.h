// rzscan: the file names of a batch of pages (--batch=PATTERN), and the files of an
// earlier batch in the output folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A pattern that passed CheckBatchPattern: prefix, the number, suffix. Only the one %d
// conversion is understood; the pattern never reaches a printf.
struct BatchPattern {
    std::string prefix, suffix;
    bool zeroPad = false;
    unsigned width = 0;
    bool ownExtension = false;   // the pattern ends in .pnm, .pbm, .pgm or .ppm
};

// False with a message unless the pattern holds exactly one %d (flag 0 and a width of at
// most 10 allowed), no other %, no '/', no control character, and does not begin with '.'.
bool CheckBatchPattern(const std::string& text, std::string* error);
BatchPattern ParseBatchPattern(const std::string& text);

// The file name of page `number`; `extension` (pbm, pgm, ppm) is appended unless the
// pattern brings its own.
std::string BatchFileName(const BatchPattern& p, uint32_t number, const char* extension);

// Whether a file name is one rzscan writes with this pattern: the pattern rendered for a page
// number n >= 1, with the pattern's own extension or the one a mode appends (.pbm, .pgm or
// .ppm), exactly as BatchFileName spells it.
bool IsBatchFile(const BatchPattern& p, const std::string& name);

// The pattern's pages in the folder, sorted; false with a message when it cannot be read.
bool BatchFilesIn(const std::string& folder, const BatchPattern& p, std::vector<std::string>* names,
                  std::string* error);
