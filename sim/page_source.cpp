/*
 * Supplies sheets to the feeder from two sources. The generated source keeps a count of sheets
 * left and builds front and rear images from the feed number, so Peek looks ahead any distance
 * without side effects. The directory source lists PNM files once at Open and walks them with a
 * cursor. Each Feed loads one file, or two when two-sided, samples them for the window's
 * resolution, and moves the cursor past the files it took even when loading fails. PeekNext does
 * the same load without moving the cursor.
 */
#include "sim/page_source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/generated_page.h"
#include "sim/pnm_image.h"
#include "sim/sampled_paper.h"

namespace sim {
namespace {
bool HasPnmExtension(const std::string& name) {
    // The extension is the text after the last dot and is compared case-blind, so "scan.PGM"
    // matches; a name without a dot is rejected.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == "pnm" || ext == "pbm" || ext == "pgm" || ext == "ppm";
}

// A missing back of the last odd file is a blank white page.
class BlankPage : public PageImage {
public:
    explicit BlankPage(uint32_t height) : height_(height) {}
    uint8_t Sample(uint32_t, uint32_t, uint32_t) const override { return 255; }
    uint32_t Height() const override { return height_; }
    // One memset for the whole row instead of a Sample call per byte.
    void Row(uint32_t, uint32_t pixels, uint32_t channels, uint8_t* out) const override {
        std::memset(out, 255, size_t(pixels) * channels);
    }

private:
    uint32_t height_;
};
}  // namespace

bool GeneratedPageSource::Feed(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes,
                               std::unique_ptr<PageImage>* front, std::unique_ptr<PageImage>* rear,
                               std::string* error) {
    // The fed sheet is built by Peek itself, so it matches what a look ahead showed.
    if (!Peek(twoSided, 0, sheet, xRes, yRes, front, rear)) {
        *error = "feeder empty";
        return false;
    }
    // Peek failed when left_ was 0, so this decrement cannot wrap.
    --left_;
    return true;
}

bool GeneratedPageSource::Peek(bool, uint32_t ahead, uint32_t sheet, uint32_t, uint32_t,
                               std::unique_ptr<PageImage>* front, std::unique_ptr<PageImage>* rear) const {
    // With two sheets left, ahead 0 and 1 succeed and ahead 2 fails.
    if (ahead >= left_) return false;
    front->reset(new GeneratedPage(sheet, 0, 0, paperLines_));
    rear->reset(new GeneratedPage(sheet, 1, 0, paperLines_));
    return true;
}

std::unique_ptr<PnmDirectorySource> PnmDirectorySource::Open(const std::string& dir, uint32_t dpi,
                                                             std::string* error) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        *error = "cannot list page directory " + dir;
        return nullptr;
    }
    auto src = std::unique_ptr<PnmDirectorySource>(new PnmDirectorySource);
    src->dpi_ = dpi;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Hidden entries, "." and ".." among them, are skipped.
        if (name.empty() || name[0] == '.' || !HasPnmExtension(name)) continue;
        struct stat st;
        const std::string full = dir + "/" + name;
        // Only regular files are kept; stat follows symbolic links, so a link to a file is kept.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) src->files_.push_back(full);
    }
    closedir(d);
    // Every path shares the same directory prefix, so sorting full paths gives name order.
    std::sort(src->files_.begin(), src->files_.end());
    return src;
}

uint32_t PnmDirectorySource::SheetsLeft(bool twoSided) const {
    // Two-sided, five files give three sheets, the last with a blank back.
    const size_t left = files_.size() - next_;
    return uint32_t(twoSided ? (left + 1) / 2 : left);
}

bool PnmDirectorySource::LoadSheet(size_t at, bool twoSided, uint32_t xRes, uint32_t yRes,
                                   std::unique_ptr<PageImage>* front, std::unique_ptr<PageImage>* rear, size_t* files,
                                   std::string* error) const {
    if (at >= files_.size()) {
        *error = "feeder empty";
        return false;
    }
    *files = 1;
    auto f = PnmImage::Load(files_[at], error);
    if (!f) return false;
    std::unique_ptr<PageImage> r;
    // The back is the following file only when two-sided and one remains; otherwise a white page
    // of the front's height.
    if (twoSided && at + 1 < files_.size()) {
        *files = 2;
        r = PnmImage::Load(files_[at + 1], error);
        // *files is already 2, so an unreadable back takes both files.
        if (!r) return false;
    } else {
        r.reset(new BlankPage(f->Height()));
    }
    *front = SampleForWindow(std::move(f), dpi_, xRes, yRes);
    *rear = SampleForWindow(std::move(r), dpi_, xRes, yRes);
    return true;
}

bool PnmDirectorySource::Feed(bool twoSided, uint32_t, uint32_t xRes, uint32_t yRes, std::unique_ptr<PageImage>* front,
                              std::unique_ptr<PageImage>* rear, std::string* error) {
    size_t files = 0;
    const bool ok = LoadSheet(next_, twoSided, xRes, yRes, front, rear, &files, error);
    next_ += files;   // a file that cannot be read is taken off the stack all the same
    return ok;
}

bool PnmDirectorySource::PeekNext(bool twoSided, uint32_t, uint32_t xRes, uint32_t yRes,
                                  std::unique_ptr<PageImage>* front, std::unique_ptr<PageImage>* rear) const {
    size_t files = 0;
    // The reason is dropped; a peek reports only false.
    std::string error;
    return LoadSheet(next_, twoSided, xRes, yRes, front, rear, &files, &error);
}
}  // namespace sim
