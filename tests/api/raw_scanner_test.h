// A test with one virtual scanner of raw pages (the job needs no JPEG decode), its trace and
// lock files in a temporary folder, set up through the environment as an application's would
// be, and the configuration restored afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "core/debug_print.h"
#include "device/usb_io.h"
#include "rzdrv.h"
#include "sim/scanner_set.h"
#include "support/temp_env.h"

// A gray 8-bit record of pixels x lines at 300 dpi from the feeder.
inline ScanParameter RawGrayRecord(uint32_t pixels, int32_t lines, uint16_t ctrlMode = 0) {
    ScanParameter p{};
    p.version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    p.Width = p.PixelNum = pixels;
    p.Length = uint32_t(lines);
    p.LineNum = lines;
    p.XRes = p.YRes = 300;
    p.BitsPerPixel = 8;
    p.BytesPerLine = pixels;
    p.ScanMode = 2;
    p.ScanMethod = 1;
    p.CtrlMode = ctrlMode;
    return p;
}

class RawScannerTest : public ::testing::Test {
protected:
    void UseRawScanner(const char* serial, int sheets) {
        SetDeviceTestTimingForTest(1, 20);
        oldScanners = Saved("RZDRV_VIRTUAL_SCANNERS");
        oldRuntimeDir = Saved("XDG_RUNTIME_DIR");
        oldRegistry = Saved("RZDRV_REGISTRY");
        rztest::WriteFile(dir.file("scanners.txt"),
                          "count = 1\nserial = " + std::string(serial) + "\nsheets = " + std::to_string(sheets) + "\n");
        setenv("RZDRV_VIRTUAL_SCANNERS", dir.file("scanners.txt").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        rztest::WriteFile(dir.file("registry.reg"),
                          "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
                          "\"SAVEPATH\"=\"" + dir.path() + "\"\r\n\"LLDScanRealRaw\"=dword:00000001\r\n");
        setenv("RZDRV_REGISTRY", dir.file("registry.reg").c_str(), 1);
        // Read now, as a fresh process would: an earlier test in this one may have set the
        // scanners up by hand.
        sim::ScannerSet::Instance().LoadFromEnvironment();
    }
    void RestoreConfiguration() {
        SetDeviceTestTimingForTest(0, 0);
        Restore("RZDRV_REGISTRY", oldRegistry);
        Restore("RZDRV_VIRTUAL_SCANNERS", oldScanners);
        Restore("XDG_RUNTIME_DIR", oldRuntimeDir);
        sim::ScannerSet::Instance().Clear();   // this test's scanner goes with its folder
        LoadDriverConfig();
    }

    rztest::TempDir dir;

private:
    static std::pair<bool, std::string> Saved(const char* name) {
        const char* v = std::getenv(name);
        return {v != nullptr, v ? v : ""};
    }
    static void Restore(const char* name, const std::pair<bool, std::string>& old) {
        if (old.first) setenv(name, old.second.c_str(), 1);
        else unsetenv(name);
    }
    std::pair<bool, std::string> oldRegistry, oldScanners, oldRuntimeDir;
};
