// Buffered trace logger: lines go into a ring that a writer thread empties into the
// log file every 10 ms; or, unbuffered, each line is appended at once.
#pragma once
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class DriverLog {
public:
    static constexpr uint32_t kFlagTime = 1;      // "%.3f : " prefix
    static constexpr uint32_t kFlagProcess = 2;   // "%x-%x:" prefix
    static constexpr uint32_t kFlagBuffered = 4;
    static constexpr size_t kRingSize = 0x80000;  // 512 KiB
    static constexpr size_t kLineMax = 256;       // one line, prefixes and CR LF included
    static constexpr int kSlots = 8;

    // ringSize other than the default is a test seam (small rings wrap quickly).
    DriverLog(const std::string& path, uint32_t flags, uint32_t level, size_t ringSize = kRingSize);
    ~DriverLog();
    DriverLog(const DriverLog&) = delete;
    DriverLog& operator=(const DriverLog&) = delete;

    // False when the buffer or the writer thread could not be made.
    bool Ok() const { return m_ok; }
    // Formats one line; returns the bytes written including CR LF, 0 when none.
    int Write(uint32_t threadId, uint32_t level, const char* format, va_list args);
    bool AddThread(uint32_t threadId);
    bool RemoveThread(uint32_t threadId);
    // Stops the writer after it has written everything; idempotent.
    void Close();
    const std::string& Path() const { return m_path; }

private:
    int SlotOf(uint32_t threadId);
    void WriterLoop();
    void Drain();

    uint32_t m_level;
    bool m_time, m_process, m_buffered;
    std::string m_path;
    bool m_ok = false;

    std::mutex m_lineLock;     // serialises formatting and committing
    std::mutex m_slotLock;
    uint32_t m_slots[kSlots] = {};

    // Ring: [m_read, m_read + m_used) modulo m_size holds unwritten bytes.
    std::mutex m_ringLock;
    std::condition_variable m_spaceFreed;
    std::condition_variable m_wake;
    char* m_ring = nullptr;
    size_t m_size = 0;
    size_t m_read = 0;
    size_t m_used = 0;
    bool m_stop = false;
    bool m_closed = false;
    std::thread m_writer;
};
