// The transport against the virtual scanner, reached through the built-in USB backend as a
// real scanner would be.
#include <chrono>

#include "platform/usb.h"
#include "sim/scanner_set.h"
#include "transport_fixture.h"

namespace {
using Clock = std::chrono::steady_clock;

// Stores the low 16 bits of v with the most significant byte first, the same byte order the
// descriptor tests read back with BE16.
void PutBe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
// Big-endian 32-bit store: 0x10 becomes the four bytes 00 00 00 10.
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// An 8-bit gray window of the whole width, `lines` lines at 300 dpi.
std::vector<uint8_t> GrayWindow(uint16_t cid, uint32_t lines) {
    // The offsets match the layout the descriptor tests check: control ID at 0, 2 at byte 2,
    // length 96 at 3, 300 at 5, width 2400 at 15, lines at 19, X and Y resolution at 23 and 25,
    // pixels at 27, lines again at 31, bytes per line at 35, image type 0x10 (the type given for
    // mode 2 at 8 bits) at 39 and 1 at 43. Every other byte stays zero. One byte per pixel makes
    // 2400 bytes a line, so 100 lines are a 240000-byte page.
    std::vector<uint8_t> w(96, 0);
    PutBe16(&w[0], cid);
    w[2] = 2;
    PutBe16(&w[3], 96);
    PutBe16(&w[5], 300);
    PutBe32(&w[15], 2400);
    PutBe32(&w[19], lines);
    PutBe16(&w[23], 300);
    PutBe16(&w[25], 300);
    PutBe32(&w[27], 2400);
    PutBe32(&w[31], lines);
    PutBe32(&w[35], 2400);
    PutBe32(&w[39], 0x10);
    PutBe16(&w[43], 1);
    return w;
}

// Runs CUsbIO against sim::ScannerSet scanners. SetUp drops the test backends and empties the set,
// so enumeration sees only the scanners a test adds. TearDown destroys io before clearing the set,
// so the transport closes while its scanner still exists.
class VirtualScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::usb::SetBackendsForTest({});
        SetDeviceLockFolderForTest(lockDir.path());
        SetDeviceTestTimingForTest(1, 20);
        sim::ScannerSet::Instance().Clear();
    }
    void TearDown() override {
        io.reset();
        sim::ScannerSet::Instance().Clear();
        SetDeviceLockFolderForTest("");
    }
    // On a refused config this records a failure carrying the set's error text, but it still
    // returns, handing back what Add gave.
    std::shared_ptr<sim::VirtualScanner> AddScanner(sim::ScannerConfig cfg = sim::ScannerConfig()) {
        std::string error;
        auto s = sim::ScannerSet::Instance().Add(cfg, &error);
        EXPECT_NE(s, nullptr) << error;
        return s;
    }
    // Keeps the enumerated record whose device path equals this scanner's, so other virtual
    // scanners in the set are passed over.
    void Open(const std::shared_ptr<sim::VirtualScanner>& s) {
        DeviceRecord* list = nullptr;
        uint32_t count = 0;
        CUsbIO::GetDeviceList(&list, &count);
        for (uint32_t i = 0; i < count; ++i)
            if (s->Path() == list[i].szDevicePath) record = list[i];
        delete[] list;
        io.reset(static_cast<CUsbIO*>(CreateUsbIo(record, kCid)));
        ASSERT_NE(io, nullptr);
        // Drops what opening sent, so Commands() starts with the test's own calls.
        s->ClearCapture();
    }

    TempDir lockDir;
    DeviceRecord record{};
    std::unique_ptr<CUsbIO> io;
};

TEST_F(VirtualScannerTest, TwoDeclaredScannersGiveTwoVirtualRecords) {
    // The variable is saved and then restored before the ASSERT below, so a failed load cannot
    // leave "2" set for later tests.
    const char* old = getenv("RZDRV_VIRTUAL_SCANNERS");
    std::string saved = old ? old : "";
    setenv("RZDRV_VIRTUAL_SCANNERS", "2", 1);
    std::string error;
    bool loaded = sim::ScannerSet::Instance().LoadFromEnvironment(&error);
    if (old) setenv("RZDRV_VIRTUAL_SCANNERS", saved.c_str(), 1); else unsetenv("RZDRV_VIRTUAL_SCANNERS");
    ASSERT_TRUE(loaded) << error;

    DeviceRecord* list = nullptr;
    uint32_t count = 0;
    CUsbIO::GetDeviceList(&list, &count);
    // Owning the array means delete[] still runs when an ASSERT below returns early.
    std::unique_ptr<DeviceRecord[]> owned(list);
    ASSERT_EQ(count, 2u);
    for (uint32_t i = 0; i < count; ++i) {
        const DeviceRecord& r = list[i];
        EXPECT_EQ(r.dwInterfaceType, kInterfaceVirtual);
        std::string serial = r.szSerial;
        ASSERT_GE(serial.size(), 3u);
        EXPECT_EQ(serial.substr(serial.size() - 3), "_vs");
        EXPECT_STREQ(r.szVendor, sim::kVendorText);
        EXPECT_STREQ(r.szModel, sim::kProductText);
        EXPECT_EQ(RecordVendorId(r), sim::kVendorId);
        EXPECT_EQ(RecordProductId(r), sim::kProductId);
    }
    // Two declared scanners must give two records with distinct serials, not one record twice.
    EXPECT_STRNE(list[0].szSerial, list[1].szSerial);
}

