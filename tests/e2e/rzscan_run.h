// The example application rzscan run as a user runs it, in a private folder with its own
// virtual scanners, configuration, state and lock folders; and readers of its page files.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "paper_pages.h"
#include "support/temp_env.h"

namespace rzscantest {

inline std::string RzscanPath() {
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
inline std::string RunEnvironment(const rztest::TempDir& dir) {
    return "RZDRV_VIRTUAL_SCANNERS='" + dir.file("scanners.txt") + "' RZDRV_REGISTRY='" RZ_TEST_SOURCE_DIR
           "/tools/rzscan.reg' XDG_STATE_HOME='" + dir.path() + "/state' XDG_RUNTIME_DIR='" + dir.path() + "' ";
}

// Runs rzscan in dir with the virtual scanners of `scanners` and the example configuration;
// `pre` runs first in the same shell, `env` overrides variables.
inline RunResult RunRzscan(const rztest::TempDir& dir, const std::string& scanners, const std::string& args,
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

// The pixels of a binary PNM file (P4 without, P5 or P6 with maximum 255) and its size.
inline bool ReadPnm(const std::string& path, const char* magic, uint32_t* w, uint32_t* h,
                    std::vector<uint8_t>* pixels) {
    // The header alone first (sscanf would measure a whole page), then the pixels straight
    // into their vector.
    std::string head;
    if (!rztest::ReadFileInto(path, &head, 0, 64)) return false;
    char m[3] = {};
    unsigned W = 0, H = 0, max = 255;
    int used = 0;
    const bool bits = std::string(magic) == "P4";
    const int want = bits ? 3 : 4;
    const int got = bits ? std::sscanf(head.c_str(), "%2s %u %u%n", m, &W, &H, &used)
                         : std::sscanf(head.c_str(), "%2s %u %u %u%n", m, &W, &H, &max, &used);
    if (got != want || std::string(m) != magic || max != 255 || size_t(used) >= head.size()) return false;
    *w = W;
    *h = H;
    rztest::ReadFileInto(path, pixels, size_t(used) + 1);
    return true;
}

// Page file `name` of folder `folder` in dir: its pixels, after checking its size.
// Empty when the file is not such a page.
inline std::vector<uint8_t> PagePixels(const rztest::TempDir& dir, const std::string& folder, const std::string& name,
                                       const char* magic, uint32_t pixels, uint32_t lines) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> out;
    const std::string path = dir.path() + "/" + folder + "/" + name;
    EXPECT_TRUE(ReadPnm(path, magic, &w, &h, &out)) << path;
    EXPECT_EQ(w, pixels) << path;
    EXPECT_EQ(h, lines) << path;
    if (w != pixels || h != lines) return {};
    return out;
}

// Page `number` (from 1) of rzscan's default names, Letter size at 300 dpi: the feeder's
// whole width, 215.9 mm, is 2550 pixels.
constexpr uint32_t kLetterPixels = 2550;

inline std::vector<uint8_t> LetterPage(const rztest::TempDir& dir, const std::string& folder, uint32_t number,
                                       const char* magic) {
    char name[64];
    std::snprintf(name, sizeof name, "page-%03u.%s", number, magic[1] == '6' ? "ppm" : "pgm");
    return PagePixels(dir, folder, name, magic, kLetterPixels, 3300);
}

// The scan length of a Letter page. The virtual scanner's sheets, generated or PNM paper,
// fill whatever length is scanned (unless "sheet-lines" makes them shorter): without it
// rzscan scans the whole area, 355.6 mm.
constexpr const char* kLetterLength = " -y 279.4";

// A configuration whose scanner sends colour and gray pages raw.
constexpr const char* kRawRegistry =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n\"LLDScanRealRaw\"=dword:00000001\n";

// A scanner whose feeder holds `pages` pages of paper of Letter size at 300 dpi.
inline std::string PaperScanner(const rztest::TempDir& dir, const std::string& serial, uint32_t pages,
                                uint32_t channels) {
    scane2e::WritePaper(dir.path(), pages, kLetterPixels, 3300, channels);
    return "count = 1\nserial = " + serial + "\npages = " + dir.path() + "\n";
}

// Names in a folder, hidden ones included, sorted; empty when the folder is absent.
inline std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace rzscantest
