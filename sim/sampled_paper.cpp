/*
 * Resamples a page of one resolution to another by area averaging. Taps finds, for one device
 * pixel along an axis, the paper pixels it overlaps and by how much. Sample multiplies the
 * horizontal and vertical taps for one value. Row caches the horizontal taps for the last width
 * asked and reads each paper row it needs once per vertical tap. SampleForWindow returns the paper
 * unwrapped when no resampling applies.
 */
#include "sim/sampled_paper.h"

#include <algorithm>

namespace sim {
SampledPaper::SampledPaper(std::unique_ptr<PageImage> paper, uint32_t paperDpi, uint32_t xRes, uint32_t yRes)
    : paper_(std::move(paper)), dpi_(paperDpi), xRes_(xRes), yRes_(yRes) {}

void SampledPaper::Taps(uint32_t i, uint32_t paperDpi, uint32_t res, std::vector<Tap>* out) {
    // Device pixel i spans [i D, (i + 1) D) and paper pixel p spans [p R, (p + 1) R), in
    // units of 1 / (D R) inch.
    const uint64_t D = paperDpi, R = res, from = uint64_t(i) * D, to = from + D;
    out->clear();
    // Starts at the paper pixel holding the device pixel's left edge and stops at the first that
    // begins at or past its right edge. Example: paperDpi 300, res 200, i 1 gives from 300 and to
    // 600, so p 1 has weight 100 and p 2 has weight 200, which sum to 300.
    for (uint64_t p = from / R; p * R < to; ++p) {
        const uint64_t lo = std::max(from, p * R), hi = std::min(to, (p + 1) * R);
        out->push_back(Tap{uint32_t(std::min<uint64_t>(p, UINT32_MAX)), uint32_t(hi - lo)});
    }
}

uint32_t SampledPaper::Scaled(uint32_t paperLength) const {
    // Rounds up: 10 paper lines at 300 dpi scanned at 200 give (2000 + 299) / 300 = 7 lines.
    return uint32_t(std::min<uint64_t>((uint64_t(paperLength) * yRes_ + dpi_ - 1) / dpi_, UINT32_MAX));
}

uint32_t SampledPaper::Height() const { return Scaled(paper_->Height()); }

uint32_t SampledPaper::PaperLines() const { return Scaled(paper_->PaperLines()); }

uint8_t SampledPaper::Sample(uint32_t x, uint32_t y, uint32_t c) const {
    std::vector<Tap> across, down;
    Taps(x, dpi_, xRes_, &across);
    Taps(y, dpi_, yRes_, &down);
    uint64_t sum = 0;
    for (const Tap& v : down)
        for (const Tap& h : across) sum += uint64_t(v.weight) * h.weight * paper_->Sample(h.index, v.index, c);
    // Each axis's weights sum to dpi_, so the full weight is dpi_ squared, and adding half of it
    // before dividing rounds half up.
    const uint64_t area = uint64_t(dpi_) * dpi_;
    return uint8_t((sum + area / 2) / area);
}

void SampledPaper::Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const {
    if (pixels == 0 || channels == 0) return;
    // Taps depend only on x and the resolutions, so they are rebuilt only when the requested width
    // changes.
    if (tapPixels_ != pixels) {
        tapStart_.assign(size_t(pixels) + 1, 0);
        taps_.clear();
        std::vector<Tap> one;
        for (uint32_t x = 0; x < pixels; ++x) {
            tapStart_[x] = uint32_t(taps_.size());
            Taps(x, dpi_, xRes_, &one);
            taps_.insert(taps_.end(), one.begin(), one.end());
        }
        tapStart_[pixels] = uint32_t(taps_.size());
        tapPixels_ = pixels;
    }
    // The paper pixels the row reaches (those beyond the picture come back white).
    const uint32_t sourcePixels = taps_.back().index + 1;
    source_.resize(size_t(sourcePixels) * channels);
    sums_.assign(size_t(pixels) * channels, 0);
    std::vector<Tap> down;
    Taps(y, dpi_, yRes_, &down);
    for (const Tap& v : down) {
        // Asking for sourcePixels per paper row covers every tap index of the row.
        paper_->Row(v.index, sourcePixels, channels, source_.data());
        for (uint32_t x = 0; x < pixels; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                uint64_t s = 0;
                for (uint32_t t = tapStart_[x]; t < tapStart_[x + 1]; ++t)
                    s += uint64_t(taps_[t].weight) * source_[size_t(taps_[t].index) * channels + c];
                sums_[size_t(x) * channels + c] += s * v.weight;
            }
        }
    }
    const uint64_t area = uint64_t(dpi_) * dpi_;
    for (size_t k = 0; k < sums_.size(); ++k) out[k] = uint8_t((sums_[k] + area / 2) / area);
}

std::unique_ptr<PageImage> SampleForWindow(std::unique_ptr<PageImage> paper, uint32_t paperDpi, uint32_t xRes,
                                           uint32_t yRes) {
    // A null paper stays null, and a zero resolution returns the paper unsampled instead of
    // dividing by zero.
    if (!paper || paperDpi == 0 || xRes == 0 || yRes == 0 || (xRes == paperDpi && yRes == paperDpi)) return paper;
    return std::unique_ptr<PageImage>(new SampledPaper(std::move(paper), paperDpi, xRes, yRes));
}
}  // namespace sim
