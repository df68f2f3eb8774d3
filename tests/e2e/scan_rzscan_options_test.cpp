// rzscan's command line as a user of other scanning tools expects it: the scan area in
// millimetres, the source, the file-name pattern, runs that never mix, -o as a folder, the
// exit codes, Ctrl-C while waiting for a scanner, and pages the feeder did not have.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rzscan_run.h"
#include "scan_e2e_fixture.h"

using namespace scane2e;
using namespace rzscantest;

namespace {

// The example configuration with raw pages (every byte the scanner's) and a level-1
// trace in dir/logs, where the record rzscan handed the driver can be read.
std::string TracedRawRegistry(const rztest::TempDir& dir) {
    ::mkdir(dir.file("logs").c_str(), 0700);
    const std::string path = dir.file("traced.reg");
    rztest::WriteFile(path, std::string(kRawRegistry) + "\"DEBUGLEVEL\"=dword:00000001\n\"SAVEPATH\"=\"" +
                                dir.file("logs") + "\"\n");
    return "RZDRV_REGISTRY='" + path + "'";
}

// The value of one "AP.ScanParameter.<field> = n" line of the trace; -1 when absent.
long TracedField(const rztest::TempDir& dir, const std::string& field) {
    const std::string log = rztest::ReadFile(dir.file("logs/RZDrv.txt"));
    const size_t at = log.find("AP.ScanParameter." + field + " ");
    if (at == std::string::npos) return -1;
    const size_t eq = log.find('=', at);
    return eq == std::string::npos ? -1 : std::strtol(log.c_str() + eq + 1, nullptr, 10);
}

const char* const kTwoSheets = "count = 1\nserial = RZOPT\nsheets = 2\n";

// rzscan refuses the arguments before scanning: exit 2, the reason on stderr, no page.
void ExpectRefused(const char* args, const char* err) {
    SCOPED_TRACE(args);
    rztest::TempDir dir;
    const RunResult r = RunRzscan(dir, kTwoSheets, std::string(args) + " -o pages");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    EXPECT_TRUE(FolderEntries(dir.file("pages")).empty());
}

}  // namespace

// Without -l -t -x -y the scanner's whole area is scanned (A4 fits in it); the area's
// millimetres reach the driver's record in 1/300 inch, and the page is as wide and long
// as asked, from the area's Left and Top on. Every byte of the raw pages is the scanner's.
TEST(ScanE2E, RzscanScanAreaInMillimetres) {
    struct Case {
        const char* args;
        uint32_t pixels, lines;              // of the page at 300 dpi
        long left, top, width, length;       // the record, 1/300 inch
    } cases[] = {
        {"", 2544, 4200, 0, 0, 2544, 4200},  // the feeder's whole area: 215.9 x 355.6 mm
        {"-x 210 -y 297", 2480, 3508, 0, 0, 2480, 3508},   // A4
        {"-l 10 -t 20 -x 100 -y 150", 1176, 1772, 118, 236, 1176, 1772},
        {"-l 15.9", 2360, 4200, 188, 0, 2360, 4200},      // the rest of the width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        rztest::TempDir dir;
        const RunResult r =
            RunRzscan(dir, "count = 1\nserial = RZAREA\nsheets = 1\n", std::string(c.args) + " -o pages", "",
                      TracedRawRegistry(dir));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<uint8_t> page = PagePixels(dir, "pages", "page-001.pgm", "P5", c.pixels, c.lines);
        // The scanner starts at Left and Top (at 300 dpi, their own numbers in pixels).
        EXPECT_TRUE(page == ExpectedPage(0, 0, c.pixels, c.lines, 1, Placement{uint32_t(c.left), uint32_t(c.top), -1}));
        EXPECT_EQ(TracedField(dir, "Left"), c.left);
        EXPECT_EQ(TracedField(dir, "Top"), c.top);
        EXPECT_EQ(TracedField(dir, "Width"), c.width);
        EXPECT_EQ(TracedField(dir, "Length"), c.length);
        EXPECT_EQ(TracedField(dir, "PixelNum"), long(c.pixels));
        EXPECT_EQ(TracedField(dir, "LineNum"), long(c.lines));
    }
}

