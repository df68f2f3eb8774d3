// Declaring virtual scanners: RZDRV_VIRTUAL_SCANNERS as a count or a description file,
// and how the set is listed through the platform USB layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/usb.h"
#include "sim/scanner_set.h"
#include "sim/sim_ids.h"
#include "sim_host.h"

using platform::usb::Result;

namespace {
// Fixture for tests that set RZDRV_VIRTUAL_SCANNERS and load the process-wide scanner set from it.
// TearDown empties that set after each test, so no scanner carries over into the next test's
// enumeration.
class EnvTest : public ::testing::Test {
protected:
    // Clears the variable, empties the singleton set and deletes the last description file.
    // Without Clear, scanners loaded here would still be listed by EnumerateImagingInterfaces in
    // later tests.
    void TearDown() override {
        unsetenv("RZDRV_VIRTUAL_SCANNERS");
        sim::ScannerSet::Instance().Clear();
        if (!file_.empty()) std::remove(file_.c_str());
    }
    // mkstemp creates a uniquely named empty file by replacing the XXXXXX in tmpl. Its descriptor
    // is closed and the text is written again through ofstream. file_ keeps only the latest path,
    // and that is the one TearDown removes.
    std::string WriteFile(const std::string& text) {
        char tmpl[] = "/tmp/rzsimcfgXXXXXX";
        const int fd = mkstemp(tmpl);
        close(fd);
        file_ = tmpl;
        std::ofstream(file_) << text;
        return file_;
    }
    // Overwrite flag 1 lets a later call in the same test replace an earlier value. The value may
    // be a count or a file path. A failed load puts its message in err.
    bool LoadEnv(const std::string& value, std::string* err) {
        setenv("RZDRV_VIRTUAL_SCANNERS", value.c_str(), 1);
        return sim::ScannerSet::Instance().LoadFromEnvironment(err);
    }
    std::string file_;
};
}  // namespace

