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

#include <algorithm>
#include <cmath>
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

// The value of one "AP.ScanParameter.<field> = n" line of the trace (decimal, or hex with
// 0x); -1 when absent.
long TracedField(const rztest::TempDir& dir, const std::string& field) {
    const std::string log = rztest::ReadFile(dir.file("logs/RZDrv.txt"));
    const size_t at = log.find("AP.ScanParameter." + field + " ");
    if (at == std::string::npos) return -1;
    const size_t eq = log.find('=', at);
    return eq == std::string::npos ? -1 : std::strtol(log.c_str() + eq + 1, nullptr, 0);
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

// Lists the scanner (which makes its lock file) and holds every lock file in dir's runtime
// folder, as another program holding the scanner would. The caller closes the descriptors.
std::vector<int> HoldTheScanner(const rztest::TempDir& dir) {
    std::vector<int> held;
    if (RunRzscan(dir, kTwoSheets, "-L").status != 0) return held;
    for (const std::string& f : FolderEntries(dir.file("rzdrv"))) {
        const int fd = ::open(dir.file("rzdrv/" + f).c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) held.push_back(fd);
    }
    return held;
}

// Starts rzscan with args in dir, its standard error into dir/err.txt; *out reads its
// standard output as it comes.
pid_t StartRzscan(const rztest::TempDir& dir, const std::string& args, FILE** out) {
    int outPipe[2];
    if (::pipe(outPipe) != 0) return -1;
    const std::string cmd = "cd '" + dir.path() + "' && exec env " + RunEnvironment(dir) + "'" + RzscanPath() +
                            "' " + args + " 2> err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(outPipe[1]);
    *out = ::fdopen(outPipe[0], "r");
    return pid;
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
        {"", 2550, 4200, 0, 0, 2550, 4200},  // the feeder's whole area: 215.9 x 355.6 mm
        {"-x 210 -y 297", 2480, 3508, 0, 0, 2480, 3508},   // A4
        {"-l 10 -t 20 -x 100 -y 150", 1181, 1772, 118, 236, 1181, 1772},
        {"-l 15.9", 2362, 4200, 188, 0, 2362, 4200},      // the rest of the width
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
        {3000, "P5\n2550 3000\n255\n"},
        {999, "P5\n2550  999\n255\n"},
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
            const std::vector<uint8_t> want = ExpectedPage(page - 1, 0, kLetterPixels, c.sheetLines, 1);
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
        {"-x 216", "the scan area -x 216.0 mm does not fit the scanner's width of 215.9 mm"},
        {"-l 200 -x 20", "the scan area -l 200.0 mm -x 20.0 mm does not fit the scanner's width of 215.9 mm"},
        // Only what the user gave is named.
        {"-l 216", "rzscan: -l 216.0 mm is beyond the scanner's width of 215.9 mm\n"},
        {"-y 356", "does not fit the scanner's length of 355.6 mm"},
        {"-t 300 -y 100", "does not fit the scanner's length of 355.6 mm"},
        {"-x 0.04", "the scan area holds no whole line at 300 dpi (at least 1 pixel wide in mode gray"},
        {"--mode lineart -x 0.5", "the scan area holds no whole line at 300 dpi (at least 8 pixels wide in mode lineart"},
        {"-x abc", "bad length 'abc' for -x (millimetres)"},
        {"-y -5", "bad length '-5' for -y (millimetres)"},
        // Lengths are decimal: no hexadecimal, exponent or other forms strtod takes.
        {"-x 0x10", "bad length '0x10' for -x (millimetres)"},
        {"-y 1e2", "bad length '1e2' for -y (millimetres)"},
        {"-l inf", "bad length 'inf' for -l (millimetres)"},
        {"-t 1.2.3", "bad length '1.2.3' for -t (millimetres)"},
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
                        ExpectedPage(c.pages[i].first, c.pages[i].second, kLetterPixels, 3300, 1))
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
            EXPECT_TRUE(PagePixels(dir, "pages", c.names[i], "P5", kLetterPixels, 3300) == ExpectedPage(uint32_t(i), 0, kLetterPixels, 3300, 1));
    }
    const char* const bad[] = {"page", "%d-%d", "%s", "a%%d", "%5.2d", "%ld", "%n", "%-3d", "%+d",
                               "sub/%d", ".%d", "%011d", "%0d", "%00d", "%005d", "%d%", "%d\t", "%*d"};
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

    for (const char* args :
         {"--mode color -o pages", "--mode gray -o pages", "--mode color --batch=page-%03d.ppm -o pages"}) {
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
    EXPECT_TRUE(LetterPage(dir, "pages", 2, "P5") == ExpectedPage(1, 0, kLetterPixels, 3300, 1));
    EXPECT_NE(r.out.find("3 files of an earlier run removed from pages"), std::string::npos) << r.out;
    // Another run into an empty folder of its own needs nothing.
    r = RunRzscan(dir, "count = 1\nserial = RZMIX\nsheets = 1\n", "-o other" + std::string(kLetterLength));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A folder with a page's name is called a folder in the refusal, not a page file, and the
// refusal does not send the user to --overwrite, which removes no folder.
TEST(ScanE2E, RzscanNamesAFolderInTheWayAsAFolder) {
    const struct {
        std::vector<const char*> files, folders;
        const char* said;
    } cases[] = {
        {{}, {"page-001.pgm"},
         "already holds 1 folder named as pages of the pattern page-%03d (page-001.pgm); pages of two runs are "
         "never mixed, and no run removes a folder: move it away, or give another folder or --batch pattern\n"},
        {{"page-001.ppm"}, {"page-002.pgm", "page-003.pbm"},
         "already holds 1 page file and 2 folders named as pages of the pattern page-%03d (page-001.ppm, ...); "},
    };
    for (const auto& c : cases) {
        rztest::TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("pages").c_str(), 0755), 0);
        for (const char* f : c.files) rztest::WriteFile(dir.file(std::string("pages/") + f), "earlier");
        for (const char* f : c.folders) ASSERT_EQ(::mkdir(dir.file(std::string("pages/") + f).c_str(), 0755), 0);
        const RunResult r = RunRzscan(dir, kTwoSheets, "-o pages");
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(std::string("rzscan: the output folder pages ") + c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("page files"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Driver started"), std::string::npos);
    }
}

// --overwrite removes only the names its pattern writes, and a file of an earlier run that
// cannot be removed (here a folder of a page's name, which no one can unlink) costs none of
// this run's pages: page 1 is kept, the file that stayed is named, no further sheet is fed
// (the runs would mix) and the exit status is 3.
TEST(ScanE2E, RzscanOverwriteKeepsItsPageWhenAnEarlierFileStays) {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
    ASSERT_EQ(::mkdir(dir.file("pages").c_str(), 0755), 0);
    for (const char* n : {"page-001.pgm", "page-002.ppm", "page-003.pgm"})
        rztest::WriteFile(dir.file(std::string("pages/") + n), "earlier");
    ASSERT_EQ(::mkdir(dir.file("pages/page-004.pgm").c_str(), 0755), 0);
    // Names the default pattern never writes.
    const std::vector<std::string> others = {"notes.txt",    "page-0.pgm",   "page-00.pgm",
                                             "page-001.PGM", "page-001.pnm", "page-01.pgm"};
    for (const std::string& n : others) rztest::WriteFile(dir.file("pages/" + n), "mine");

    const RunResult r = RunRzscan(dir, "count = 1\nserial = RZKEEP\nsheets = 3\n",
                                  "--overwrite -o pages" + std::string(kLetterLength), "", "RZDRV_REGISTRY=raw.reg");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot remove pages/page-004.pgm of an earlier run: Is a directory"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("pages/page-004.pgm of an earlier run stayed; page 1 is kept, and the scan stops here"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("2 files of an earlier run removed from pages\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 1: pages/page-001.pgm, 2550x3300 pixels"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 page written to pages\n"), std::string::npos) << r.out;
    std::vector<std::string> expected = others;
    expected.push_back("page-001.pgm");
    expected.push_back("page-004.pgm");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(dir.file("pages")), expected);
    EXPECT_TRUE(LetterPage(dir, "pages", 1, "P5") == ExpectedPage(0, 0, kLetterPixels, 3300, 1));
    for (const std::string& n : others) EXPECT_EQ(rztest::ReadFile(dir.file("pages/" + n)), "mine") << n;

    // --batch=scan-%d: scan-007.pgm and scan-0.pgm are no names of it, and stay.
    rztest::TempDir other;
    rztest::WriteFile(other.file("raw.reg"), kRawRegistry);
    ASSERT_EQ(::mkdir(other.file("pages").c_str(), 0755), 0);
    for (const char* n : {"scan-007.pgm", "scan-0.pgm", "scan-2.pgm", "scan-3.ppm"})
        rztest::WriteFile(other.file(std::string("pages/") + n), "earlier");
    const RunResult s = RunRzscan(other, "count = 1\nserial = RZKEEP\nsheets = 1\n",
                                  "--batch=scan-%d --overwrite -o pages" + std::string(kLetterLength), "",
                                  "RZDRV_REGISTRY=raw.reg");
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_EQ(FolderEntries(other.file("pages")),
              (std::vector<std::string>{"scan-0.pgm", "scan-007.pgm", "scan-1.pgm"}));
}

