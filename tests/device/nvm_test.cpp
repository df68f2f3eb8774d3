// NVM exports against virtual scanners of both record versions.
#include <cstring>
#include <vector>

#include "devmgr_fixture.h"
#include "device/scanner.h"
#include "platform/clock.h"
#include "sim/big_endian.h"
#include "sim/fault.h"

namespace devmgrtest {
namespace {

platform::LocalTime FixedDate() { return platform::LocalTime{2026, 3, 15, 9, 30, 0, 0, 0}; }

class NvmTest : public DevMgrTest, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        platform::SetLocalTimeForTest(nullptr);
        DevMgrTest::TearDown();
    }
    // A scanner whose NVM holds a distinct byte everywhere after the head.
    std::shared_ptr<sim::VirtualScanner> AddNvm(uint8_t version, uint32_t inquiry = sim::kInquiryNvm) {
        sim::ScannerConfig c;
        c.serial = "NVM1";
        c.inquiry = inquiry;
        c.nvmVersion = version;
        auto s = sim::ScannerSet::Instance().Add(c);
        s->EditNvm([](sim::NvmMemory& m) {
            for (size_t i = m.record[2] == 2 ? 5 : 4; i < m.record.size(); ++i) m.record[i] = uint8_t(i * 7 + 3);
        });
        return s;
    }
    static size_t V(size_t offset100, uint8_t version) { return version == 2 && offset100 >= 4 ? offset100 + 1 : offset100; }
    static std::vector<std::vector<uint8_t>> Sent(const sim::VirtualScanner& s, uint16_t type) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& e : s.Capture())
            if (e.kind == sim::CaptureEntry::Kind::DataOut && e.opcode == 0xAA && e.dataType == type) out.push_back(e.bytes);
        return out;
    }
};

// Whole record: numbers in host order, the three life values as the device keeps them,
// and a write of the record read leaves the device's NVM unchanged byte for byte.
TEST_P(NvmTest, WholeRecordRoundTrip) {
    const uint8_t version = uint8_t(GetParam());
    auto s = AddNvm(version);
    const std::vector<uint8_t> before = s->Nvm();
    HDevice h = StartAndOpen();
    void* rec = nullptr;
    ASSERT_EQ(RZReadNVMData(0, &h, &rec, 0), 0);
    const uint8_t* r = static_cast<const uint8_t*>(rec);
    EXPECT_EQ(r[2], version * 100);
    struct Num { size_t at100; int width; };
    const Num nums[] = {{4, 4}, {8, 4}, {16, 4}, {20, 2}, {30, 2}, {32, 2}, {46, 2}, {74, 2}, {77, 4}, {85, 4}, {126, 2}, {128, 4}};
    for (const Num& n : nums) {
        const size_t at = V(n.at100, version);
        uint32_t host = 0, dev = n.width == 2 ? sim::Be16(&before[at]) : sim::Be32(&before[at]);
        std::memcpy(&host, r + at, n.width);
        EXPECT_EQ(host, dev) << "offset " << at;
    }
    EXPECT_EQ(std::memcmp(r + V(50, version), &before[V(50, version)], 24), 0);   // SN as it stands
    if (version == 2) {
        const NVMData200* d = static_cast<const NVMData200*>(rec);
        EXPECT_EQ(+d->Size, 153);
        EXPECT_EQ(+d->ReverseRollerCount, sim::Be32(&before[133]));
        EXPECT_EQ(std::memcmp(&d->PadLife, &before[141], 12), 0);   // lives stay big-endian
    } else {
        EXPECT_EQ(+static_cast<const NVMData*>(rec)->Size, 132);
    }
    s->ClearCapture();
    ASSERT_EQ(RZWriteNVMData(0, &h, 0, 0, rec, 1), 0);
    EXPECT_EQ(s->Nvm(), before);
    const auto blocks = Sent(*s, 0x85);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size(), version == 2 ? 263u : 134u);
    RZMemFree(0, rec);

    // The contents outlast the device's opening.
    NVMData200 edited;
    std::memcpy(&edited, s->Nvm().data(), 5);
    void* again = nullptr;
    ASSERT_EQ(RZReadNVMData(0, &h, &again, 0), 0);
    static_cast<uint8_t*>(again)[V(33, version)] = 0x55;   // BornMonth's low byte
    ASSERT_EQ(RZWriteNVMData(0, &h, 0, 0, again, 0), 0);
    ASSERT_EQ(RZTerminateDevice(0, &h), 0);
    ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
    void* third = nullptr;
    ASSERT_EQ(RZReadNVMData(0, &h, &third, 0), 0);
    EXPECT_EQ(static_cast<uint8_t*>(third)[V(33, version)], 0x55);
    RZMemFree(0, again);
    RZMemFree(0, third);
}

