// Every fault kind of the virtual scanner at every device operation outside a job: each
// call ends in time with a failure status where the fault reaches it (never a positive
// one), and the same call succeeds once the fault is cleared.
#include <chrono>
#include <functional>

#include "devmgr_fixture.h"
#include "sim/fault.h"

namespace devmgrtest {
namespace {

using Clock = std::chrono::steady_clock;

struct Operation {
    const char* name;
    const char* filter;    // which commands the fault hits
    bool opened;           // runs on an opened device
    bool typedRead;        // reads a block that carries the control ID
    std::function<int32_t(HDevice*)> call;
};

struct Kind {
    const char* text;
    int32_t code;          // status when the fault reaches the call
};

// A call that hands back a pool record, which is returned at once.
template <class Record, class Call>
int32_t WithRecord(Call call) {
    Record* r = nullptr;
    const int32_t code = call(&r);
    RZMemFree(0, r);
    return code;
}

class DeviceFaultTableTest : public DevMgrTest {};

TEST_F(DeviceFaultTableTest, EveryFaultKindAtEveryDeviceOperation) {
    SetDeviceTestTimingForTest(1, 20);
    auto scanner = Add("SNF", sim::kInquiryNvm | sim::kInquiryImprinter);
    const Operation ops[] = {
        {"open", "op=any type=-1", false, true, [](HDevice* h) { return RZInitializeDevice(0, nullptr, h); }},
        {"inquiry at open", "op=inquiry type=-1", false, false,
         [](HDevice* h) { return RZInitializeDevice(0, nullptr, h); }},
        {"nvm at open", "op=read type=0x69", false, true, [](HDevice* h) { return RZInitializeDevice(0, nullptr, h); }},
        {"ability", "op=any type=-1", true, false,
         [](HDevice* h) {
             return WithRecord<DeviceAbility>([&](DeviceAbility** r) { return RZGetDeviceAbility(0, h, r); });
         }},
        {"status", "op=sense type=-1", true, false, [](HDevice* h) { return RZDeviceStatus(0, h); }},
        {"buttons", "op=any type=-1", true, false,
         [](HDevice* h) {
             return WithRecord<ButtonStatus>([&](ButtonStatus** r) { return RZReadPushButton(0, h, r); });
         }},
        {"sensors", "op=media type=-1", true, false,
         [](HDevice* h) {
             uint32_t sensor = 0;
             uint8_t out = 0;
             return RZSensorStatus(0, h, &sensor, &out, 0);
         }},
        {"release paper", "op=send type=0x99", true, false, [](HDevice* h) { return RZReleasePaper(0, h, 0, 1, 0); }},
        {"reset", "op=any type=-1", true, true, [](HDevice* h) { return RZResetDevice(0, h); }},
        {"terminate", "op=any type=-1", true, false, [](HDevice* h) { return RZTerminateDevice(0, h); }},
    };
    const Kind kinds[] = {
        {"stall", -2023},          {"stall phase=status", -2023},
        {"timeout", -2023},        {"short", -2023},
        {"wrong-id-block", -2023}, {"wrong-id-status", -2023},
        {"check key=4 asc=0x44 ascq=0x01", -3003},
        {"gone", -2023},           {"busy", -2001},
        {"multifeed", -3101},      {"jam", -2013},
    };
    for (const Operation& op : ops) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(op.name) + ": " + kind.text);
            ASSERT_EQ(RZInitializeDriver(1), 0);
            HDevice h = 1;
            Ctx(h)->pIo->SetIOTimeout(1);
            if (op.opened) {
                ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
            }
            std::string error;
            ASSERT_TRUE(scanner->InjectFault(std::string(kind.text) + " " + op.filter + " times=forever", &error))
                << error;
            scanner->ClearCapture();
            const auto t0 = Clock::now();
            const int32_t first = op.call(&h);
            EXPECT_LT(Clock::now() - t0, std::chrono::seconds(8));
            const std::string k = kind.text;
            const bool traffic = !scanner->Commands().empty();
            // Only blocks that carry the control ID can carry a wrong one; a check condition
            // on the sense request itself is answered by the sense data it sent ("no sense").
            const bool senseAnswer = std::string(op.name) == "status" && kind.code != -2023;
            const bool reached = traffic && !(k == "wrong-id-block" && !op.typedRead) && !senseAnswer;
            const std::string name = op.name;
            if (name == "terminate")
                // Closing sends only the imprinter's "nothing to print"; its failure is not the close's.
                EXPECT_EQ(first, 0);
            else if (name == "reset" && k == "gone")
                // The close before the reopen already finds the scanner gone: no device to open.
                EXPECT_EQ(first, -2019);
            else if (reached)
                EXPECT_EQ(first, kind.code);
            else
                EXPECT_EQ(first, 0);
            scanner->ClearFaults();
            if (!scanner->Present()) scanner->Replug();
            EXPECT_EQ(op.call(&h), 0);
            RZTerminateDriver();
        }
    }
}

}  // namespace
}  // namespace devmgrtest