// A count of 2 gives serials VS0001 and VS0001-2. Each instance text is the serial plus "_vs", and
// it sits in a path built from the vendor and product ids and the class GUID. Each interface also
// gets its own driver key under that GUID.
TEST_F(EnvTest, CountGivesThatManyVirtualInterfaces) {
    std::string err;
    ASSERT_TRUE(LoadEnv("2", &err)) << err;
    const auto list = platform::usb::EnumerateImagingInterfaces();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].instance, "VS0001_vs");
    EXPECT_EQ(list[1].instance, "VS0001-2_vs");
    EXPECT_EQ(list[0].path, "\\\\?\\usb#vid_2f1a&pid_0640#VS0001_vs#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    EXPECT_NE(list[0].driverKey, list[1].driverKey);
    // rfind with start position 0 matches only a prefix, so this checks that the key begins with
    // the GUID and a backslash.
    EXPECT_EQ(list[0].driverKey.rfind("{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\", 0), 0u);
    for (const auto& i : list) {
        // The instance text is the part between the second and third '#'.
        const size_t a = i.path.find('#'), b = i.path.find('#', a + 1), c = i.path.find('#', b + 1);
        // For the path expected above, b and c enclose "VS0001_vs".
        EXPECT_EQ(i.path.substr(b + 1, c - b - 1), i.instance);
        auto dev = platform::usb::OpenDevice(i.path);
        ASSERT_TRUE(dev);
        uint8_t d[18];
        ASSERT_EQ(dev->GetDeviceDescriptor(d), Result::Ok);
        // Bytes 8-9 and 10-11 of a USB device descriptor are idVendor and idProduct, stored
        // little-endian.
        EXPECT_EQ(d[8] | d[9] << 8, sim::kVendorId);
        EXPECT_EQ(d[10] | d[11] << 8, sim::kProductId);
    }
    // Paths compare without case, as the system's do.
    std::string upper = list[0].path;
    // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(platform::usb::OpenDevice(upper));
    // Lookup accepts either the full instance text or the bare serial.
    EXPECT_EQ(sim::ScannerSet::Instance().BySerial("VS0001-2_vs"), sim::ScannerSet::Instance().At(1));
    EXPECT_EQ(sim::ScannerSet::Instance().BySerial("VS0001"), sim::ScannerSet::Instance().At(0));
}

// With no variable, loading still succeeds and yields an empty set. An OpenDevice path shaped like
// a simulator path then returns nullptr. A count of 0 also loads as an empty set.
TEST_F(EnvTest, NoVariableNoScanners) {
    unsetenv("RZDRV_VIRTUAL_SCANNERS");
    std::string err;
    EXPECT_TRUE(sim::ScannerSet::Instance().LoadFromEnvironment(&err));
    EXPECT_TRUE(platform::usb::EnumerateImagingInterfaces().empty());
    EXPECT_EQ(platform::usb::OpenDevice("\\\\?\\usb#vid_2f1a&pid_0640#VS0001_vs#x"), nullptr);
    ASSERT_TRUE(LoadEnv("0", &err));
    EXPECT_TRUE(platform::usb::EnumerateImagingInterfaces().empty());
}

// The description file allows '#' comment lines, trailing comments after values and blank lines.
// count = 2 with serial LAB7 gives LAB7 and LAB7-2, and the other keys apply to both scanners, as
// the checks on all[1] show.
TEST_F(EnvTest, DescriptionFileKeys) {
    const std::string path = WriteFile(
        "# two scanners\n"
        "count = 2\n"
        "serial = LAB7   # the first one\n"
        "sheets = 1\n"
        "inquiry = imprinter,gamma16\n"
        "fault = check op=reserve key=5 asc=0x26\n"
        "link-speed = 12\n"
        "bcd = 0x00C8\n"
        "duplex-mode = 0\n"
        "\n");
    std::string err;
    ASSERT_TRUE(LoadEnv(path, &err)) << err;
    auto all = sim::ScannerSet::Instance().All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->Serial(), "LAB7");
    EXPECT_EQ(all[1]->Serial(), "LAB7-2");
    EXPECT_EQ(all[0]->PaperLeft(), 1u);
    // Checks the two inquiry bytes this inquiry line is expected to set.
    EXPECT_EQ(all[1]->Inquiry()[97] & 0x04, 0x04);
    EXPECT_EQ(all[1]->Inquiry()[120], 0x10);
    EXPECT_EQ(all[0]->LinkSpeedMbps(), 12u);
    // The fault line is queued on the second scanner as well as the first.
    EXPECT_EQ(all[1]->PendingFaults(), 1u);
    simtest::Host h(all[1]->Path());
    // The queued fault answers command 0xE6 with CHECK CONDITION. asc 0x26 shows up as the high
    // byte of Ascq, 0x2600.
    simtest::Transaction t = h.Run(simtest::Cmd(0xE6), 0);
    ASSERT_TRUE(t.CheckCondition());
    EXPECT_EQ(t.Ascq(), 0x2600);
    uint8_t d[18];
    ASSERT_EQ(h.Dev().GetDeviceDescriptor(d), Result::Ok);
    // Byte 12 is the low byte of bcdDevice, taken here from bcd = 0x00C8.
    EXPECT_EQ(d[12], 0xC8);
}

// Every bad file must fail to load, and its message must name the offending text, the file path
// and, where one is given, the line. The last case shows the duplex-mode 6 conflict is reported at
// the fault's line (:1:) even when duplex-mode comes later.
TEST_F(EnvTest, DescriptionErrorsNameTheKeyAndLine) {
    const struct { const char* text; const char* named; } cases[] = {
        {"count = 1\ncolour = red\n", ":2: unknown key 'colour'"},
        {"count = many\n", "bad count 'many'"},
        {"count = 65\n", "bad count"},
        {"serial = a/b\n", "bad serial"},
        {"inquiry = laser\n", "laser"},
        {"fault = melt\n", "melt"},
        {"sheets\n", "expected 'key = value'"},
        {"link-speed = 100\n", "link-speed"},
        {"interface = pci\n", "interface"},
        {"pages-dpi = 0\n", "bad pages-dpi '0'"},
        {"pages-dpi = 4801\n", "bad pages-dpi"},
        // Kind 6 turns the sides at every end of file: it has none inside a page to send.
        {"sheets = 2\nduplex-mode = 6\nfault = file-end op=read type=0\n", ":3: fault file-end cannot be sent with duplex-mode 6"},
        {"fault = file-end op=read type=0 sheet=1\nduplex-mode = 6\n", ":1: fault file-end cannot be sent with duplex-mode 6"},
    };
    for (const auto& c : cases) {
        const std::string path = WriteFile(c.text);
        std::string err;
        EXPECT_FALSE(LoadEnv(path, &err)) << c.text;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        EXPECT_NE(err.find(path), std::string::npos) << err;
        // A failed load leaves no scanner to enumerate, and LastError keeps the same message.
        EXPECT_TRUE(platform::usb::EnumerateImagingInterfaces().empty());
        EXPECT_EQ(sim::ScannerSet::Instance().LastError(), err);
    }
    std::string err;
    EXPECT_FALSE(LoadEnv("/nonexistent/rzdrv-scanners.conf", &err));
    EXPECT_NE(err.find("cannot read"), std::string::npos);
    // "99" is all digits, so it is read as a count and rejected as too large; "count = 65" above
    // is rejected the same way.
    EXPECT_FALSE(LoadEnv("99", &err));  // more than the set holds
    EXPECT_NE(err.find("bad count"), std::string::npos);
    // "3x" is not all digits, so it is taken as a file path and fails to open.
    EXPECT_FALSE(LoadEnv("3x", &err));   // not a count: a file that does not exist
    EXPECT_NE(err.find("cannot read"), std::string::npos);
}

// A pages directory that does not exist makes the load fail, and the error names the directory.
TEST_F(EnvTest, PagesDirectoryMustExist) {
    const std::string path = WriteFile("pages = /nonexistent/rz-pages\n");
    std::string err;
    EXPECT_FALSE(LoadEnv(path, &err));
    EXPECT_NE(err.find("/nonexistent/rz-pages"), std::string::npos);
}

// With interface = usb, the instance text is the serial alone, with no "_vs" suffix.
TEST_F(EnvTest, PlainUsbPresentation) {
    const std::string path = WriteFile("interface = usb\nserial = PLAIN1\n");
    std::string err;
    ASSERT_TRUE(LoadEnv(path, &err)) << err;
    auto list = platform::usb::EnumerateImagingInterfaces();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].instance, "PLAIN1");
    // Without a serial string: no serial index in the descriptor.
    sim::ScannerConfig cfg;
    // Add takes a config directly, without going through the environment.
    cfg.plainUsb = true;
    cfg.serial = "";
    auto s = sim::ScannerSet::Instance().Add(cfg);
    ASSERT_TRUE(s);
    simtest::Host h(s->Path());
    ASSERT_TRUE(h.Open());
    uint8_t d[18];
    ASSERT_EQ(h.Dev().GetDeviceDescriptor(d), Result::Ok);
    // Byte 16 is iSerialNumber. It is 0 when the serial is empty, so requesting string index 3
    // stalls. String 0 still gives the 4-byte language list holding 0x0409.
    EXPECT_EQ(d[16], 0);
    uint8_t buf[64];
    size_t got = 0;
    EXPECT_EQ(h.Dev().GetStringDescriptor(3, 0x0409, buf, sizeof buf, &got), Result::Stall);
    ASSERT_EQ(h.Dev().GetStringDescriptor(0, 0, buf, sizeof buf, &got), Result::Ok);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buf[2] | buf[3] << 8, 0x0409);
    // Serials stay unique in a set.
    sim::ScannerConfig dup;
    dup.serial = "PLAIN1";
    // A second scanner with serial PLAIN1 is refused and the reason goes to err.
    EXPECT_FALSE(sim::ScannerSet::Instance().Add(dup, &err));
}

