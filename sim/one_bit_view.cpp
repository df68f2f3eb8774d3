#include "sim/one_bit_view.h"

#include <algorithm>
#include <vector>

namespace sim {
namespace {
// The scanner's patterns. A dark area grows from the highest ranks down.
// 1: dispersed dot (Bayer), 8 x 8.
constexpr uint8_t kBayer8[64] = {
    0,  32, 8,  40, 2,  34, 10, 42,  //
    48, 16, 56, 24, 50, 18, 58, 26,  //
    12, 44, 4,  36, 14, 46, 6,  38,  //
    60, 28, 52, 20, 62, 30, 54, 22,  //
    3,  35, 11, 43, 1,  33, 9,  41,  //
    51, 19, 59, 27, 49, 17, 57, 25,  //
    15, 47, 7,  39, 13, 45, 5,  37,  //
    63, 31, 55, 23, 61, 29, 53, 21,
};
// 2: dispersed dot (Bayer), 4 x 4.
constexpr uint8_t kBayer4[16] = {
    0,  8, 2,  10,  //
    12, 4, 14, 6,   //
    3,  11, 1, 9,   //
    15, 7, 13, 5,
};
// 3: clustered dot, 4 x 4: a dark dot grows from the cell's middle.
constexpr uint8_t kClustered4[16] = {
    3, 10, 9,  2,  //
    11, 15, 14, 8,  //
    4, 12, 13, 7,  //
    0, 5,  6,  1,
};
// 4: line screen, lines across the page every 4 lines, growing from line 1.
constexpr uint8_t kLines4[16] = {
    7,  5,  6,  4,   //
    15, 13, 14, 12,  //
    11, 9,  10, 8,   //
    3,  1,  2,  0,
};
// 5: diagonal line screen, 4 x 4, lines rising to the right.
constexpr uint8_t kDiagonal4[16] = {
    12, 8,  0,  4,   //
    9,  1,  5,  13,  //
    2,  6,  14, 10,  //
    7,  15, 11, 3,
};
constexpr HalftonePattern kPatterns[kHalftonePatterns] = {
    {8, 8, kBayer8}, {4, 4, kBayer4}, {4, 4, kClustered4}, {4, 4, kLines4}, {4, 4, kDiagonal4},
};

// floor(a / 16) for any sign.
int32_t FloorDiv16(int32_t a) { return a >= 0 ? a / 16 : -((-a + 15) / 16); }

class OneBitPage : public PageImage {
public:
    enum class Mode { Threshold, Dynamic, Halftone, Diffusion };
    OneBitPage(std::unique_ptr<PageImage> inner, const ScanWindow& w, Mode mode)
        : inner_(std::move(inner)),
          mode_(mode),
          width_(w.pixelNum),
          threshold_(w.threshold != 0 ? w.threshold : 128),
          invert_((w.speedFilterInvert & 1) != 0),
          pattern_(HalftonePatternOf(w.ditherIndex)),
          gray_(width_),
          line_(width_) {
        if (mode_ == Mode::Halftone) {
            const uint32_t cells = uint32_t(pattern_.rows) * pattern_.columns;
            for (uint32_t i = 0; i < cells; ++i)
                cellThreshold_.push_back(uint16_t(128 * (2 * pattern_.ranks[i] + 1) / cells));
        }
    }

    uint8_t Sample(uint32_t x, uint32_t y, uint32_t) const override {
        if (x >= width_) return 255;
        Draw(y);
        return line_[x];
    }
    uint32_t Height() const override { return inner_->Height(); }
    uint32_t PaperLines() const override { return inner_->PaperLines(); }
    void Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const override {
        Draw(y);
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < channels; ++c) *out++ = x < width_ ? line_[x] : 255;
    }

private:
    // line_ becomes window line y.
    void Draw(uint32_t y) const {
        if (drawn_ && y == drawnY_) return;
        if (mode_ != Mode::Diffusion) {
            DrawLine(y);
        } else {
            // Lines depend on the lines above: go on from the last one, or start the page again.
            if (!drawn_ || y < drawnY_) {
                below_.assign(size_t(width_) + 2, 0);
                drawnY_ = 0;
                DrawLine(0);
            }
            while (drawnY_ < y) DrawLine(drawnY_ + 1);
        }
        drawn_ = true;
        drawnY_ = y;
    }

