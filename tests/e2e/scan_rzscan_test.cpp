// The example application run as the README runs it: the page files it writes are the
// virtual scanner's pages.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "scan_e2e_fixture.h"

using namespace scane2e;

namespace {

std::string RzscanPath() {
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string dir(self, size_t(n));
    return dir.substr(0, dir.rfind('/')) + "/../tools/rzscan";
}

struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs rzscan in dir with the virtual scanners of `scanners` and the example configuration.
RunResult RunRzscan(const rztest::TempDir& dir, const std::string& scanners, const std::string& args) {
    rztest::WriteFile(dir.file("scanners.txt"), scanners);
    const std::string cmd = "cd '" + dir.path() + "' && RZDRV_VIRTUAL_SCANNERS='" + dir.file("scanners.txt") +
                            "' RZDRV_REGISTRY='" RZ_TEST_SOURCE_DIR "/tools/rzscan.reg' XDG_STATE_HOME='" +
                            dir.path() + "/state' '" + RzscanPath() + "' " + args + " > out.txt 2> err.txt";
    RunResult r;
    const int s = std::system(cmd.c_str());
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = rztest::ReadFile(dir.file("out.txt"));
    r.err = rztest::ReadFile(dir.file("err.txt"));
    return r;
}

// The pixels of a binary PNM file (P5 or P6 with maximum 255) and its size.
bool ReadPnm(const std::string& path, const char* magic, uint32_t* w, uint32_t* h, std::vector<uint8_t>* pixels) {
    const std::string f = rztest::ReadFile(path);
    char m[3] = {};
    unsigned W = 0, H = 0, max = 0;
    int used = 0;
    if (std::sscanf(f.c_str(), "%2s %u %u %u%n", m, &W, &H, &max, &used) != 4 || std::string(m) != magic || max != 255)
        return false;
    *w = W;
    *h = H;
    pixels->assign(f.begin() + used + 1, f.end());
    return true;
}

}  // namespace

TEST(ScanE2E, RzscanAsTheReadmeRunsItWritesTheScannersPages) {
    rztest::TempDir dir;
    const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANA\nsheets = 5\n", "--pages 3 --output rzscan-pages");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (uint32_t page = 1; page <= 3; ++page) {
        char name[64];
        std::snprintf(name, sizeof name, "/rzscan-pages/page-%03u.pgm", page);
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(ReadPnm(dir.path() + name, "P5", &w, &h, &pixels)) << name;
        EXPECT_EQ(w, 2544u);
        EXPECT_EQ(h, 3300u);
        EXPECT_TRUE(pixels == ExpectedPage(page - 1, 0, w, h, 1)) << name;
        EXPECT_NE(r.out.find("page " + std::to_string(page) + ": "), std::string::npos) << r.out;
    }
    EXPECT_FALSE(rztest::Exists(dir.path() + "/rzscan-pages/page-004.pgm"));
    EXPECT_NE(r.out.find("3 pages written"), std::string::npos) << r.out;
}

TEST(ScanE2E, RzscanDuplexWritesFrontAndRearOfEachSheet) {
    rztest::TempDir dir;
    const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANE\nsheets = 2\n",
                                  "--duplex --output d");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (uint32_t page = 1; page <= 4; ++page) {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> pixels;
        const std::string name = dir.path() + "/d/page-00" + std::to_string(page) + ".pgm";
        ASSERT_TRUE(ReadPnm(name, "P5", &w, &h, &pixels)) << name;
        EXPECT_EQ(w, 2544u);
        EXPECT_EQ(h, 3300u);
        // Sheet (page-1)/2, side (page-1)%2.
        EXPECT_TRUE(pixels == ExpectedPage((page - 1) / 2, (page - 1) % 2, w, h, 1)) << name;
    }
    EXPECT_FALSE(rztest::Exists(dir.path() + "/d/page-005.pgm"));
}

TEST(ScanE2E, RzscanColourUntilTheFeederIsEmpty) {
    rztest::TempDir dir;
    const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANB\nsheets = 2\n", "--mode color --output pages");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (uint32_t page = 1; page <= 2; ++page) {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> pixels;
        const std::string name = dir.path() + "/pages/page-00" + std::to_string(page) + ".ppm";
        ASSERT_TRUE(ReadPnm(name, "P6", &w, &h, &pixels)) << name;
        EXPECT_EQ(h, 3300u);
        EXPECT_TRUE(pixels == ExpectedPage(page - 1, 0, w, h, 3)) << name;
    }
    EXPECT_FALSE(rztest::Exists(dir.path() + "/pages/page-003.ppm"));
}

TEST(ScanE2E, RzscanAtAResolutionTheScannerCannotDeliverIsRefused) {
    rztest::TempDir dir;
    // The scanner would scan at 200 dpi and nothing rescales yet: no page rather than a wrong one.
    const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANF\nsheets = 2\n",
                                  "--mode color --resolution 150 --output pages");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("-2005"), std::string::npos) << r.err;
    EXPECT_FALSE(rztest::Exists(dir.path() + "/pages/page-001.ppm"));
}

TEST(ScanE2E, RzscanFailsClearly) {
    rztest::TempDir dir;
    RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANC\nsheets = 1\n", "--device nowhere --output p");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no scanner at address nowhere"), std::string::npos) << r.err;
    r = RunRzscan(dir, "count = 1\nserial = RZSCANC\n", "--mode sepia");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown mode 'sepia'"), std::string::npos) << r.err;
    // A jammed sheet stops the scan with the driver's status.
    r = RunRzscan(dir, "count = 1\nserial = RZSCAND\nsheets = 3\nfault = jam op=read type=0 sheet=1 skip=1\n",
                  "--output q");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("-2013"), std::string::npos) << r.err;
    EXPECT_TRUE(rztest::Exists(dir.path() + "/q/page-001.pgm"));
    r = RunRzscan(dir, "count = 1\n", "--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--duplex"), std::string::npos);
}