TEST_F(EnvTest, IdentityKnobsForReEnumerationTests) {
    sim::ScannerConfig other;
    other.serial = "OTHER1";
    other.vendorId = 0x1111;
    other.productId = 0x2222;
    auto s = sim::ScannerSet::Instance().Add(other);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Path().find("vid_1111&pid_2222"), 8u);
    simtest::Host h(s->Path());
    uint8_t d[18];
    ASSERT_EQ(h.Dev().GetDeviceDescriptor(d), Result::Ok);
    EXPECT_EQ(d[8] | d[9] << 8, 0x1111);
    // Another device answering at the same path.
    s->SetDescriptorIds(0x3333, 0x4444);
    ASSERT_EQ(h.Dev().GetDeviceDescriptor(d), Result::Ok);
    EXPECT_EQ(d[10] | d[11] << 8, 0x4444);
    EXPECT_NE(s->Path().find("vid_1111"), std::string::npos);
}

// Looks up the Vendor and DriverDesc values under the class key followed by the driver key. The
// test is skipped when the registry has no Vendor value there.
TEST_F(EnvTest, DriverKeyTextsGoToTheRegistry) {
    std::string err;
    ASSERT_TRUE(LoadEnv("1", &err)) << err;
    const auto list = platform::usb::EnumerateImagingInterfaces();
    ASSERT_EQ(list.size(), 1u);
    const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + list[0].driverKey;
    std::string vendor, model;
    if (platform::RegReadString(key, "Vendor", &vendor) != platform::RegResult::Ok)
        GTEST_SKIP() << "registry without overlay values";
    EXPECT_EQ(vendor, sim::kVendorText);
    ASSERT_EQ(platform::RegReadString(key, "DriverDesc", &model), platform::RegResult::Ok);
    EXPECT_EQ(model, sim::kProductText);
}

TEST(DescriptionText, PaperResolutionDefaultsTo300Dpi) {
    sim::ScannerSetConfig c;
    std::string err;
    // The pages key without pages-dpi leaves pagesDpi at 300. An explicit 150 is accepted, while
    // the cases above show 0 and 4801 are rejected.
    ASSERT_TRUE(sim::ParseDescription("pages = /tmp\n", "t", &c, &err)) << err;
    EXPECT_EQ(c.scanner.pagesDpi, 300u);
    ASSERT_TRUE(sim::ParseDescription("pages = /tmp\npages-dpi = 150\n", "t", &c, &err)) << err;
    EXPECT_EQ(c.scanner.pagesDpi, 150u);
}