TEST_P(NvmTest, TestLeavesTheNvmAsItFoundIt) {
    auto s = AddNvm(uint8_t(GetParam()));
    const std::vector<uint8_t> before = s->Nvm();
    HDevice h = StartAndOpen();
    EXPECT_EQ(RZTestNVM(0, &h), 0);
    EXPECT_EQ(s->Nvm(), before);
    // A device that takes writes without keeping them fails the test; nothing changes.
    s->EditNvm([](sim::NvmMemory& m) { m.ignoreWrites = true; });
    s->ClearCapture();
    EXPECT_EQ(RZTestNVM(0, &h), -2999);
    EXPECT_EQ(s->Nvm(), before);
    EXPECT_EQ(Sent(*s, 0x85).size(), 2u);   // the test write, then the saved record
    // A failing test write still restores the record.
    s->EditNvm([](sim::NvmMemory& m) { m.ignoreWrites = false; });
    std::string why;
    ASSERT_TRUE(s->InjectFault("check op=send type=0x85 key=4 asc=0x44 ascq=0x03", &why)) << why;
    s->ClearCapture();
    EXPECT_EQ(RZTestNVM(0, &h), -2024);
    EXPECT_EQ(Sent(*s, 0x85).size(), 2u);
    EXPECT_EQ(s->Nvm(), before);
}

TEST_P(NvmTest, InitializeWithAFixedClock) {
    const uint8_t version = uint8_t(GetParam());
    auto s = AddNvm(version);
    const std::vector<uint8_t> before = s->Nvm();
    platform::SetLocalTimeForTest(&FixedDate);
    HDevice h = StartAndOpen();
    InitNVMParam p;
    std::memset(&p, 0, sizeof p);
    p.version = 200;
    std::memcpy(p.SN, "SERIAL-0123456789ABCDEF", 23);
    p.CCDType = 7;
    p.FunctionIndex = 9;
    ASSERT_EQ(RZInitializeNVM(0, &h, &p), 0);
    const std::vector<uint8_t> after = s->Nvm();
    for (size_t at100 = 20; at100 < 32; ++at100) EXPECT_EQ(after[V(at100, version)], before[V(at100, version)]);
    EXPECT_EQ(sim::Be16(&after[V(32, version)]), 3);
    EXPECT_EQ(sim::Be16(&after[V(34, version)]), 15);
    EXPECT_EQ(sim::Be16(&after[V(36, version)]), 2026);
    EXPECT_EQ(sim::Be16(&after[V(38, version)]), 0);   // first scan cleared
    EXPECT_EQ(sim::Be16(&after[V(74, version)]), 15);
    EXPECT_EQ(sim::Be16(&after[V(126, version)]), 0);  // no inquiry 89 bit 6
    EXPECT_EQ(after[V(48, version)], 7);
    EXPECT_EQ(after[V(125, version)], 9);
    EXPECT_EQ(std::memcmp(&after[V(50, version)], p.SN, 24), 0);
    EXPECT_EQ(sim::Be32(&after[V(4, version)]), 0u);
    // Another record version: its fields count as 0.
    p.version = 100;
    ASSERT_EQ(RZInitializeNVM(0, &h, &p), 0);
    EXPECT_EQ(s->Nvm()[V(48, version)], 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, NvmTest, ::testing::Values(1, 2));

class NvmTagTest : public NvmTest {};

// Each tag: what READ asks for and what the application gets (numbers in host order).
TEST_F(NvmTagTest, TagReadsAndWrites) {
    auto s = AddNvm(2);
    HDevice h = StartAndOpen();
    struct Row { uint32_t tag; uint32_t readLength; uint32_t size; };
    const Row rows[] = {{1, 20, 16}, {2, 20, 16}, {3, 10, 12}, {4, 8, 4}, {5, 8, 4}, {6, 6, 2},
                        {7, 6, 2},   {8, 5, 1},   {9, 5, 1},   {10, 8, 4}, {11, 8, 4}, {12, 8, 4}};
    s->EditNvm([](sim::NvmMemory& m) {
        for (uint32_t t = 1; t <= 12; ++t) m.tags[t] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                                        0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5};
    });
    for (const Row& r : rows) {
        s->ClearCapture();
        uint8_t out[32];
        std::memset(out, 0xEE, sizeof out);
        void* p = out;
        ASSERT_EQ(RZReadNVMData(0, &h, &p, r.tag), 0) << r.tag;
        const auto cmds = s->Commands();
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(sim::Be16(&cmds[0][3]), 0xFF + r.tag);
        EXPECT_EQ(sim::Be32(&cmds[0][7]), r.readLength);
        EXPECT_EQ(out[r.size], 0xEE) << "tag " << r.tag << " wrote past its data";
        if (r.size == 4) {
            uint32_t v;
            std::memcpy(&v, out, 4);
            EXPECT_EQ(v, 0x11223344u);
        }
        if (r.tag == 3) {
            const uint8_t want[12] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0, 0, 0, 0, 0, 0};
            EXPECT_EQ(std::memcmp(out, want, 12), 0);
        }
        if (r.size == 2) {
            EXPECT_EQ(out[0], 0x22);
        }
    }
    void* fresh = nullptr;
    ASSERT_EQ(RZReadNVMData(0, &h, &fresh, 4), 0);
    RZMemFree(0, fresh);

    // Tag 3 written with Type 6: three big-endian 16-bit values after a 4-byte head.
    s->ClearCapture();
    const uint16_t three[3] = {0x0102, 0x0304, 0x0506};
    ASSERT_EQ(RZWriteNVMData(0, &h, 3, 6, const_cast<uint16_t*>(three), 1), 0);
    auto sent = Sent(*s, 0x102);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t> want = {sent[0][0], sent[0][1], 1, 6, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(sent[0], want);
    // A short Type never reads past the caller's byte; tag 4 of one byte sends one byte.
    uint8_t one = 0x7F;
    s->ClearCapture();
    ASSERT_EQ(RZWriteNVMData(0, &h, 4, 1, &one, 1), 0);
    sent = Sent(*s, 0x103);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 5u);
    EXPECT_EQ(RZWriteNVMData(0, &h, 4, 7, &one, 1), -2005);    // unknown Type
    EXPECT_EQ(RZWriteNVMData(0, &h, 4, 1, nullptr, 1), -2005);
    EXPECT_EQ(RZWriteNVMData(0, &h, 13, 1, &one, 1), -2005);
    void* none = nullptr;
    EXPECT_EQ(RZReadNVMData(0, &h, &none, 13), -2005);
    EXPECT_EQ(RZReadNVMData(0, &h, nullptr, 1), -2005);
}