TEST_F(VirtualScannerTest, ScannerCapturesEachCommandsBytes) {
    auto s = AddScanner();
    Open(s);
    uint8_t inquiry[512];
    ASSERT_TRUE(io->StandardInquiry(inquiry, sizeof inquiry));
    EXPECT_EQ(inquiry[2], 2);
    std::vector<uint8_t> window = GrayWindow(kCid, 100);
    ASSERT_TRUE(io->SetWindow(window.data(), uint32_t(window.size())));
    EXPECT_EQ(s->Window().lineNum, 100u);
    ASSERT_TRUE(io->ReserveUnit(0));
    uint8_t mode[7];
    ASSERT_TRUE(io->Read(mode, sizeof mode, 0xB2));
    ASSERT_TRUE(io->ReleaseUnit(0));
    ASSERT_TRUE(io->CommandFF());

    // Each expected row is a 12-byte head: opcode, kCid 0x1234 as 0x12 0x34, then a length in byte
    // 10. The inquiry is sent twice, first for 5 bytes, then for the length the scanner gave in
    // bytes 3-4. The row keeps only that length's low byte, with byte 9 zero, so it matches while
    // the length is below 256.
    const uint16_t inquiryLen = uint16_t(inquiry[3] << 8 | inquiry[4]);
    const std::vector<std::array<uint8_t, 12>> expected = {
        {0xE2, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 5, 0},
        {0xE2, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, uint8_t(inquiryLen), 0},
        {0xE4, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 96, 0},
        {0xE6, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xA8, 0x12, 0x34, 0, 0xB2, 0, 0, 0, 0, 0, 7, 0},
        {0xE7, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xFF, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // The rows follow call order, and Read puts its type 0xB2 in byte 4 and its length 7 in byte
    // 10.
    EXPECT_EQ(s->Commands(), expected);
}

TEST_F(VirtualScannerTest, PageEndReadReturnsItsValidCount) {
    auto s = AddScanner();
    Open(s);
    std::vector<uint8_t> window = GrayWindow(kCid, 100);
    ASSERT_TRUE(io->SetWindow(window.data(), uint32_t(window.size())));
    ASSERT_TRUE(io->ReserveUnit(0));
    // 2400 bytes a line times 100 lines gives 240000. The 200000-byte buffer fills on the first
    // read. The second read returns the other 40000 and fails with -2022. Because got is added on
    // that failing call too, total reaches exactly the page.
    const uint32_t page = 2400u * 100u;
    std::vector<uint8_t> buf(200000);
    uint32_t total = 0, got = 0;
    bool ok = true;
    while (ok) {
        ok = io->ReadImage(nullptr, buf.data(), nullptr, uint32_t(buf.size()), 0, &got);
        total += got;
        // Stops the loop if reads ever ran past the page.
        ASSERT_LE(total, page);
    }
    EXPECT_EQ(io->GetLastError(), -2022);
    EXPECT_EQ(total, page);
    EXPECT_EQ(got, page - 200000u);
    EXPECT_EQ(io->ImageFacts().dwImageWidth, 2400u);
    EXPECT_EQ(io->ImageFacts().dwImageHeight, 100u);
    ASSERT_TRUE(io->ReleaseUnit(0));
}

TEST_F(VirtualScannerTest, InjectedFaultsGiveAClearStatusAndKeepTheExchangeInStep) {
    auto s = AddScanner();
    Open(s);
    // A one-unit I/O timeout keeps the stall and timeout cases short, and each must end within 5
    // seconds.
    io->SetIOTimeout(1);
    const struct {
        const char* fault;
        int32_t code;
    } cases[] = {
        {"stall op=read type=0xB2 phase=data", -2023},
        {"stall op=read type=0xB2 phase=status", -2023},
        {"timeout op=read type=0xB2 phase=data", -2023},
        {"short op=read type=0xB2 bytes=3", -2023},
        {"wrong-id-block op=read type=0xB2", -2023},
        {"wrong-id-status op=read type=0xB2", -2023},
        {"check op=read type=0xB2 key=2 asc=0x80 ascq=0x03", -2015},
        {"check op=read type=0xB2 key=4 asc=0x44 ascq=0x01", -3003},
        {"busy op=read type=0xB2", -2001},
        {"multifeed op=read type=0xB2", -3101},
        {"jam op=read type=0xB2", -2013},
    };
    // The second read runs before ClearFaults, so each fault hits only the first read. The failed
    // read must report its case's code, and the next read must be answered in step, not with
    // leftovers of the failed exchange.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string error;
        ASSERT_TRUE(s->InjectFault(c.fault, &error)) << error;
        uint8_t mode[7];
        auto t0 = Clock::now();
        EXPECT_FALSE(io->Read(mode, sizeof mode, 0xB2));
        EXPECT_EQ(io->GetLastError(), c.code);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
        // The next command is answered in step.
        EXPECT_TRUE(io->Read(mode, sizeof mode, 0xB2)) << io->GetLastError();
        s->ClearFaults();
    }
}

// A scanner that fails every transfer, the sense request included: each command ends with
// one status drain and at most one sense request, never a request inside a request.
TEST_F(VirtualScannerTest, ScannerFailingEveryTransferEndsEachCommandBounded) {
    auto s = AddScanner();
    Open(s);
    // Every fault repeats on each command, the sense request included, so the transport's recovery
    // itself keeps failing.
    io->SetIOTimeout(1);
    const char* faults[] = {"stall times=forever", "stall phase=status times=forever", "short times=forever",
                            "wrong-id-status times=forever", "check key=4 asc=0x44 ascq=0 times=forever"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        std::string error;
        ASSERT_TRUE(s->InjectFault(fault, &error)) << error;
        s->ClearCapture();
        uint8_t inquiry[512];
        EXPECT_FALSE(io->StandardInquiry(inquiry, sizeof inquiry));
        EXPECT_LT(io->GetLastError(), 0);
        uint8_t sense[kSenseLength];
        EXPECT_FALSE(io->Read(sense, 7, 0xB2));
        EXPECT_LT(io->GetLastError(), 0);
        // A check condition on the sense request itself leaves its data as the answer.
        if (io->RequestSense(1)) EXPECT_EQ(std::string(fault).substr(0, 5), "check");
        else EXPECT_LT(io->GetLastError(), 0);
        size_t senses = 0, others = 0;
        // A command head starting with 0xE3 counts as a sense request. The failed inquiry stops
        // after its 5-byte head, so two other commands are sent, and senses may reach at most 3:
        // one per failed command plus the explicit RequestSense.
        for (const auto& c : s->Commands()) (c[0] == 0xE3 ? senses : others) += 1;
        EXPECT_EQ(others, 2u);                 // the inquiry head and the READ
        EXPECT_LE(senses, others + 1);         // one sense request each at most
        s->ClearFaults();
        // Once faults are cleared, a full inquiry must work again on the same io.
        EXPECT_TRUE(io->StandardInquiry(inquiry, sizeof inquiry)) << io->GetLastError();
    }
}

TEST_F(VirtualScannerTest, BusyCheckAgainstAScannerHeldElsewhere) {
    sim::ScannerConfig cfg;
    // With this device release the BusyCheck below succeeds. The injected busy then makes
    // ReserveUnit fail with -2001, and after ClearFaults a plain command passes again.
    cfg.bcdDevice = 0x00C8;
    auto s = AddScanner(cfg);
    Open(s);
    ASSERT_TRUE(io->BusyCheck());
    std::string error;
    ASSERT_TRUE(s->InjectFault("busy", &error)) << error;
    EXPECT_FALSE(io->ReserveUnit(0));
    EXPECT_EQ(io->GetLastError(), -2001);
    s->ClearFaults();
    EXPECT_TRUE(io->CommandFF());
}

TEST_F(VirtualScannerTest, DeviceGoneAndBack) {
    auto s = AddScanner();
    Open(s);
    std::string error;
    // The scanner vanishes during the read's data phase. The read, CheckDevice and IoLockStart
    // must then fail, IoLockStart with -2019, all within 2 seconds, so none of them waits on the
    // absent device.
    ASSERT_TRUE(s->InjectFault("gone op=read phase=data", &error)) << error;
    uint8_t mode[7];
    auto t0 = Clock::now();
    EXPECT_FALSE(io->Read(mode, sizeof mode, 0xB2));
    EXPECT_EQ(io->GetLastError(), -2023);
    EXPECT_FALSE(io->CheckDevice());
    EXPECT_FALSE(io->IoLockStart());
    EXPECT_EQ(io->GetLastError(), -2019);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));

    // After Replug the same io locks and reads again without being reopened. IoLockEnd pairs with
    // that successful IoLockStart.
    s->Replug();
    ASSERT_TRUE(io->IoLockStart());
    EXPECT_TRUE(io->Read(mode, sizeof mode, 0xB2));
    io->IoLockEnd();
}

TEST_F(VirtualScannerTest, ButtonStatePendsUntilPushed) {
    auto s = AddScanner();
    Open(s);
    uint8_t state[8];
    ASSERT_TRUE(io->GetButtonStatus(state));
    // With nothing pushed, the status is eight zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(state, state + 8), std::vector<uint8_t>(8, 0));
    // The pushed state is what the next GetButtonStatus returns, checked at bytes 0 and 7.
    s->PushButton({1, 0, 0, 0, 0, 0, 0, 2});
    ASSERT_TRUE(io->GetButtonStatus(state));
    EXPECT_EQ(state[0], 1);
    EXPECT_EQ(state[7], 2);
}
}  // namespace
