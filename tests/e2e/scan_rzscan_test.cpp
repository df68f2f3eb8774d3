// The example application run as the README runs it: the page files it writes are the
// virtual scanner's pages.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "improc/stage_ids.h"
#include "scan_e2e_fixture.h"

#include "imaging/jpeg_helpers.h"
#include "paper_pages.h"
#include "rzscan_run.h"

using namespace scane2e;
using namespace rzscantest;

// The example configuration takes the default road: colour and gray pages come from the
// scanner as JPEG and are decoded, so each page is the paper within a JPEG's loss.
TEST(ScanE2E, RzscanAsTheReadmeRunsItWritesTheScannersPages) {
    rztest::TempDir dir, paper;
    const RunResult r = RunRzscan(dir, PaperScanner(paper, "RZSCANA", 5, 1),
                                  std::string("--pages 3 --output rzscan-pages") + kLetterLength);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (uint32_t page = 1; page <= 3; ++page) {
        EXPECT_GE(qxtest::psnr(LetterPage(dir, "rzscan-pages", page, "P5"), PaperPage(page - 1, kLetterPixels, 3300, 1)),
                  kMinJpegPsnr)
            << page;
        EXPECT_NE(r.out.find("page " + std::to_string(page) + ": "), std::string::npos) << r.out;
    }
    EXPECT_FALSE(rztest::Exists(dir.path() + "/rzscan-pages/page-004.pgm"));
    EXPECT_NE(r.out.find("3 pages written"), std::string::npos) << r.out;
}

TEST(ScanE2E, RzscanDuplexWritesFrontAndRearOfEachSheet) {
    rztest::TempDir dir, paper;
    const RunResult r = RunRzscan(dir, PaperScanner(paper, "RZSCANE", 4, 1),
                                  std::string("--duplex --output d") + kLetterLength);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Front and rear of each sheet in feed order.
    for (uint32_t page = 1; page <= 4; ++page)
        EXPECT_GE(qxtest::psnr(LetterPage(dir, "d", page, "P5"), PaperPage(page - 1, kLetterPixels, 3300, 1)), kMinJpegPsnr)
            << page;
    EXPECT_FALSE(rztest::Exists(dir.path() + "/d/page-005.pgm"));
}

// With "LLDScanRealRaw" every duplex kind the scanner may report gives front and rear
// pages byte for byte. Kinds 1 to 3 with a 7-line unit: 3300 lines end in a partial unit
// (and kind 3's filler).
TEST(ScanE2E, RzscanDuplexWritesFrontAndRearOfEachSheetForEveryKind) {
    // Sheet (page-1)/2, side (page-1)%2.
    std::vector<uint8_t> want[4];
    for (uint32_t page = 1; page <= 4; ++page) want[page - 1] = ExpectedPage((page - 1) / 2, (page - 1) % 2, kLetterPixels, 3300, 1);
    for (int kind = 0; kind <= 7; ++kind) {
        SCOPED_TRACE("duplex kind " + std::to_string(kind));
        rztest::TempDir dir;
        rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
        const RunResult r = RunRzscan(dir,
                                      "count = 1\nserial = RZSCANE\nsheets = 2\nduplex-mode = " + std::to_string(kind) +
                                          "\ndemux-unit = 7\n",
                                      std::string("--duplex --output d") + kLetterLength, "", "RZDRV_REGISTRY=raw.reg");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        for (uint32_t page = 1; page <= 4; ++page) EXPECT_TRUE(LetterPage(dir, "d", page, "P5") == want[page - 1]) << page;
        EXPECT_FALSE(rztest::Exists(dir.path() + "/d/page-005.pgm"));
    }
}

TEST(ScanE2E, RzscanColourUntilTheFeederIsEmpty) {
    rztest::TempDir dir, paper;
    const RunResult r = RunRzscan(dir, PaperScanner(paper, "RZSCANB", 2, 3),
                                  std::string("--mode color --output pages") + kLetterLength);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (uint32_t page = 1; page <= 2; ++page)
        EXPECT_GE(qxtest::psnr(LetterPage(dir, "pages", page, "P6"), PaperPage(page - 1, kLetterPixels, 3300, 3)), kMinJpegPsnr)
            << page;
    EXPECT_FALSE(rztest::Exists(dir.path() + "/pages/page-003.ppm"));
}

