// Common base of the command layer, the model classes and the imprinter object.
#pragma once
#include <atomic>
#include <cstdint>

// The last error is read by the thread whose operation failed, right after that operation.
// Each thread therefore reads its own latest failure on an object: another thread that only
// waited for the device lock (and timed out) while a job's IO thread holds the device never
// changes what the IO thread reads. A thread that set none on this object reads the latest
// failure of any thread.
class RZObj {
public:
    RZObj() : m_id(NextId()) {}
    RZObj(const RZObj& other) : m_id(NextId()), m_lLastError(other.m_lLastError.load()) {}
    RZObj& operator=(const RZObj& other) {
        m_lLastError.store(other.GetLastError());
        return *this;
    }
    int32_t GetLastError() const;
    void SetLastError(int32_t code);

    int32_t m_lSecond = 0;   // second value kept beside the last error

private:
    static uint64_t NextId();

    const uint64_t m_id;                     // never reused, unlike an address
    std::atomic<int32_t> m_lLastError{0};   // status of the last failed operation, 0 none
};
