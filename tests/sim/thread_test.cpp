// A test thread injects faults, pushes buttons and loads paper while a host thread
// transfers; a hang is released by clearing faults or by the device going away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sim_fixture.h"

using namespace simtest;
using platform::usb::Result;

TEST_F(SimTest, TransfersAndTestControlRunConcurrently) {
    sim::ScannerConfig cfg;
    // A large stack, with five more sheets loaded every fiftieth round, keeps paper in the feeder
    // while the host thread scans.
    cfg.sheets = 1000;
    Make(cfg);
    ASSERT_TRUE(SetWindow(WindowSpec{}).Good());
    std::atomic<bool> stop{false};
    std::atomic<int> transactions{0};
    // The host thread opens its own Host on the scanner's path. It repeats reserve, three
    // 2000-byte reads, operation 0xE7 and an interrupt read. Results are never checked, because
    // the injected faults make many of them fail; only finished rounds are counted.
    std::thread host([&] {
        Host h(scanner_->Path());
        while (!stop) {
            h.Run(ReserveCmd(0), 0);
            for (int i = 0; i < 3; ++i) h.Run(ReadCmd(0, 2000), 2000);
            h.Run(Cmd(0xE7), 0);
            uint8_t b[8];
            size_t got;
            // The interrupt read is polled only when it starts as pending, and what it brings is
            // ignored.
            if (h.Dev().StartInterruptRead(8) == Result::Pending) h.Dev().PollInterruptRead(b, 8, &got);
            ++transactions;
        }
    });
    // The seven fault specs are cycled by i % 7, and each one must parse on every round.
    const char* faults[] = {"multifeed", "check op=reserve key=2", "wrong-id-status op=release", "short op=read",
                            "eof", "jam", "stall op=read"};
    for (int i = 0; i < 200; ++i) {
        std::string err;
        ASSERT_TRUE(scanner_->InjectFault(faults[i % 7], &err));
        scanner_->PushButton({uint8_t(i), 0, 0, 0, 0, 0, 0, 0});
        if (i % 50 == 0) scanner_->LoadPaper(5);
        (void)scanner_->Capture().size();
        if (i % 20 == 0) scanner_->ClearCapture();
        // The short pause lets the host thread's transfers interleave with the control calls.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    host.join();
    // At least one full round must finish despite the faults.
    EXPECT_GT(transactions.load(), 0);
}

TEST_F(SimTest, HangEndsWhenFaultsAreClearedOrTheDeviceGoes) {
    Make(sim::ScannerConfig{}, 0);  // no host time-out
    for (int round = 0; round < 2; ++round) {
        std::string err;
        // Reads of type 0xA0 hang under this fault, and with no host time-out only the test thread
        // can end them.
        ASSERT_TRUE(scanner_->InjectFault("timeout op=read type=0xA0", &err));
        Transaction t;
        // The host thread writes t, and the test thread reads it only after the join.
        std::thread host([&] { t = H().Run(ReadCmd(0xA0, 5), 5); });
        // The pause gives the read time to reach its hang before it is released.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (round == 0)
            scanner_->ClearFaults();
        else
            scanner_->Unplug();
        host.join();
        // Clearing the faults ends the read as Timeout, and unplugging ends it as Gone.
        EXPECT_EQ(t.data, round == 0 ? Result::Timeout : Result::Gone);
    }
}
