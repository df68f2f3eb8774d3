// The example application run as the README runs it: the page files it writes are the
// virtual scanner's pages.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "improc/stage_ids.h"
#include "scan_e2e_fixture.h"

#include "imaging/jpeg_helpers.h"
#include "paper_pages.h"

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

// The environment of a run in dir: its virtual scanners, the example configuration, and
// private state and lock folders.
std::string RunEnvironment(const rztest::TempDir& dir) {
    return "RZDRV_VIRTUAL_SCANNERS='" + dir.file("scanners.txt") + "' RZDRV_REGISTRY='" RZ_TEST_SOURCE_DIR
           "/tools/rzscan.reg' XDG_STATE_HOME='" + dir.path() + "/state' XDG_RUNTIME_DIR='" + dir.path() + "' ";
}

// Runs rzscan in dir with the virtual scanners of `scanners` and the example configuration;
// `pre` runs first in the same shell, `env` overrides variables.
RunResult RunRzscan(const rztest::TempDir& dir, const std::string& scanners, const std::string& args,
                    const std::string& pre = "", const std::string& env = "") {
    rztest::WriteFile(dir.file("scanners.txt"), scanners);
    const std::string cmd = "cd '" + dir.path() + "' && " + pre + " " + RunEnvironment(dir) + env + " '" +
                            RzscanPath() + "' " + args + " > out.txt 2> err.txt";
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

// Page file `number` (from 1) of rzscan's output folder `folder` in dir: its pixels, after
// checking rzscan's page size at 300 dpi. Empty when the file is not such a page.
std::vector<uint8_t> PageFile(const rztest::TempDir& dir, const std::string& folder, uint32_t number,
                              const char* magic) {
    char name[64];
    std::snprintf(name, sizeof name, "/page-%03u.%s", number, magic[1] == '6' ? "ppm" : "pgm");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels;
    const std::string path = dir.path() + "/" + folder + name;
    EXPECT_TRUE(ReadPnm(path, magic, &w, &h, &pixels)) << path;
    EXPECT_EQ(w, 2544u) << path;
    EXPECT_EQ(h, 3300u) << path;
    if (w != 2544 || h != 3300) return {};
    return pixels;
}

// A configuration whose scanner sends colour and gray pages raw.
const char* const kRawRegistry =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n\"LLDScanRealRaw\"=dword:00000001\n";

// A scanner whose feeder holds `pages` pages of paper of rzscan's page size at 300 dpi.
std::string PaperScanner(const rztest::TempDir& dir, const std::string& serial, uint32_t pages, uint32_t channels) {
    WritePaper(dir.path(), pages, 2544, 3300, channels);
    return "count = 1\nserial = " + serial + "\npages = " + dir.path() + "\n";
}

}  // namespace

// The example configuration takes the default road: colour and gray pages come from the
// scanner as JPEG and are decoded, so each page is the paper within a JPEG's loss.
TEST(ScanE2E, RzscanAsTheReadmeRunsItWritesTheScannersPages) {
    rztest::TempDir dir, paper;
    const RunResult r = RunRzscan(dir, PaperScanner(paper, "RZSCANA", 5, 1), "--pages 3 --output rzscan-pages");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (uint32_t page = 1; page <= 3; ++page) {
        EXPECT_GE(qxtest::psnr(PageFile(dir, "rzscan-pages", page, "P5"), PaperPage(page - 1, 2544, 3300, 1)),
                  kMinJpegPsnr)
            << page;
        EXPECT_NE(r.out.find("page " + std::to_string(page) + ": "), std::string::npos) << r.out;
    }
    EXPECT_FALSE(rztest::Exists(dir.path() + "/rzscan-pages/page-004.pgm"));
    EXPECT_NE(r.out.find("3 pages written"), std::string::npos) << r.out;
}

TEST(ScanE2E, RzscanDuplexWritesFrontAndRearOfEachSheet) {
    rztest::TempDir dir, paper;
    const RunResult r = RunRzscan(dir, PaperScanner(paper, "RZSCANE", 4, 1), "--duplex --output d");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Front and rear of each sheet in feed order.
    for (uint32_t page = 1; page <= 4; ++page)
        EXPECT_GE(qxtest::psnr(PageFile(dir, "d", page, "P5"), PaperPage(page - 1, 2544, 3300, 1)), kMinJpegPsnr)
            << page;
    EXPECT_FALSE(rztest::Exists(dir.path() + "/d/page-005.pgm"));
}

