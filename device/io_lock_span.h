// Holds a device's cross-process lock for one scope. A lock that was not obtained is not
// released: the hold may be another caller's on the same command layer.
#pragma once
#include "device/io_object.h"

class IoLockSpan {
public:
    explicit IoLockSpan(IoObject* io) : m_io(io), m_ok(io->IoLockStart()) {}
    ~IoLockSpan() {
        if (m_ok) m_io->IoLockEnd();
    }
    IoLockSpan(const IoLockSpan&) = delete;
    IoLockSpan& operator=(const IoLockSpan&) = delete;
    bool ok() const { return m_ok; }

private:
    IoObject* m_io;
    bool m_ok;
};
