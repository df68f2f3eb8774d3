// Runs the API fuzz target's call sequences without libFuzzer, so builds that libFuzzer
// does not serve (GCC, ThreadSanitizer) replay them too: every file of a folder, then a
// fixed stream of pseudo-random sequences. A fault aborts; a hang meets the test's time-out.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sim/scanner_set.h"
#include "sim/virtual_scanner.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// Inputs longer than the fuzz runs' -max_len are cut there.
constexpr size_t kMaxInput = 256;

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER RANDOM-SEQUENCES\n", argv[0]);
        return 2;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    size_t runs = 0;
    const std::vector<std::string> corpus = Files(argv[1]);
    if (corpus.empty()) {
        std::fprintf(stderr, "no input in %s\n", argv[1]);
        return 1;
    }
    for (const std::string& path : corpus) {
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        data.resize(std::min(data.size(), kMaxInput));
        LLVMFuzzerTestOneInput(data.data(), data.size());
        ++runs;
    }
    std::mt19937 rng(20261213);
    const long count = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < count; ++i) {
        std::vector<uint8_t> data(16 + rng() % 112);
        for (uint8_t& b : data) b = uint8_t(rng());
        LLVMFuzzerTestOneInput(data.data(), data.size());
        ++runs;
    }
    // The sequences must have reached the scanner, or they prove nothing.
    const auto vs = sim::ScannerSet::Instance().BySerial("FUZZ");
    const uint32_t sheets = vs ? vs->SheetsFed() : 0;
    if (sheets == 0) {
        std::fprintf(stderr, "no sheet was scanned\n");
        return 1;
    }
    std::printf("%zu sequences replayed, %u sheets scanned\n", runs, unsigned(sheets));
    return 0;
}
