// Interim object through which the driver will call the imaging library: the same
// life cycle (Initialize, Terminate, destructor terminates once more) without calls
// into the library yet. Replaced by the imaging-library glue; included only by
// api/driver_parts.h.
#pragma once

class QuorvixLibrary {
public:
    ~QuorvixLibrary() { Terminate(); }
    bool Initialize();
    void Terminate();
    bool Initialized() const { return m_initialized; }
    // Test seam: the next Initialize fails with this library result (0 = none).
    static void FailNextInitializeForTest(long result);

private:
    bool m_initialized = false;
};
