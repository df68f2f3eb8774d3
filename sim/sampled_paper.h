// Paper as the scanner sees it: a page of its own resolution (PNM paper) sampled
// at the window's x and y resolution, so the same sheet covers the same area at every
// resolution. A device pixel is the average of the paper over the device pixel's own area:
// paper pixels it covers in part weigh by the part covered, and paper beyond the picture
// is white. Reducing thus averages whole areas; enlarging repeats a paper pixel and blends
// two where a device pixel straddles their edge. Sums are exact integers; the average is
// rounded half up.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/page_image.h"

namespace sim {
class RZ_SIM_EXPORT SampledPaper : public PageImage {
public:
    // paperDpi, xRes and yRes above 0.
    SampledPaper(std::unique_ptr<PageImage> paper, uint32_t paperDpi, uint32_t xRes, uint32_t yRes);

    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override;
    // The paper's own lengths at the window's resolution, rounded up (0 stays 0).
    uint32_t Height() const override;
    uint32_t PaperLines() const override;
    void Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const override;

    // Paper pixels under device pixel i of an axis scanned at `res` dpi, with their weights
    // (the covered part, in units of 1 / (paperDpi x res) inch; they add up to paperDpi).
    struct Tap {
        uint32_t index;
        uint32_t weight;
    };
    static void Taps(uint32_t i, uint32_t paperDpi, uint32_t res, std::vector<Tap>* out);

private:
    uint32_t Scaled(uint32_t paperLength) const;

    std::unique_ptr<PageImage> paper_;
    uint32_t dpi_, xRes_, yRes_;
    // Row: the taps of every pixel of the last width asked, and scratch rows. A page is
    // drawn by one thread at a time (the scanner's lock).
    mutable uint32_t tapPixels_ = 0;
    mutable std::vector<uint32_t> tapStart_;  // first tap of pixel x; tapStart_[pixels] ends
    mutable std::vector<Tap> taps_;
    mutable std::vector<uint8_t> source_;
    mutable std::vector<uint64_t> sums_;
};

// Paper of paperDpi as a window of xRes x yRes dpi sees it: the paper itself at its own
// resolution (or when a resolution is 0), else the sampled paper.
RZ_SIM_EXPORT std::unique_ptr<PageImage> SampleForWindow(std::unique_ptr<PageImage> paper, uint32_t paperDpi,
                                                         uint32_t xRes, uint32_t yRes);
}  // namespace sim