// A sheet shorter than the scan length ends its page where the scanner ends it: the file
// holds the lines that came, and its header says so (blanks keep the header's length).
TEST(ScanE2E, RzscanShortSheetEndsItsPage) {
    struct Case {
        uint32_t sheetLines;
        const char* header;
    } cases[] = {
        {3000, "P5\n2544 3000\n255\n"},
        {999, "P5\n2544  999\n255\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheetLines);
        rztest::TempDir dir;
        rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
        const RunResult r = RunRzscan(dir,
                                      "count = 1\nserial = RZSHORT\nsheets = 2\nsheet-lines = " +
                                          std::to_string(c.sheetLines) + "\n",
                                      "-o pages", "", "RZDRV_REGISTRY=raw.reg");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        for (uint32_t page = 1; page <= 2; ++page) {
            const std::string f = rztest::ReadFile(dir.path() + "/pages/page-00" + std::to_string(page) + ".pgm");
            const std::string header = c.header;
            ASSERT_EQ(f.compare(0, header.size(), header), 0) << f.substr(0, 24);
            const std::vector<uint8_t> want = ExpectedPage(page - 1, 0, 2544, c.sheetLines, 1);
            ASSERT_EQ(f.size(), header.size() + want.size());
            EXPECT_EQ(std::memcmp(f.data() + header.size(), want.data(), want.size()), 0);
        }
    }
}

// An area the scanner cannot scan is refused before a sheet is fed, with the scanner's
// own limits in the message.
TEST(ScanE2E, RzscanRefusesAnAreaOutsideTheScanner) {
    struct Case {
        const char* args;
        const char* err;
    } cases[] = {
        {"-x 216", "the scan area -l 0.0 mm -x 216.0 mm does not fit the scanner's width of 215.9 mm"},
        {"-l 200 -x 20", "does not fit the scanner's width of 215.9 mm"},
        {"-l 216", "does not fit the scanner's width of 215.9 mm"},
        {"-y 356", "does not fit the scanner's length of 355.6 mm"},
        {"-t 300 -y 100", "does not fit the scanner's length of 355.6 mm"},
        {"-x 0.5", "the scan area holds no whole line"},
        {"-x abc", "bad length 'abc' for -x (millimetres)"},
        {"-y -5", "bad length '-5' for -y (millimetres)"},
    };
    for (const Case& c : cases) ExpectRefused(c.args, c.err);
}

// --source picks the scan method: front sides, rear sides, or both; --duplex stays. A
// source the scanner lacks (this one has no flatbed) is refused.
TEST(ScanE2E, RzscanSources) {
    struct Case {
        const char* args;
        std::vector<std::pair<uint32_t, uint32_t>> pages;   // sheet, side of each page
    } cases[] = {
        {"", {{0, 0}, {1, 0}}},
        {"--source=adf", {{0, 0}, {1, 0}}},
        {"--source=adf-rear", {{0, 1}, {1, 1}}},
        {"--source=duplex", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {"--duplex", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {"--duplex --source=duplex", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        rztest::TempDir dir;
        rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
        const RunResult r = RunRzscan(dir, kTwoSheets, std::string(c.args) + " -o pages" + kLetterLength, "",
                                      "RZDRV_REGISTRY=raw.reg");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(FolderEntries(dir.file("pages")).size(), c.pages.size());
        for (size_t i = 0; i < c.pages.size(); ++i)
            EXPECT_TRUE(LetterPage(dir, "pages", uint32_t(i + 1), "P5") ==
                        ExpectedPage(c.pages[i].first, c.pages[i].second, 2544, 3300, 1))
                << i;
    }
    struct Refused {
        const char* args;
        const char* err;
    } refused[] = {
        {"--source=flatbed", "the scanner has no source flatbed"},
        {"--duplex --source=adf", "--duplex contradicts --source=adf"},
        {"--source=tray", "unknown source 'tray' (adf, adf-rear, duplex or flatbed)"},
    };
    for (const Refused& c : refused) ExpectRefused(c.args, c.err);
}

// --batch names the files; the pattern is read by rzscan, never handed to a printf, and
// anything but one %d is refused.
TEST(ScanE2E, RzscanBatchPattern) {
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"scan-%d", {"scan-1.pgm", "scan-2.pgm"}},
        {"%04d_x.pnm", {"0001_x.pnm", "0002_x.pnm"}},
        {"p%3d.PGM", {"p  1.PGM", "p  2.PGM"}},
        {"100 %% done", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        rztest::TempDir dir;
        rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
        const RunResult r = RunRzscan(dir, kTwoSheets, std::string("'--batch=") + c.pattern + "' -o pages" + kLetterLength,
                                      "", "RZDRV_REGISTRY=raw.reg");
        if (c.names.empty()) {
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(FolderEntries(dir.file("pages")), c.names);
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_TRUE(PagePixels(dir, "pages", c.names[i], "P5", 2544, 3300) == ExpectedPage(uint32_t(i), 0, 2544, 3300, 1));
    }
    const char* const bad[] = {"page", "%d-%d", "%s", "a%%d", "%5.2d", "%ld", "%n", "%-3d", "%+d",
                               "sub/%d", ".%d", "%011d", "%0d", "%d%", "%d\t", "%*d"};
    for (const char* pattern : bad) {
        SCOPED_TRACE(pattern);
        rztest::TempDir dir;
        const RunResult r = RunRzscan(dir, kTwoSheets, std::string("'--batch=") + pattern + "' -o pages");
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("bad --batch pattern"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Driver started"), std::string::npos);
        EXPECT_FALSE(rztest::Exists(dir.file("pages")));
    }
}

// A second run into a folder that holds pages of the pattern is refused before the
// driver starts, and changes nothing; --overwrite replaces the whole batch, so the folder
// holds one run's pages only. Files of other names stay.
TEST(ScanE2E, RzscanRunsNeverMix) {
    rztest::TempDir dir;
    RunResult r = RunRzscan(dir, "count = 1\nserial = RZMIX\nsheets = 3\n", "--mode color -o pages" + std::string(kLetterLength));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    rztest::WriteFile(dir.file("pages/notes.txt"), "mine");
    const std::vector<std::string> first = FolderEntries(dir.file("pages"));
    ASSERT_EQ(first, (std::vector<std::string>{"notes.txt", "page-001.ppm", "page-002.ppm", "page-003.ppm"}));
    const std::string page1 = rztest::ReadFile(dir.file("pages/page-001.ppm"));

    for (const char* args : {"--mode color -o pages", "--mode gray -o pages", "--batch=page-%d -o pages"}) {
        SCOPED_TRACE(args);
        r = RunRzscan(dir, "count = 1\nserial = RZMIX\nsheets = 2\n", args);
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_NE(r.err.find("the output folder pages already holds 3 page files of the pattern"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("--overwrite"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Driver started"), std::string::npos);
        EXPECT_EQ(FolderEntries(dir.file("pages")), first);
        EXPECT_EQ(rztest::ReadFile(dir.file("pages/page-001.ppm")), page1);
    }

    rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
    r = RunRzscan(dir, "count = 1\nserial = RZMIX\nsheets = 2\n", "--overwrite -o pages" + std::string(kLetterLength),
                  "", "RZDRV_REGISTRY=raw.reg");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FolderEntries(dir.file("pages")), (std::vector<std::string>{"notes.txt", "page-001.pgm", "page-002.pgm"}));
    EXPECT_TRUE(LetterPage(dir, "pages", 2, "P5") == ExpectedPage(1, 0, 2544, 3300, 1));
    EXPECT_NE(r.out.find("3 files of an earlier run removed from pages"), std::string::npos) << r.out;
    // Another run into an empty folder of its own needs nothing.
    r = RunRzscan(dir, "count = 1\nserial = RZMIX\nsheets = 1\n", "-o other" + std::string(kLetterLength));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// -L exits 4 when there is no scanner, as a scan does.
TEST(ScanE2E, RzscanWithoutScannerExitsFour) {
    for (const char* args : {"-L", "-o pages"}) {
        SCOPED_TRACE(args);
        rztest::TempDir dir;
        const RunResult r = RunRzscan(dir, "count = 0\n", args);
        EXPECT_EQ(r.status, 4) << r.out << r.err;
        EXPECT_NE(r.err.find("rzscan: no scanner found"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Scanners found: 0"), std::string::npos) << r.out;
    }
}

// Fewer pages than --pages asked for: the pages that came are kept, and stderr says so.
TEST(ScanE2E, RzscanReportsPagesTheFeederDidNotHave) {
    rztest::TempDir dir;
    const RunResult r = RunRzscan(dir, kTwoSheets, "--pages=5 -o pages" + std::string(kLetterLength));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("rzscan: 2 of the 5 pages asked for were scanned: the feeder ran out of paper"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(FolderEntries(dir.file("pages")), (std::vector<std::string>{"page-001.pgm", "page-002.pgm"}));
    // Exactly as many as asked: nothing said.
    rztest::TempDir exact;
    const RunResult e = RunRzscan(exact, kTwoSheets, "--pages=2 -o pages" + std::string(kLetterLength));
    EXPECT_EQ(e.status, 0) << e.out << e.err;
    EXPECT_EQ(e.err.find("pages asked for"), std::string::npos) << e.err;
}

// Ctrl-C while the scanner is held by another program (the driver waits up to 10 s for it)
// ends rzscan at once with 130, leaving nothing in the folder.
TEST(ScanE2E, RzscanCtrlCWhileWaitingForAHeldScanner) {
    rztest::TempDir dir;
    // A listing makes the scanner's lock file; then this test holds the lock.
    ASSERT_EQ(RunRzscan(dir, kTwoSheets, "-L").status, 0);
    std::vector<int> held;
    for (const std::string& f : FolderEntries(dir.file("rzdrv"))) {
        const int fd = ::open(dir.file("rzdrv/" + f).c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) held.push_back(fd);
    }
    ASSERT_FALSE(held.empty()) << "no lock file in " << dir.file("rzdrv");

    int outPipe[2];
    ASSERT_EQ(::pipe(outPipe), 0);
    const std::string cmd = "cd '" + dir.path() + "' && exec env " + RunEnvironment(dir) + "'" + RzscanPath() +
                            "' -o pages 2> err.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(outPipe[1]);
    FILE* out = ::fdopen(outPipe[0], "r");
    std::string outText;
    char line[512];
    bool sent = false;
    while (std::fgets(line, sizeof line, out)) {
        outText += line;
        // The listing is done: the scanner is being opened, which waits for the lock.
        if (!sent && std::string(line).find("address") != std::string::npos) {
            ::usleep(300 * 1000);
            ::kill(pid, SIGINT);
            sent = true;
        }
    }
    std::fclose(out);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    for (int fd : held) ::close(fd);
    const std::string err = rztest::ReadFile(dir.file("err.txt"));
    ASSERT_TRUE(sent) << outText;
    ASSERT_TRUE(WIFEXITED(st)) << outText << err;
    EXPECT_EQ(WEXITSTATUS(st), 130) << outText << err;
    EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
    EXPECT_EQ(err.find("-2000"), std::string::npos) << err;
    EXPECT_TRUE(FolderEntries(dir.file("pages")).empty());
}

// A page whose JPEG the scanner cut short arrives whole with RZ_MSG_IMAGE_DAMAGED: rzscan
// keeps it, as it keeps a page with any other message, and says so on the page's line.
TEST(ScanE2E, RzscanKeepsADamagedPageWithItsWarning) {
    rztest::TempDir dir, paper;
    const RunResult r = RunRzscan(dir, PaperScanner(paper, "RZCUT", 2, 1) + "jpeg-cut = 30\n",
                                  "-o pages" + std::string(kLetterLength));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("page 1: pages/page-001.pgm, 2544x3300 pixels, 8395200 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: damaged image data, missing lines filled in"), std::string::npos) << r.out;
    EXPECT_EQ(FolderEntries(dir.file("pages")), (std::vector<std::string>{"page-001.pgm", "page-002.pgm"}));
}
