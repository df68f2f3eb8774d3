// File names built from device texts (serial numbers): only letters, digits, '-' and '_'
// survive, everything else becomes '_', and the text is cut at 128 characters.
#pragma once
#include <string>

inline std::string SafeFileNamePart(const char* text) {
    std::string safe;
    for (size_t k = 0; text && k < 128 && text[k]; ++k) {
        const char c = text[k];
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        safe += ok ? c : '_';
    }
    return safe;
}