// A whole page whose name is taken by a folder stays under its temporary name, which
// standard error gives; nothing of the earlier run is removed and no further sheet is fed.
TEST(ScanE2E, RzscanKeepsAWholePageThatCannotTakeItsName) {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("raw.reg"), kRawRegistry);
    ASSERT_EQ(::mkdir(dir.file("pages").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("pages/page-001.pgm").c_str(), 0755), 0);
    rztest::WriteFile(dir.file("pages/page-002.pgm"), "earlier");
    const RunResult r = RunRzscan(dir, "count = 1\nserial = RZNAME\nsheets = 2\n",
                                  "--overwrite -o pages" + std::string(kLetterLength), "", "RZDRV_REGISTRY=raw.reg");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot give the page the name pages/page-001.pgm: Is a directory; the page is kept as "
                         "pages/.page-001.pgm."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("1 page written to pages\n"), std::string::npos) << r.out;
    const std::vector<std::string> entries = FolderEntries(dir.file("pages"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].rfind(".page-001.pgm.", 0), 0u) << entries[0];
    EXPECT_EQ(entries[1], "page-001.pgm");
    EXPECT_EQ(entries[2], "page-002.pgm");
    EXPECT_NE(r.err.find("kept as pages/" + entries[0] + "\n"), std::string::npos) << r.err;
    EXPECT_TRUE(PagePixels(dir, "pages", entries[0], "P5", kLetterPixels, 3300) ==
                ExpectedPage(0, 0, kLetterPixels, 3300, 1));
    EXPECT_EQ(rztest::ReadFile(dir.file("pages/page-002.pgm")), "earlier");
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