TEST_F(NvmTagTest, RefusalsByVersionAbilityAndJob) {
    auto s = AddNvm(1);
    HDevice h = StartAndOpen();
    uint8_t buf[32];
    void* p = buf;
    EXPECT_EQ(RZReadNVMData(0, &h, &p, 11), -2005);   // version-1 NVM has no tags 11 and 12
    EXPECT_EQ(RZReadNVMData(0, &h, &p, 12), -2005);
    uint32_t v = 1;
    EXPECT_EQ(RZWriteNVMData(0, &h, 12, 3, &v, 1), -2005);
    // A version-200 record to a version-1 scanner.
    NVMData200 rec;
    std::memset(&rec, 0, sizeof rec);
    rec.Version = 200;
    EXPECT_EQ(RZWriteNVMData(0, &h, 0, 0, &rec, 1), -2005);
    rec.Version = 150;
    EXPECT_EQ(RZWriteNVMData(0, &h, 0, 0, &rec, 1), -2005);
    EXPECT_EQ(RZWriteNVMData(0, &h, 0, 0, nullptr, 1), -2005);
    EXPECT_EQ(RZInitializeNVM(0, &h, nullptr), -2005);
    Ctx(h)->blJobActive = 1;
    EXPECT_EQ(RZReadNVMData(0, &h, &p, 1), -2001);
    EXPECT_EQ(RZTestNVM(0, &h), -2001);
    Ctx(h)->blJobActive = 0;

    // Without the abilities (inquiry byte 89 bits 1-4) every kind of access is refused.
    s->SetInquiry(sim::kInquiryFull);
    ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
    EXPECT_EQ(RZReadNVMData(0, &h, &p, 0), -2005);
    EXPECT_EQ(RZReadNVMData(0, &h, &p, 1), -2005);
    EXPECT_EQ(RZWriteNVMData(0, &h, 1, 1, buf, 1), -2005);
    EXPECT_EQ(RZWriteNVMData(0, &h, 0, 0, buf, 1), -2005);
}

