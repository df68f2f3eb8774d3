// The virtual scanners present on this machine. Declared by RZDRV_VIRTUAL_SCANNERS (read
// on first use); tests may replace the set and reach each scanner by index, serial or path.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/scanner_config.h"
#include "sim/virtual_scanner.h"

namespace sim {
class RZ_SIM_EXPORT ScannerSet {
public:
    static ScannerSet& Instance();

    std::vector<std::shared_ptr<VirtualScanner>> All();
    std::shared_ptr<VirtualScanner> At(size_t index);
    // Accepts the configured serial or the instance text ("<serial>_vs").
    std::shared_ptr<VirtualScanner> BySerial(const std::string& serial);
    std::shared_ptr<VirtualScanner> ByPath(const std::string& path);  // present or not

    // Replaces the set from the environment; false (set empty) with a message naming the
    // problem, which is also written to standard error.
    bool LoadFromEnvironment(std::string* error = nullptr);
    // Replaces the set from a parsed declaration.
    bool Load(const ScannerSetConfig& config, std::string* error = nullptr);
    // Adds one scanner (tests); its serial must differ from the others'.
    std::shared_ptr<VirtualScanner> Add(const ScannerConfig& config, std::string* error = nullptr);
    // Empties the set; the environment is not read again until LoadFromEnvironment.
    void Clear();
    std::string LastError();

private:
    ScannerSet() = default;
    void EnsureLoaded();
    std::shared_ptr<VirtualScanner> Make(const ScannerConfig& config, uint32_t index, std::string* error);

    std::mutex loadMu_;  // one first load at a time
    std::mutex mu_;
    bool loaded_ = false;
    std::string lastError_;
    std::vector<std::shared_ptr<VirtualScanner>> scanners_;
};
}  // namespace sim
