// Service exports (general tags, network, calibration, raw data, pass-through) through the
// shared library against one virtual scanner of the test's own, checked on its side.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "rzdrv.h"
#include "sim/scanner_set.h"
#include "support/temp_env.h"

namespace servicee2e {

constexpr uint16_t kControlId = 1;

class ServiceE2E : public ::testing::Test {
protected:
    // The scanner's inquiry variants; patches go into the inquiry before the device opens.
    void Start(uint32_t inquiry, const std::vector<std::pair<size_t, std::vector<uint8_t>>>& patches = {}) {
        reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n"
                           "\"BUFFERED_LOG\"=dword:00000000\r\n");
        RZTerminateDriver();
        ::setenv("RZDRV_VIRTUAL_SCANNERS", "1", 1);
        sim::ScannerSet::Instance().Clear();
        sim::ScannerConfig c;
        // Its own serial: test programs running side by side never share a device lock.
        c.serial = "SVC" + std::to_string(::getpid());
        c.inquiry = inquiry;
        scanner = sim::ScannerSet::Instance().Add(c);
        ASSERT_TRUE(scanner);
        for (const auto& p : patches) scanner->PatchInquiry(p.first, p.second);
        ASSERT_EQ(RZInitializeDriver(kControlId), 0);
        ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
        scanner->ClearCapture();
    }
    void TearDown() override {
        RZTerminateDriver();
        // The two default scanners again, as the other tests of this program find them.
        ::setenv("RZDRV_VIRTUAL_SCANNERS", "2", 1);
        sim::ScannerSet::Instance().LoadFromEnvironment();
        ::unsetenv("RZDRV_VIRTUAL_SCANNERS");
    }
    std::string Log() { return rztest::ReadFile(dir.file("RZDrv.txt")); }
    // Commands READ (0xA8) or SEND (0xAA) of this data type the scanner received.
    size_t Count(uint8_t op, uint16_t type) const {
        size_t n = 0;
        for (const auto& c : scanner->Commands()) n += c[0] == op && ((c[3] << 8) | c[4]) == type;
        return n;
    }
    // The 32-bit length of the last such command.
    uint32_t LastLength(uint8_t op, uint16_t type) const {
        uint32_t len = 0;
        for (const auto& c : scanner->Commands())
            if (c[0] == op && ((c[3] << 8) | c[4]) == type) len = uint32_t(c[7]) << 24 | c[8] << 16 | c[9] << 8 | c[10];
        return len;
    }
    static std::vector<uint8_t> Head(std::vector<uint8_t> rest) {
        rest.insert(rest.begin(), {uint8_t(kControlId >> 8), uint8_t(kControlId)});
        return rest;
    }

    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
    std::shared_ptr<sim::VirtualScanner> scanner;
    HDevice h = 0;
};

}  // namespace servicee2e