// With "LLDScanRealRaw" every duplex kind the scanner may report gives front and rear
// pages byte for byte. Kinds 1 to 3 with a 7-line unit: 3300 lines end in a partial unit
// (and kind 3's filler).
TEST(ScanE2E, RzscanDuplexWritesFrontAndRearOfEachSheetForEveryKind) {
    for (int kind = 0; kind <= 7; ++kind) {
        SCOPED_TRACE("duplex kind " + std::to_string(kind));
        rztest::TempDir dir;
        rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
        const RunResult r = RunRzscan(dir,
                                      "count = 1\nserial = RZSCANE\nsheets = 2\nduplex-mode = " + std::to_string(kind) +
                                          "\ndemux-unit = 7\n",
                                      "--duplex --output d", "", "RZDRV_REGISTRY=raw.reg");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Sheet (page-1)/2, side (page-1)%2.
        for (uint32_t page = 1; page <= 4; ++page)
            EXPECT_TRUE(PageFile(dir, "d", page, "P5") == ExpectedPage((page - 1) / 2, (page - 1) % 2, 2544, 3300, 1))
                << page;
        EXPECT_FALSE(rztest::Exists(dir.path() + "/d/page-005.pgm"));
    }
}

TEST(ScanE2E, RzscanColourUntilTheFeederIsEmpty) {
    rztest::TempDir dir, paper;
    const RunResult r = RunRzscan(dir, PaperScanner(paper, "RZSCANB", 2, 3), "--mode color --output pages");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (uint32_t page = 1; page <= 2; ++page)
        EXPECT_GE(qxtest::psnr(PageFile(dir, "pages", page, "P6"), PaperPage(page - 1, 2544, 3300, 3)), kMinJpegPsnr)
            << page;
    EXPECT_FALSE(rztest::Exists(dir.path() + "/pages/page-003.ppm"));
}

// With "LLDScanRealRaw" the scanner sends its pages raw: every byte is the scanner's.
TEST(ScanE2E, RzscanRawRoadWritesTheScannersPagesExactly) {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
    const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANR\nsheets = 2\n", "--mode color --duplex --output pages",
                                  "", "RZDRV_REGISTRY=raw.reg");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Sheet (page-1)/2, side (page-1)%2.
    for (uint32_t page = 1; page <= 4; ++page)
        EXPECT_TRUE(PageFile(dir, "pages", page, "P6") == ExpectedPage((page - 1) / 2, (page - 1) % 2, 2544, 3300, 3))
            << page;
    EXPECT_FALSE(rztest::Exists(dir.path() + "/pages/page-005.ppm"));
}

// Resolutions the scanner does not scan at come out of the stage chain at the asked size:
// colour at 150 dpi is scanned at 300 x 200 dpi and scaled bilinearly, line art at 200 dpi
// is scanned at 300 x 200 dpi and scaled by nearest neighbour.
TEST(ScanE2E, RzscanScalesToTheAskedResolution) {
    struct Case {
        const char* mode;
        uint32_t dpi;
        const char* magic;
        const char* ext;
        uint32_t bits, pixels, lines, devicePixels, deviceLines, stage;
    };
    const Case cases[] = {
        {"color", 150, "P6", "ppm", 24, 1272, 1650, 2544, 2200, kStageBilinearScale},
        {"lineart", 200, "P4", "pbm", 1, 1696, 2200, 2544, 2200, kStageNearestScale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        rztest::TempDir dir;
        // Raw pages: every byte is the stage's.
        rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
        const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANF\nsheets = 1\n",
                                      std::string("--mode ") + c.mode + " --resolution " + std::to_string(c.dpi) +
                                          " --output pages",
                                      "", "RZDRV_REGISTRY=raw.reg");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string f = rztest::ReadFile(dir.path() + "/pages/page-001." + c.ext);
        const std::string header = std::string(c.magic) + "\n" + std::to_string(c.pixels) + " " +
                                   std::to_string(c.lines) + "\n" + (c.bits == 1 ? "" : "255\n");
        ASSERT_EQ(f.compare(0, header.size(), header), 0) << f.substr(0, 32);
        const std::vector<uint8_t> want =
            ScaledDevicePage(0, 0, c.devicePixels, c.deviceLines, c.bits, c.pixels, c.lines, c.stage);
        ASSERT_EQ(want.size(), size_t(c.pixels) * c.bits / 8 * c.lines);
        ASSERT_EQ(f.size() - header.size(), want.size());
        EXPECT_EQ(std::memcmp(f.data() + header.size(), want.data(), want.size()), 0);
    }
}

TEST(ScanE2E, RzscanFailsClearly) {
    rztest::TempDir dir;
    RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANC\nsheets = 1\n", "--device nowhere --output p");
    EXPECT_EQ(r.status, 4);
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

namespace {
// Names in a folder, hidden ones included; empty when the folder is absent.
std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}
}  // namespace

