// Exports in flight against the driver's start and stop. Every export that uses the
// driver-wide objects (device manager, contexts, record pool) holds an ExportPass while it
// runs; RZInitializeDriver and RZTerminateDriver hold a GateClosure while they change those
// objects. A closure turns new passes away and waits, a bounded time, until the passes
// already out have ended, so nothing is freed under a call that still uses it.
#pragma once
#include <cstdint>

class ExportPass {
public:
    ExportPass();
    ~ExportPass();
    ExportPass(const ExportPass&) = delete;
    ExportPass& operator=(const ExportPass&) = delete;
    // False while the driver starts or stops: the export must not touch the driver's objects.
    bool admitted() const { return m_admitted; }

private:
    bool m_admitted = false;
    bool m_counted = false;
};

class GateClosure {
public:
    GateClosure();
    ~GateClosure();
    GateClosure(const GateClosure&) = delete;
    GateClosure& operator=(const GateClosure&) = delete;
    // True when every export in flight ended within the wait.
    bool drained() const { return m_drained; }

private:
    bool m_drained = false;
};

// Exports in flight now (for tests).
uint32_t ExportsInFlight();

// How long a closure waits for the exports in flight (10000 ms; tests shorten it).
uint32_t ExportDrainWaitMs();
void SetExportDrainWaitMs(uint32_t ms);