    void DrawLine(uint32_t y) const {
        drawnY_ = y;
        if (width_ == 0) return;
        inner_->Row(y, width_, 1, gray_.data());
        switch (mode_) {
        case Mode::Threshold:
            for (uint32_t x = 0; x < width_; ++x) line_[x] = Ink(gray_[x] < threshold_);
            break;
        case Mode::Dynamic: {
            // A running sum over x - 4 .. x + 4.
            uint32_t sum = 0, from = 0, to = 0;  // the sum holds samples [from, to)
            for (uint32_t x = 0; x < width_; ++x) {
                const uint32_t lo = x >= 4 ? x - 4 : 0, hi = std::min(width_, x + 5);
                while (to < hi) sum += gray_[to++];
                while (from < lo) sum -= gray_[from++];
                const uint32_t t = std::clamp<uint32_t>(sum / (hi - lo), 64, 192);
                line_[x] = Ink(gray_[x] < t);
            }
            break;
        }
        case Mode::Halftone: {
            const uint32_t row = y % pattern_.rows;
            const uint16_t* cells = &cellThreshold_[size_t(row) * pattern_.columns];
            for (uint32_t x = 0; x < width_; ++x) line_[x] = Ink(gray_[x] < cells[x % pattern_.columns]);
            break;
        }
        case Mode::Diffusion: {
            // below_[x + 1] holds what pixel x of this line was sent from the line above.
            std::vector<int32_t>& acc = below_;
            next_.assign(size_t(width_) + 2, 0);
            for (uint32_t x = 0; x < width_; ++x) {
                const int32_t v = int32_t(gray_[x]) + FloorDiv16(acc[x + 1] + 8);
                const bool black = v < 128;
                const int32_t e = black ? v : v - 255;
                line_[x] = Ink(black);
                if (x + 1 < width_) {
                    acc[x + 2] += 7 * e;
                    next_[x + 2] += e;
                }
                if (x > 0) next_[x] += 3 * e;
                next_[x + 1] += 5 * e;
            }
            below_.swap(next_);
            break;
        }
        }
    }

    uint8_t Ink(bool black) const { return black != invert_ ? 0 : 255; }

    std::unique_ptr<PageImage> inner_;
    Mode mode_;
    uint32_t width_;
    uint32_t threshold_;
    bool invert_;
    HalftonePattern pattern_;
    std::vector<uint16_t> cellThreshold_;
    // The last line drawn, and error diffusion's error for the line after it. A page is
    // drawn by one thread at a time.
    mutable std::vector<uint8_t> gray_, line_;
    mutable std::vector<int32_t> below_, next_;
    mutable bool drawn_ = false;
    mutable uint32_t drawnY_ = 0;
};
}  // namespace

HalftonePattern HalftonePatternOf(uint8_t ditherIndex) {
    return kPatterns[ditherIndex >= 1 && ditherIndex <= kHalftonePatterns ? ditherIndex - 1 : 0];
}

std::unique_ptr<PageImage> OneBitView(std::unique_ptr<PageImage> sheet, const ScanWindow& w) {
    if (!sheet || w.bitsPerPixel != 1) return sheet;
    const bool invert = (w.speedFilterInvert & 1) != 0;
    OneBitPage::Mode mode;
    switch (w.imageType & 0x00FFFFFFu) {
    case 0x1:
        if (w.dynamicThreshold != 0) {
            mode = OneBitPage::Mode::Dynamic;
        } else {
            // Packing makes a sample below 128 black: the scanner's own threshold as it is.
            if (!invert && (w.threshold == 0 || w.threshold == 128)) return sheet;
            mode = OneBitPage::Mode::Threshold;
        }
        break;
    case 0x2: mode = OneBitPage::Mode::Halftone; break;
    case 0x4: mode = OneBitPage::Mode::Diffusion; break;
    default: return sheet;
    }
    return std::unique_ptr<PageImage>(new OneBitPage(std::move(sheet), w, mode));
}
}  // namespace sim
