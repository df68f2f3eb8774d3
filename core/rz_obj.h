// Common base of the command layer, the model classes and the imprinter object.
#pragma once
#include <cstdint>

class RZObj {
public:
    RZObj() = default;
    int32_t GetLastError() const { return m_lLastError; }
    void SetLastError(int32_t code) { m_lLastError = code; }
    int32_t m_lLastError = 0;   // status of the last failed operation, 0 none
    int32_t m_lSecond = 0;      // second value kept beside it
};
