// A CUsbIO bound to one scripted scanner, with lock files in a private folder and the
// device-test wait shortened.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "device/device_lock.h"
#include "device/usb_io.h"
#include "device/usb_string_descriptors.h"
#include "fake_usb.h"
#include "support/temp_env.h"

constexpr uint16_t kCid = 0x1234;

using TempDir = rztest::TempDir;

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::usb::SetBackendsForTest({&backend});
        // The fake scanners are no known model: a driver started earlier in this process
        // leaves its model filter set.
        SetKnownModelFilter(nullptr);
        SetDeviceLockFolderForTest(lockDir.path());
        SetDeviceLockWaitMs(10000);
        SetDeviceTestTimingForTest(1, 20);
        SetButtonPollDelayForTest(2);
        scanner = backend.Add(fake::UsbPath("SN0001"));
    }
    void TearDown() override {
        io.reset();
        platform::usb::SetBackendsForTest({});
        SetDeviceLockFolderForTest("");
        SetDeviceLockWaitMs(10000);
        SetKnownModelFilter(nullptr);
    }

    // Enumerates and opens the first scanner; the log starts empty.
    void Open() {
        DeviceRecord* list = nullptr;
        uint32_t count = 0;
        ASSERT_TRUE(CUsbIO::GetDeviceList(&list, &count));
        ASSERT_GE(count, 1u);
        record = list[0];
        delete[] list;
        io.reset(static_cast<CUsbIO*>(CreateUsbIo(record, kCid)));
        ASSERT_NE(io, nullptr);
        scanner->ClearLog();
    }

    size_t CountOps(fake::Op::Kind kind) {
        size_t n = 0;
        for (const fake::Op& op : scanner->Log()) n += op.kind == kind;
        return n;
    }

    TempDir lockDir;
    fake::Backend backend;
    std::shared_ptr<fake::Scanner> scanner;
    DeviceRecord record{};
    std::unique_ptr<CUsbIO> io;
};