// An odd page count of duplex sheets: the job ends after the last sheet's front page, and
// the driver drops its back, which the scanner fed. The pages asked for are kept, and rzscan
// says that the back was dropped (the driver's status: exit 1).
TEST(ScanE2E, RzscanKeepsItsPagesAndReportsTheBackTheDriverDropped) {
    rztest::TempDir dir;
    const RunResult r = RunRzscan(dir, kTwoSheets, "--duplex --pages=3 -o pages" + std::string(kLetterLength));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("rzscan: the scanner fed pages after page 3 that the driver dropped: -2010"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(FolderEntries(dir.file("pages")),
              (std::vector<std::string>{"page-001.pgm", "page-002.pgm", "page-003.pgm"}));
    // Whole sheets: nothing dropped.
    rztest::TempDir even;
    const RunResult e = RunRzscan(even, kTwoSheets, "--duplex --pages=2 -o pages" + std::string(kLetterLength));
    EXPECT_EQ(e.status, 0) << e.out << e.err;
    EXPECT_EQ(e.err.find("dropped"), std::string::npos) << e.err;
}

// Ctrl-C while the scanner is held by another program (the driver waits up to 10 s for it)
// ends rzscan at once with 130, leaving nothing in the folder.
TEST(ScanE2E, RzscanCtrlCWhileWaitingForAHeldScanner) {
    rztest::TempDir dir;
    const std::vector<int> held = HoldTheScanner(dir);
    ASSERT_FALSE(held.empty()) << "no lock file in " << dir.file("rzdrv");

    FILE* out = nullptr;
    const pid_t pid = StartRzscan(dir, "-o pages", &out);
    ASSERT_GT(pid, 0);
    ASSERT_NE(out, nullptr);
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
    EXPECT_NE(r.out.find("page 1: pages/page-001.pgm, 2550x3300 pixels, 8415000 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: damaged image data, missing lines filled in"), std::string::npos) << r.out;
    EXPECT_EQ(FolderEntries(dir.file("pages")), (std::vector<std::string>{"page-001.pgm", "page-002.pgm"}));
}

// A page with two messages (a multiple feed on its data, a blank page at its end: on the raw
// road, where they come with different READs) names both on its line; both pages are kept.
TEST(ScanE2E, RzscanNamesEveryMessageOfAPage) {
    rztest::TempDir dir;
    const RunResult r = RunRzscan(dir,
                                  "count = 1\nserial = RZMSGS\nsheets = 2\nsheet-lines = 600\n"
                                  "fault = multifeed op=read type=0 sheet=0\nfault = blank sheet=0\n",
                                  "-o pages -y 50.8", "", TracedRawRegistry(dir));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t first = r.out.find("page 1: ");
    ASSERT_NE(first, std::string::npos) << r.out;
    const std::string line = r.out.substr(first, r.out.find('\n', first) - first);
    EXPECT_NE(line.find("warning: multiple feed"), std::string::npos) << line;
    EXPECT_NE(line.find("warning: blank page"), std::string::npos) << line;
    EXPECT_EQ(r.out.find("warning", r.out.find("page 2: ")), std::string::npos) << r.out;
    EXPECT_EQ(FolderEntries(dir.file("pages")), (std::vector<std::string>{"page-001.pgm", "page-002.pgm"}));
}

// A page is as wide as the area asked for: the pixels nearest to it at the resolution, in
// gray and colour whatever their count (the driver cuts or scales the scanner's own
// multiple away). Only where the scanner takes nothing but a multiple of pixels (its 1-bit
// modes: 8) is the width rounded down to it. The window asked for is just as wide.
TEST(ScanE2E, RzscanPagesAreAsWideAsTheAreaAsked) {
    struct Case {
        const char* args;
        const char* name;
        const char* magic;
        uint32_t pixels, lines;
        long width;   // the record's, 1/300 inch
    } cases[] = {
        {"-y 279.4", "page-001.pgm", "P5", 2550, 3300, 2550},                                   // Letter
        {"--mode color --resolution 150 -y 279.4", "page-001.ppm", "P6", 1275, 1650, 2550},     // Letter
        {"--resolution 100 -x 85 -y 55", "page-001.pgm", "P5", 335, 217, 1005},                 // business card
        {"--mode color --resolution 75 -x 210 -y 297", "page-001.ppm", "P6", 620, 877, 2480},   // A4
        {"--mode lineart -y 279.4", "page-001.pbm", "P4", 2544, 3300, 2544},
        {"--mode halftone --resolution 100 -x 85 -y 55", "page-001.pbm", "P4", 328, 217, 984},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        rztest::TempDir dir;
        const RunResult r = RunRzscan(dir, "count = 1\nserial = RZWIDTH\nsheets = 1\n",
                                      std::string(c.args) + " -o pages", "", TracedRawRegistry(dir));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<uint8_t> page = PagePixels(dir, "pages", c.name, c.magic, c.pixels, c.lines);
        EXPECT_EQ(TracedField(dir, "PixelNum"), long(c.pixels));
        EXPECT_EQ(TracedField(dir, "Width"), c.width);
        EXPECT_EQ(TracedField(dir, "LineNum"), long(c.lines));
        // At the scanner's own resolution every byte is the scanner's, to the last column.
        if (c.lines == 3300 && c.magic[1] == '5') {
            EXPECT_TRUE(page == ExpectedPage(0, 0, c.pixels, c.lines, 1));
        }
        if (c.lines == 3300 && c.magic[1] == '4') {
            EXPECT_TRUE(page == DevicePage(0, 0, c.pixels, 1, c.lines));
        }
    }
}

// The virtual scanner's tone as its documentation states it: a sample v becomes
// (v - 128) x (contrast + 128) / 128 + 128 + brightness, rounded and held to 0..255; a 1-bit
// mode then makes that gray black or white by its own rule (support/one_bit_reference.h).
// Written from that text, not from the scanner's code.
int DocumentedTone(int v, long brightness, long contrast) {
    const long t = std::lround(double(v - 128) * double(contrast + 128) / 128.0) + 128 + brightness;
    return int(std::min(255L, std::max(0L, t)));
}

// The scanner's 1-bit modes and the record's threshold, brightness and contrast: each
// reaches the driver's record as given, and each page is the scanner's, through its tone.
// Values outside the record's ranges, and a threshold for a mode that has none, are refused
// before the driver starts.
TEST(ScanE2E, RzscanModesThresholdBrightnessContrast) {
    struct Case {
        const char* args;
        long scanMode, threshold, brightness, contrast, ditherIndex;
    } cases[] = {
        {"--mode lineart", 0, 128, 0, 0, 0},
        {"--mode lineart --threshold 200 --brightness -128 --contrast 127", 0, 200, -128, 127, 0},
        {"--mode lineart --threshold 1", 0, 1, 0, 0, 0},
        {"--mode lineart-dynamic --brightness=5", 3, 0, 5, 0, 0},
        {"--mode halftone --contrast=-7", 1, 0, 0, -7, 1},
        {"--mode error-diffusion", 5, 0, 0, 0, 0},
        {"--mode gray --brightness 12 --contrast -3", 2, 0, 12, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        rztest::TempDir dir;
        const RunResult r = RunRzscan(dir, kTwoSheets, std::string(c.args) + " --pages 1 -y 50 -o pages", "",
                                      TracedRawRegistry(dir));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(TracedField(dir, "ScanMode"), c.scanMode);
        EXPECT_EQ(TracedField(dir, "Threshold"), c.threshold);
        EXPECT_EQ(TracedField(dir, "Brightness"), c.brightness);
        EXPECT_EQ(TracedField(dir, "Contrast"), c.contrast);
        EXPECT_EQ(TracedField(dir, "DitherIndex"), c.ditherIndex);
        // The scanner applies the tone the application asked for.
        if (c.scanMode == 2) {
            std::vector<uint8_t> expected = ExpectedPage(0, 0, 2550, 591, 1);
            for (uint8_t& v : expected) v = uint8_t(DocumentedTone(v, c.brightness, c.contrast));
            EXPECT_TRUE(PagePixels(dir, "pages", "page-001.pgm", "P5", 2550, 591) == expected);
        } else {
            // The toned gray in the mode asked for; only plain line art takes the
            // application's threshold, and halftone rzscan's pattern.
            const std::vector<uint8_t> sheet = ExpectedPage(0, 0, 2544, 591, 1);
            std::vector<uint8_t> gray = sheet;
            for (uint8_t& v : gray) v = uint8_t(DocumentedTone(v, c.brightness, c.contrast));
            onebit::Form form = OneBitFormOfMode(uint32_t(c.scanMode));
            form.threshold = uint8_t(c.scanMode == 0 ? c.threshold : 0);
            form.ditherIndex = uint8_t(c.ditherIndex);
            const std::vector<uint8_t> page = PagePixels(dir, "pages", "page-001.pbm", "P4", 2544, 591);
            EXPECT_TRUE(page == onebit::Page(gray, 2544, 591, form));
            // Each mode and tone shows on the page: it is not the sheet's plain line art.
            // (Contrast alone moves no sample across the middle.)
            if (c.brightness != 0 || c.scanMode != 0 || c.threshold != 128) {
                EXPECT_FALSE(page == onebit::Page(sheet, 2544, 591, {onebit::Mode::LineArt}))
                    << "the case shows no mode";
            }
        }
    }
    struct Refused {
        const char* args;
        const char* err;
    } refused[] = {
        {"--mode lineart --threshold 256", "bad threshold '256' (1 to 255)"},
        {"--mode lineart --threshold -1", "bad threshold '-1' (1 to 255)"},
        // 0 would ask a scanner for its own threshold, not for a page without black.
        {"--mode lineart --threshold 0", "bad threshold '0' (1 to 255)"},
        {"--threshold 100", "--threshold is for --mode lineart only, not gray"},
        {"--mode halftone --threshold 100", "--threshold is for --mode lineart only, not halftone"},
        {"--mode error-diffusion --threshold 5", "--threshold is for --mode lineart only, not error-diffusion"},
        {"--brightness 128", "bad brightness '128' (-128 to 127)"},
        {"--contrast -129", "bad contrast '-129' (-128 to 127)"},
        {"--brightness 1.5", "bad brightness '1.5' (-128 to 127)"},
        {"--contrast 0x10", "bad contrast '0x10' (-128 to 127)"},
        {"--mode sepia", "unknown mode 'sepia' (color, gray, lineart, lineart-dynamic, halftone or error-diffusion)"},
    };
    for (const Refused& c : refused) {
        ExpectRefused(c.args, c.err);
        rztest::TempDir dir;
        EXPECT_EQ(RunRzscan(dir, kTwoSheets, std::string(c.args) + " -o pages").out.find("Driver started"),
                  std::string::npos);
    }
}

// -o names a folder, made with every missing folder on its path; nothing is made before
// the run is known to scan, and a path that cannot be made is refused before the driver
// starts.
TEST(ScanE2E, RzscanMakesTheWholeOutputPath) {
    rztest::TempDir dir;
    RunResult r = RunRzscan(dir, kTwoSheets, "-o a/b/c --pages 1 -y 50");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FolderEntries(dir.file("a/b/c")), (std::vector<std::string>{"page-001.pgm"}));
    r = RunRzscan(dir, kTwoSheets, "-o '" + dir.file("abs/d") + "' --pages 1 -y 50");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FolderEntries(dir.file("abs/d")), (std::vector<std::string>{"page-001.pgm"}));
    // Refused by the scanner: no folder at all.
    r = RunRzscan(dir, kTwoSheets, "-o e/f --resolution 50");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_FALSE(rztest::Exists(dir.file("e")));
    // A file on the way.
    rztest::WriteFile(dir.file("file"), "x");
    r = RunRzscan(dir, kTwoSheets, "-o file/g/h");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot use the output folder file/g/h: file is not a folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Driver started"), std::string::npos) << r.out;
    if (::geteuid() != 0) {
        // A folder this user may not add to (root may add to any).
        ::mkdir(dir.file("ro").c_str(), 0555);
        r = RunRzscan(dir, kTwoSheets, "-o ro/i/j");
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_NE(r.err.find("cannot use the output folder ro/i/j: cannot create folders in ro"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("Driver started"), std::string::npos) << r.out;
        ::chmod(dir.file("ro").c_str(), 0755);
    }
}

// -L with -d checks only the scanner at that address, and exits 4 when there is none, as
// a scan does.
TEST(ScanE2E, RzscanListsTheScannerAtTheAddressGiven) {
    const char* const twoScanners = "count = 2\nserial = RZLIST\n";
    rztest::TempDir dir;
    RunResult r = RunRzscan(dir, twoScanners, "-L");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const size_t at = r.out.find("[2] address ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t from = at + std::string("[2] address ").size();
    const std::string second = r.out.substr(from, r.out.find('\n', from) - from);
    const size_t first = r.out.find("[1] address ") + std::string("[1] address ").size();
    const std::string one = r.out.substr(first, r.out.find('\n', first) - first);

    r = RunRzscan(dir, twoScanners, "-L -d nosuch");
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("rzscan: no scanner at address nosuch"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("  open "), std::string::npos) << r.out;

    r = RunRzscan(dir, twoScanners, "-L -d '" + second + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("  open " + second + ": "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  open " + one + ": "), std::string::npos) << r.out;
}

// A pattern's own extension says what the file holds: it must be the mode's (or .pnm).
TEST(ScanE2E, RzscanBatchExtensionMatchesTheMode) {
    struct Case {
        const char* args;
        const char* file;    // written, with its magic; null: refused
        const char* magic;
    } cases[] = {
        {"--batch=x%d.ppm", nullptr, nullptr},
        {"--mode color --batch=x%d.pgm", nullptr, nullptr},
        {"--mode lineart --batch=x%d.Ppm", nullptr, nullptr},
        {"--mode lineart --batch=x%d.PBM", "x1.PBM", "P4"},
        {"--mode color --batch=x%d.ppm", "x1.ppm", "P6"},
        {"--batch=x%d.pnm", "x1.pnm", "P5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        rztest::TempDir dir;
        const RunResult r = RunRzscan(dir, kTwoSheets, std::string(c.args) + " --pages 1 -y 20 -o pages");
        if (!c.file) {
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_NE(r.err.find("files (or give .pnm)"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("Driver started"), std::string::npos) << r.out;
            EXPECT_FALSE(rztest::Exists(dir.file("pages")));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(rztest::ReadFile(dir.file(std::string("pages/") + c.file)).substr(0, 3), std::string(c.magic) + "\n");
    }
}

// --help prints the usage at once, also while the driver waits for a scanner that another
// program holds, and says why the scanner's own section is missing when it is.
TEST(ScanE2E, RzscanHelpComesAtOnceAndSaysWhyTheScannerIsMissing) {
    {
        rztest::TempDir dir;
        RunResult r = RunRzscan(dir, "count = 0\n", "--help");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
        EXPECT_NE(r.err.find("rzscan: the scanner's own values are not shown: no scanner found"), std::string::npos)
            << r.err;
        // What --batch takes, as the parser takes it.
        EXPECT_NE(r.out.find("one %d (flag 0 and a width)"), std::string::npos) << r.out;
        r = RunRzscan(dir, kTwoSheets, "--help -d nowhere");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("the scanner's own values are not shown: no scanner at address nowhere"),
                  std::string::npos)
            << r.err;
        r = RunRzscan(dir, kTwoSheets, "--help");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("  --mode color gray lineart lineart-dynamic halftone error-diffusion\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  multiple of 8 pixels per line: lineart lineart-dynamic halftone error-diffusion\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    rztest::TempDir dir;
    const std::vector<int> held = HoldTheScanner(dir);
    ASSERT_FALSE(held.empty()) << "no lock file in " << dir.file("rzdrv");
    FILE* out = nullptr;
    const pid_t pid = StartRzscan(dir, "--help", &out);
    ASSERT_GT(pid, 0);
    ASSERT_NE(out, nullptr);
    char line[512] = {};
    const bool gotLine = std::fgets(line, sizeof line, out) != nullptr;
    // The usage came while rzscan still waits for the scanner.
    int st = 0;
    const pid_t early = ::waitpid(pid, &st, WNOHANG);
    std::string outText = line;
    while (std::fgets(line, sizeof line, out)) outText += line;
    std::fclose(out);
    if (early == 0) {
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    }
    for (int fd : held) ::close(fd);
    const std::string err = rztest::ReadFile(dir.file("err.txt"));
    ASSERT_TRUE(gotLine);
    EXPECT_EQ(outText.rfind("Usage: ", 0), 0u) << outText;
    EXPECT_EQ(early, 0) << "the usage came only when rzscan ended";
    ASSERT_TRUE(WIFEXITED(st)) << outText << err;
    EXPECT_EQ(WEXITSTATUS(st), 0) << outText << err;
    EXPECT_NE(err.find("rzscan: the scanner's own values are not shown: cannot open "), std::string::npos) << err;
    EXPECT_NE(err.find(": -2000 (the scanner is locked by another program)"), std::string::npos) << err;
}

// Standard output goes a line at a time, so that in one log with standard error every line
// stands where it happened: the scanner's line before the failure of its first page.
TEST(ScanE2E, RzscanLinesKeepTheirOrderInOneLog) {
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("scanners.txt"), "count = 1\nserial = RZLOG\nsheets = 2\n"
                                                "fault = jam op=read type=0 sheet=0 skip=1\n");
    const std::string cmd = "cd '" + dir.path() + "' && " + RunEnvironment(dir) + "'" + RzscanPath() +
                            "' -o pages > log.txt 2>&1";
    const int s = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(s));
    EXPECT_EQ(WEXITSTATUS(s), 1);
    const std::string log = rztest::ReadFile(dir.file("log.txt"));
    const size_t scanner = log.find("Scanner "), failed = log.find("rzscan: scanning failed: -2013"),
                 written = log.find("0 pages written to pages");
    ASSERT_NE(scanner, std::string::npos) << log;
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(written, std::string::npos) << log;
    EXPECT_LT(scanner, failed) << log;
    EXPECT_LT(failed, written) << log;
}

// The README's first command, run twice as it stands: the second run replaces the first's
// pages.
TEST(ScanE2E, RzscanReadmeQuickStartRunsAgain) {
    const std::string readme = rztest::ReadFile(RZ_TEST_SOURCE_DIR "/README.md");
    const size_t call = readme.find("./build/tools/rzscan ");
    ASSERT_NE(call, std::string::npos);
    const size_t lineStart = readme.rfind('\n', call) + 1;
    const std::string line = readme.substr(lineStart, readme.find('\n', call) - lineStart);
    // From the environment of the run on: the build before it is this build.
    const size_t from = line.find("RZDRV_VIRTUAL_SCANNERS=");
    ASSERT_NE(from, std::string::npos) << line;
    std::string run = line.substr(from);
    run.replace(run.find("./build/tools/rzscan"), std::string("./build/tools/rzscan").size(), "'" + RzscanPath() + "'");
    rztest::TempDir dir;
    rztest::WriteFile(dir.file("scanners.txt"), "count = 1\nserial = RZREADME\nsheets = 5\n");
    const std::string cmd = "cd '" + dir.path() + "' && export " + RunEnvironment(dir) + "&& " + run + " > out.txt 2>&1";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int s = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(s));
        EXPECT_EQ(WEXITSTATUS(s), 0) << run << "\n" << rztest::ReadFile(dir.file("out.txt"));
        EXPECT_EQ(FolderEntries(dir.file("rzscan-pages")),
                  (std::vector<std::string>{"page-001.pgm", "page-002.pgm", "page-003.pgm"}));
    }
}