// With "LLDScanRealRaw" the scanner sends its pages raw: every byte is the scanner's.
TEST(ScanE2E, RzscanRawRoadWritesTheScannersPagesExactly) {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
    const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANR\nsheets = 2\n",
                                  std::string("--mode color --duplex --output pages") + kLetterLength, "",
                                  "RZDRV_REGISTRY=raw.reg");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Sheet (page-1)/2, side (page-1)%2.
    for (uint32_t page = 1; page <= 4; ++page)
        EXPECT_TRUE(LetterPage(dir, "pages", page, "P6") == ExpectedPage((page - 1) / 2, (page - 1) % 2, kLetterPixels, 3300, 3))
            << page;
    EXPECT_FALSE(rztest::Exists(dir.path() + "/pages/page-005.ppm"));
}

// Paper printed on both sides: --source=adf-rear writes the back of each sheet (the even
// files), as --duplex writes them after their fronts; a last odd file's back is white.
TEST(ScanE2E, RzscanRearSourceWritesTheBacksOfThePaper) {
    struct Case {
        const char* args;
        std::vector<int> files;   // the paper file of each page, -1 a white page
    } cases[] = {
        {"--source=adf-rear", {1, 3, -1}},
        {"--duplex", {0, 1, 2, 3, 4, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        rztest::TempDir dir, paper;
        rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
        const RunResult r = RunRzscan(dir, PaperScanner(paper, "RZSCANG", 5, 1),
                                      std::string(c.args) + " --output pages" + kLetterLength, "",
                                      "RZDRV_REGISTRY=raw.reg");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        for (uint32_t page = 1; page <= c.files.size(); ++page) {
            const int file = c.files[page - 1];
            const std::vector<uint8_t> want = file < 0 ? std::vector<uint8_t>(size_t(kLetterPixels) * 3300, 255)
                                                       : PaperPage(uint32_t(file), kLetterPixels, 3300, 1);
            EXPECT_TRUE(LetterPage(dir, "pages", page, "P5") == want) << page;
        }
        char next[32];
        std::snprintf(next, sizeof next, "/pages/page-%03zu.pgm", c.files.size() + 1);
        EXPECT_FALSE(rztest::Exists(dir.path() + next));
    }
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
        {"color", 150, "P6", "ppm", 24, 1275, 1650, 2552, 2200, kStageBilinearScale},
        {"lineart", 200, "P4", "pbm", 1, 1696, 2200, 2544, 2200, kStageNearestScale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        rztest::TempDir dir;
        // Raw pages: every byte is the stage's.
        rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
        const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANF\nsheets = 1\n",
                                      std::string("--mode ") + c.mode + " --resolution " + std::to_string(c.dpi) +
                                          " --output pages" + kLetterLength,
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


// Bad inputs: each gives a clear message on standard error, its documented exit code, and
// leaves no page (or partial page) behind, and no output folder where the run was refused
// before a page could be written: the folder is made once the scanner took the settings.
TEST(ScanE2E, RzscanBadInputTable) {
    struct Case {
        const char* name;
        std::string args, pre, env;
        int status;
        const char* err;          // expected on standard error
        bool driverStarts;        // false: refused before the driver starts (nothing fed)
    } cases[] = {
        {"unknown option", "--bogus -o out", "", "", 2, "unknown option '--bogus'", false},
        {"unknown short option", "-q", "", "", 2, "unknown option '-q'", false},
        {"missing value", "-o out --mode", "", "", 2, "option '--mode' needs a value", false},
        {"bad resolution", "--resolution=abc -o out", "", "", 2, "bad resolution 'abc'", false},
        {"negative page count", "--pages=-1 -o out", "", "", 2, "bad page count '-1'", false},
        {"stray argument", "-o out extra", "", "", 2, "unexpected argument 'extra'", false},
        {"resolution beyond the scanner", "--resolution=1200 -o out", "", "", 2,
         "resolution 1200 dpi is outside the scanner's range 75 to 600 dpi", true},
        {"area beyond the scanner", "-y 400 -o out", "", "", 2, "does not fit the scanner's length of 355.6 mm", true},
        {"output under a file", "-o notafolder/out", "", "", 3, "cannot use the output folder notafolder/out", false},
        // -o names a folder: a missing one named like a file is not made.
        {"output named like a file", "-o scan.pnm", "", "", 2, "scan.pnm looks like a file name", false},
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
        // Read in pieces up to its limit (1 MiB): one beyond is refused, not cut.
        {"registry beyond its size", "-L", "", "RZDRV_REGISTRY=big.reg", 0, "registry file big.reg cannot be read",
         true},
    };
    for (const Case& c : cases) {
        rztest::TempDir dir;
        rztest::WriteFile(dir.file("notafolder"), "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n");
        rztest::WriteFile(dir.file("big.reg"), "REGEDIT4\n\n" + std::string(size_t(1) << 20, ';') + "\n");
        rztest::WriteFile(dir.file("badsave.reg"), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n"
                                                   "\"DEBUGLEVEL\"=dword:00000001\n"
                                                   "\"SAVEPATH\"=\"/nonexistent-rzscan-test/logs\"\n");
        const RunResult r = RunRzscan(dir, "count = 1\nserial = RZSCANT\nsheets = 2\n", c.args, c.pre, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out.find("Driver started") != std::string::npos, c.driverStarts) << c.name << "\n" << r.out;
        EXPECT_TRUE(FolderEntries(dir.file("out")).empty()) << c.name;
        // Only a run that began to write pages made the folder.
        EXPECT_EQ(rztest::Exists(dir.file("out")), std::string(c.name) == "page write fails") << c.name;
        EXPECT_FALSE(rztest::Exists(dir.file("scan.pnm"))) << c.name;
        EXPECT_EQ(r.out.find("Trace log: /nonexistent"), std::string::npos) << c.name << "\n" << r.out;
        if (c.status == 3 && c.driverStarts) {
            EXPECT_NE(r.out.find("0 pages written"), std::string::npos) << r.out;
        }
    }
}

// Ctrl-C in the middle of a page cancels the job: the pages already written stay whole, no
// partial or temporary file is left, the scanner is freed and the count is reported. While
// the page arrives its bytes are already in its hidden temporary file: nothing waits in
// memory for the page's end.
TEST(ScanE2E, RzscanInterruptedMidPageLeavesOnlyWholePages) {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("scanners.txt"), "count = 1\nserial = RZSCANI\nsheets = 10\n");
    int errPipe[2];
    ASSERT_EQ(::pipe(errPipe), 0);
    const std::string cmd = "cd '" + dir.path() + "' && exec env " + RunEnvironment(dir) + "'" + RzscanPath() +
                            "' -p --mode=color --resolution=600 -y 279.4 -o out > out.txt";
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
    // Interrupted as soon as a page under way has image bytes in its temporary file (a
    // page's file holds more than the PNM header only while the page arrives: a whole page
    // is renamed). Watched in the folder, not through the progress lines: a page may take
    // less than rzscan's progress interval.
    bool sent = false, reaped = false;
    off_t streamed = 0;
    int st = 0;
    for (int i = 0; i < 30000 && !sent && !reaped; ++i) {
        for (const std::string& f : FolderEntries(dir.file("out"))) {
            struct stat fs;
            if (f.rfind(".page-", 0) == 0 && ::stat(dir.file("out/" + f).c_str(), &fs) == 0)
                streamed = std::max(streamed, fs.st_size);
        }
        if (streamed > 32) {
            ::kill(pid, SIGINT);
            sent = true;
        } else {
            reaped = ::waitpid(pid, &st, WNOHANG) == pid;
            ::usleep(500);
        }
    }
    FILE* err = ::fdopen(errPipe[0], "r");
    std::string errText;
    char line[512];
    while (std::fgets(line, sizeof line, err)) errText += line;
    std::fclose(err);
    if (!reaped) {
        if (!sent) ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    }
    ASSERT_TRUE(sent) << errText;
    ASSERT_TRUE(WIFEXITED(st)) << errText;
    EXPECT_EQ(WEXITSTATUS(st), 130) << errText;
    // The job is cancelled; a driver that takes too long about it (a slow checking build on
    // a loaded machine) is left without waiting. Either way the same files remain.
    EXPECT_TRUE(errText.find("rzscan: interrupted: the job was cancelled") != std::string::npos ||
                errText.find("rzscan: interrupted while the driver was still busy") != std::string::npos)
        << errText;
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