// A 153-byte version-200 record: the bytes the block carries past its end come from the
// kept copy, never from beyond the caller's record (ASan checks the heap block).
TEST_F(NvmTagTest, Version2WriteStaysInsideTheApplicationsRecord) {
    auto s = AddNvm(2);
    HDevice h = StartAndOpen();
    void* rec = nullptr;
    ASSERT_EQ(RZReadNVMData(0, &h, &rec, 0), 0);
    std::vector<uint8_t> exact(static_cast<uint8_t*>(rec), static_cast<uint8_t*>(rec) + 153);
    RZMemFree(0, rec);
    uint8_t* heap = new uint8_t[153];
    std::memcpy(heap, exact.data(), 153);
    s->ClearCapture();
    ASSERT_EQ(RZWriteNVMData(0, &h, 0, 0, heap, 1), 0);
    delete[] heap;
    const auto blocks = Sent(*s, 0x85);
    ASSERT_EQ(blocks.size(), 1u);
    const uint8_t* kept = Ctx(h)->pScanner->GetNvmData2();
    EXPECT_EQ(std::memcmp(&blocks[0][7 + 148], kept + 153, 96), 0);
    for (size_t i = 251; i < 263; ++i) EXPECT_EQ(blocks[0][i], 0);
    EXPECT_EQ(sim::Be16(&blocks[0][5]), 20);
}

// Sizes the device announces are kept inside the record buffer.
TEST_F(NvmTagTest, HostileAnnouncedSizes) {
    auto s = AddNvm(2);
    HDevice h = StartAndOpen();
    for (uint16_t size : {600, 3, 0xFFFF}) {
        s->EditNvm([size](sim::NvmMemory& m) { m.announcedSize = size; });
        void* rec = nullptr;
        const int32_t r = RZReadNVMData(0, &h, &rec, 0);
        EXPECT_TRUE(r == 0 || r == -2005) << size;
        if (rec) RZMemFree(0, rec);
    }
}

}  // namespace
}  // namespace devmgrtest

#include <regex>

#include "core/driver_config.h"

namespace devmgrtest {
namespace {

// The per-field trace of a whole read and of a checked write, in record order, with the
// unnamed byte under the name each trace gives it.
TEST_F(NvmTagTest, FieldTraceLines) {
    ResetDriverLogForTest();
    reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() +
                       "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    auto s = AddNvm(2);
    // A serial that fills its field: the trace shows its 24 bytes and no more.
    s->EditNvm([](sim::NvmMemory& m) { std::memcpy(&m.record[51], "NVM1-FILLS-ALL-24-BYTES!", 24); });
    HDevice h = StartAndOpen();
    void* rec = nullptr;
    ASSERT_EQ(RZReadNVMData(0, &h, &rec, 0), 0);
    ASSERT_EQ(RZWriteNVMData(0, &h, 0, 0, rec, 1), 0);
    RZMemFree(0, rec);
    RZTerminateDriver();
    std::vector<std::string> lines;
    const std::regex prefix("^[0-9a-f]+-[0-9a-f]+:[0-9]+\\.[0-9]{3} : ");
    for (const std::string& l : rztest::SplitCrLf(rztest::ReadFile(dir.file("RZDrv.txt"))))
        lines.push_back(std::regex_replace(l, prefix, ""));
    ResetDriverLogForTest();
    auto find = [&](size_t from, const std::string& text) {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].compare(0, text.size(), text) == 0) return i;
        return lines.size();
    };
    size_t at = find(0, "FW NVM version = 2 , size = 153");
    ASSERT_LT(at, lines.size());
    const std::vector<std::string> read = {"NVMData.CtrlID = ", "NVMData.Version = 200", "NVMData.Size = 153",
                                           "NVMData.PadScanCount = ", "NVMData.SN = NVM1-FILLS-ALL-24-BYTES!", "NVMData.byte123 = ",
                                           "NVMData.PowerOnTime = ", "NVMData.PickupRollerLife = "};
    for (const std::string& w : read) {
        at = find(at, w);
        EXPECT_LT(at, lines.size()) << w;
    }
    EXPECT_EQ(lines[find(0, "NVMData.SN = ")], "NVMData.SN = NVM1-FILLS-ALL-24-BYTES!");
    at = find(at, "=> CheckSendUserNVMData");
    for (const char* w : {"NVMData.Version = 200", "NVMData.byte124 = ", "NVMData.PickupRollerLife = ",
                                 "<= CheckSendUserNVMData ret=1"}) {
        at = find(at, w);
        EXPECT_LT(at, lines.size()) << w;
    }
}

}  // namespace
}  // namespace devmgrtest
