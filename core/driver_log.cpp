/*
 * Formats trace lines with optional process/thread and time prefixes plus per-thread indentation.
 * Each line is then appended to the log file at once or copied into a byte ring. In buffered mode,
 * a writer thread wakes every 10 ms or on Close, drains the ring to the file outside the ring
 * lock, and signals writers waiting for room. Write formats and commits a whole line under
 * m_lineLock, so bytes of different lines never interleave. The destructor closes the log before
 * freeing the ring.
 */
#include "core/driver_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/cpu_clock.h"
#include "core/os_layer.h"
#include "core/private_file.h"
#include "platform/alloc.h"
#include "platform/files.h"

DriverLog::DriverLog(const std::string& path, uint32_t flags, uint32_t level, size_t ringSize)
    : m_level(level),
      m_time(flags & kFlagTime),
      m_process(flags & kFlagProcess),
      m_buffered(flags & kFlagBuffered),
      m_path(path) {
    // A level-0 logger stores its settings only; it never writes.
    if (level == 0) {
        m_ok = true;
        return;
    }
    m_slots[0] = OsCurrentThreadId();
    if (!m_buffered) {
        m_ok = true;
        return;
    }
    if (ringSize < 2 * kLineMax) ringSize = 2 * kLineMax;
    m_ring = static_cast<char*>(platform::Alloc(ringSize));
    if (!m_ring) return;
    m_size = ringSize;
    try {
        // Started only after m_ring and m_size are set, because WriterLoop drains through them.
        m_writer = std::thread([this] { WriterLoop(); });
    } catch (const std::system_error&) {
        platform::Free(m_ring);
        m_ring = nullptr;
        return;
    }
    m_ok = true;
}

DriverLog::~DriverLog() {
    Close();
    platform::Free(m_ring);
}

void DriverLog::Close() {
    {
        std::lock_guard<std::mutex> g(m_ringLock);
        if (m_closed) return;
        m_closed = true;
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) m_writer.join();
}

int DriverLog::SlotOf(uint32_t threadId) {
    std::lock_guard<std::mutex> g(m_slotLock);
    // Searching from slot 1 means the constructing thread, and any thread never added, gets slot 0
    // and no indentation; slot 2 indents by 8 spaces.
    for (int i = 1; i < kSlots; ++i)
        if (m_slots[i] == threadId) return i;
    return 0;
}

bool DriverLog::AddThread(uint32_t threadId) {
    if (m_level == 0) return false;
    std::lock_guard<std::mutex> g(m_slotLock);
    // Takes the first empty slot, including slot 0 once it has been freed; adding an id twice uses
    // two slots.
    for (int i = 0; i < kSlots; ++i) {
        if (m_slots[i] == 0) {
            m_slots[i] = threadId;
            return true;
        }
    }
    return false;
}

bool DriverLog::RemoveThread(uint32_t threadId) {
    if (m_level == 0) return false;
    std::lock_guard<std::mutex> g(m_slotLock);
    for (int i = 0; i < kSlots; ++i) {
        if (m_slots[i] == threadId) {
            m_slots[i] = 0;
            return true;
        }
    }
    return false;
}

int DriverLog::Write(uint32_t threadId, uint32_t level, const char* format, va_list args) {
    if (m_level == 0 || level > m_level || !m_ok) return 0;
    std::lock_guard<std::mutex> lineGuard(m_lineLock);

    // The whole line, prefixes and CR LF included, fits in kLineMax bytes; a longer
    // text is cut so that CR LF still ends it.
    char line[kLineMax + 1];
    const size_t body = kLineMax - 2;   // room before CR LF
    size_t n = 0;
    auto put = [&](int r) {
        if (r > 0) n += static_cast<size_t>(r);
        // snprintf returns the untruncated length, so n is clamped to body (254); each bound of
        // body + 1 - n leaves room for its terminator. CR LF then brings the line to at most 256
        // bytes.
        if (n > body) n = body;
    };
    if (m_process) put(std::snprintf(line + n, body + 1 - n, "%x-%x:", OsCurrentProcessId(), threadId));
    if (m_time) put(std::snprintf(line + n, body + 1 - n, "%.3f : ", GetTimeMs()));
    int slot = SlotOf(threadId);
    for (int i = 0; i < 4 * slot && n < body; ++i) line[n++] = ' ';
    if (n < body) put(std::vsnprintf(line + n, body + 1 - n, format, args));
    line[n++] = '\r';
    line[n++] = '\n';

    if (!m_buffered) {
        AppendLogFile(m_path, line, n);
        return static_cast<int>(n);
    }

    std::unique_lock<std::mutex> g(m_ringLock);
    // Wait for room rather than overwrite bytes the writer has not written yet.
    m_spaceFreed.wait(g, [&] { return m_size - m_used > kLineMax || m_stop; });
    // Once stop is set, the wait gives up and the line is dropped rather than queued for a writer
    // that has exited.
    if (m_size - m_used < n) return 0;   // closing: the writer is gone
    size_t w = (m_read + m_used) % m_size;
    // With a ring of 512, a write position of 500 and n of 30: 12 bytes go at the end and 18 at
    // the start.
    size_t first = std::min(n, m_size - w);
    std::memcpy(m_ring + w, line, first);
    std::memcpy(m_ring, line + first, n - first);
    m_used += n;
    return static_cast<int>(n);
}

// Appends what the ring holds: the piece up to the ring's end first, then the start.
void DriverLog::Drain() {
    size_t read, used;
    {
        std::lock_guard<std::mutex> g(m_ringLock);
        read = m_read;
        used = m_used;
    }
    if (used == 0) return;
    size_t first = std::min(used, m_size - read);
    // The writer alone reads the ring; writers never touch [read, read + used).
    AppendLogFile(m_path, m_ring + read, first);
    if (used > first) AppendLogFile(m_path, m_ring, used - first);
    {
        std::lock_guard<std::mutex> g(m_ringLock);
        // Advances by the amount snapshotted, not the current m_used, because lines added during
        // the copy stay queued.
        m_read = (read + used) % m_size;
        m_used -= used;
    }
    m_spaceFreed.notify_all();
}

void DriverLog::WriterLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> g(m_ringLock);
            // Wakes every 10 ms, or at once on stop; the Drain after the loop writes whatever
            // remains before the thread exits.
            m_wake.wait_for(g, std::chrono::milliseconds(10), [this] { return m_stop; });
            if (m_stop) break;
        }
        Drain();
    }
    Drain();
}