// Bad inputs: each gives a clear message on standard error, its documented exit code, and
// leaves no page (or partial page) behind.
TEST(ScanE2E, RzscanBadInputTable) {
    struct Case {
        const char* name;
        std::string args, pre, env;
        int status;
        const char* err;          // expected on standard error
        bool driverStarts;        // false: refused before the driver starts (nothing fed)
    } cases[] = {
        {"unknown option", "--bogus -o out", "", "", 2, "unknown option '--bogus'", false},
        {"unknown short option", "-x", "", "", 2, "unknown option '-x'", false},
        {"missing value", "-o out --mode", "", "", 2, "option '--mode' needs a value", false},
        {"bad resolution", "--resolution=abc -o out", "", "", 2, "bad resolution 'abc'", false},
        {"negative page count", "--pages=-1 -o out", "", "", 2, "bad page count '-1'", false},
        {"stray argument", "-o out extra", "", "", 2, "unexpected argument 'extra'", false},
        {"resolution beyond the scanner", "--resolution=1200 -o out", "", "", 2,
         "resolution 1200 dpi is outside the scanner's range 75 to 600 dpi", true},
        {"output under a file", "-o notafolder/out", "", "", 3, "cannot use the output folder notafolder/out", false},
        {"unknown device", "-d nowhere -o out", "", "", 4, "no scanner at address nowhere", true},
        // A page file that cannot be written: nothing of it stays, and it is not counted.
        {"page write fails", "--pages=1 -o out", "ulimit -f 256; trap '' XFSZ;", "", 3, "cannot write out/page-001.pgm",
         true},
        {"virtual scanner module missing", "-o out", "", "RZDRV_VIRTUAL_MODULE=/nonexistent/module.so", 4,
         "rzdrv: virtual scanners: cannot load /nonexistent/module.so", true},
        {"missing registry", "-L", "", "RZDRV_REGISTRY=absent.reg", 0,
         "rzscan: warning: registry file absent.reg: No such file or directory", true},
        // The log's folder does not exist: no log, and no path printed as if there were one.
        {"trace folder missing", "-L", "", "RZDRV_REGISTRY=badsave.reg", 0,
         "no trace log was written to /nonexistent-rzscan-test/logs/RZDrv.txt", true},
        {"registry without header", "-L", "", "RZDRV_REGISTRY=notafolder", 0,
         "registry file notafolder has no header line", true},
    };
    for (const Case& c : cases) {
        rztest::TempDir dir;
        rztest::WriteFile(dir.file("notafolder"), "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n");
        rztest::WriteFile(dir.file("badsave.reg"), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n"
                                                   "\"DEBUGLEVEL\"=dword:00000001\n"
                                                   "\"SAVEPATH\"=\"/nonexistent-rzscan-test/logs\"\n");
        const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANT\nsheets = 2\n", c.args, c.pre, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out.find("Driver started") != std::string::npos, c.driverStarts) << c.name << "\n" << r.out;
        EXPECT_TRUE(FolderEntries(dir.file("out")).empty()) << c.name;
        EXPECT_EQ(r.out.find("Trace log: /nonexistent"), std::string::npos) << c.name << "\n" << r.out;
        if (c.status == 3 && c.driverStarts) {
            EXPECT_NE(r.out.find("0 pages written"), std::string::npos) << r.out;
        }
    }
}

// Ctrl-C in the middle of a page cancels the job: the pages already written stay whole, no
// partial or temporary file is left, the scanner is freed and the count is reported.
TEST(ScanE2E, RzscanInterruptedMidPageLeavesOnlyWholePages) {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("scanners.txt"), "count = 1\nserial = RZSCANI\nsheets = 10\n");
    int errPipe[2];
    ASSERT_EQ(::pipe(errPipe), 0);
    const std::string cmd = "cd '" + dir.path() + "' && exec env " + RunEnvironment(dir) + "'" + RzscanPath() +
                            "' -p --mode=color --resolution=600 -o out > out.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(errPipe[1], 2);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(errPipe[1]);
    FILE* err = ::fdopen(errPipe[0], "r");
    std::string errText;
    char line[512];
    bool sent = false;
    while (std::fgets(line, sizeof line, err)) {
        errText += line;
        // The first progress line: a page is under way.
        if (!sent && std::string(line).rfind("Progress:", 0) == 0) {
            ::kill(pid, SIGINT);
            sent = true;
        }
    }
    std::fclose(err);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(sent) << errText;
    ASSERT_TRUE(WIFEXITED(st)) << errText;
    EXPECT_EQ(WEXITSTATUS(st), 130) << errText;
    EXPECT_NE(errText.find("rzscan: interrupted: the job was cancelled"), std::string::npos) << errText;
    const std::string out = rztest::ReadFile(dir.file("out.txt"));
    unsigned written = 99;
    const size_t at = out.find(" written to out");
    ASSERT_NE(at, std::string::npos) << out;
    std::sscanf(out.c_str() + out.rfind('\n', at) + 1, "%u", &written);
    const std::vector<std::string> files = FolderEntries(dir.file("out"));
    EXPECT_EQ(files.size(), written) << out;
    for (const std::string& f : files) {
        EXPECT_NE(f[0], '.') << "temporary file left: " << f;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(ReadPnm(dir.file("out/" + f), "P6", &w, &h, &pixels)) << f;
        EXPECT_EQ(h, 6600u) << f;
        EXPECT_EQ(pixels.size(), size_t(w) * h * 3) << f;
    }
    // The scanner was freed: a new run opens it at once.
    const RunResult again = RunRzscan(dir, "count = 1\nserial = RZSCANI\nsheets = 10\n", "-L");
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}
