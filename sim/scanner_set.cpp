/*
 * Holds the process-wide list of virtual scanners behind one mutex and builds it from
 * configuration. Lookups go through All, which triggers the first load from the environment. Load,
 * LoadFromEnvironment, Add and Clear all mark the set loaded, so a later lazy load never replaces
 * an explicit set. Callers get shared_ptr copies, so a scanner dropped from the set lives on while
 * held.
 */
#include "sim/scanner_set.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/page_source.h"
#include "sim/sim_ids.h"

namespace sim {
ScannerSet& ScannerSet::Instance() {
    // Never destroyed: the driver's own unload may still close devices after static
    // destructors have run.
    static ScannerSet* set = new ScannerSet;
    return *set;
}

void ScannerSet::EnsureLoaded() {
    // loadMu_ keeps two first callers from both loading. mu_ is held only to read loaded_, because
    // LoadFromEnvironment locks mu_ itself.
    std::lock_guard<std::mutex> once(loadMu_);
    bool load = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        load = !loaded_;
    }
    if (load) LoadFromEnvironment(nullptr);
}

std::vector<std::shared_ptr<VirtualScanner>> ScannerSet::All() {
    EnsureLoaded();
    std::lock_guard<std::mutex> g(mu_);
    // Returning a copy lets callers iterate without holding the lock.
    return scanners_;
}

std::shared_ptr<VirtualScanner> ScannerSet::At(size_t index) {
    auto all = All();
    return index < all.size() ? all[index] : nullptr;
}

std::shared_ptr<VirtualScanner> ScannerSet::BySerial(const std::string& serial) {
    for (auto& s : All())
        if (s->Serial() == serial || s->InstanceText() == serial) return s;
    return nullptr;
}

std::shared_ptr<VirtualScanner> ScannerSet::ByPath(const std::string& path) {
    // Interface paths compare without regard to case, as the system's do.
    auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (auto& s : All())
        if (same(s->Path(), path)) return s;
    return nullptr;
}

std::shared_ptr<VirtualScanner> ScannerSet::Make(const ScannerConfig& config, uint32_t index, std::string* error) {
    // Checked here too because Load and Add can receive configurations that never passed through
    // ParseDescription.
    for (const Fault& f : config.faults)
        if (const char* why = FaultDuplexConflict(f, config.duplexMode)) {
            *error = why;
            return nullptr;
        }
    std::unique_ptr<PageSource> source;
    if (!config.pagesDir.empty()) {
        auto dir = PnmDirectorySource::Open(config.pagesDir, config.pagesDpi, error);
        if (!dir) return nullptr;
        source = std::move(dir);
    }
    return std::make_shared<VirtualScanner>(config, index, std::move(source));
}

bool ScannerSet::Load(const ScannerSetConfig& config, std::string* error) {
    std::vector<std::shared_ptr<VirtualScanner>> made;
    std::string why;
    // A count of 0 yields an empty set and success.
    for (uint32_t i = 0; i < config.count; ++i) {
        ScannerConfig c = config.scanner;
        c.serial = SerialOfIndex(config.scanner.serial, i);
        auto s = Make(c, i, &why);
        if (!s) {
            // One failing scanner empties the whole set, so a partial set is never installed.
            made.clear();
            break;
        }
        made.push_back(s);
    }
    std::lock_guard<std::mutex> g(mu_);
    loaded_ = true;
    scanners_ = made;
    lastError_ = why;
    if (error) *error = why;
    return why.empty();
}

bool ScannerSet::LoadFromEnvironment(std::string* error) {
    const char* value = std::getenv("RZDRV_VIRTUAL_SCANNERS");
    ScannerSetConfig cfg;
    std::string why;
    bool ok = true;
    if (value && *value) ok = ParseEnvironmentValue(value, &cfg, &why);
    if (ok) ok = Load(cfg, &why);
    // A parse failure never reaches Load, so the set is emptied and marked loaded here.
    if (!ok) {
        std::fprintf(stderr, "rzdrv: virtual scanners: %s\n", why.c_str());
        std::lock_guard<std::mutex> g(mu_);
        loaded_ = true;
        scanners_.clear();
        lastError_ = why;
    }
    if (error) *error = why;
    return ok;
}

std::shared_ptr<VirtualScanner> ScannerSet::Add(const ScannerConfig& config, std::string* error) {
    std::string why;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Marking the set loaded keeps a later lookup from replacing it with the environment's
        // set.
        loaded_ = true;
        for (auto& s : scanners_)
            if (s->Serial() == config.serial) why = "serial '" + config.serial + "' is already present";
    }
    std::shared_ptr<VirtualScanner> s;
    if (why.empty()) {
        // The index is the current set size. The lock is released before Make, which may open a
        // pages directory.
        uint32_t index;
        {
            std::lock_guard<std::mutex> g(mu_);
            index = uint32_t(scanners_.size());
        }
        s = Make(config, index, &why);
    }
    if (!s) {
        if (error) *error = why;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(mu_);
    scanners_.push_back(s);
    return s;
}

void ScannerSet::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    // loaded_ stays true so the next lookup does not refill a cleared set from the environment.
    loaded_ = true;
    scanners_.clear();
    lastError_.clear();
}

std::string ScannerSet::LastError() {
    std::lock_guard<std::mutex> g(mu_);
    return lastError_;
}
}  // namespace sim
