// A page read from a PNM file: P4 (bi-level), P5 (gray) or P6 (colour), 8 or 16 bits.
// Pixels outside the picture are white, so a window wider or longer than the file pads.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/page_image.h"

namespace sim {
class RZ_SIM_EXPORT PnmImage : public PageImage {
public:
    // nullptr and a reason when the file cannot be read or is not a PNM picture.
    static std::unique_ptr<PnmImage> Load(const std::string& path, std::string* error);
    static std::unique_ptr<PnmImage> Parse(const std::vector<uint8_t>& file, std::string* error);

    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override;
    uint32_t Height() const override { return height_; }
    // Whole rows straight from the loaded samples.
    void Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const override;
    uint32_t Width() const { return width_; }
    uint32_t Channels() const { return channels_; }

private:
    uint32_t width_ = 0, height_ = 0, channels_ = 1;
    std::vector<uint8_t> samples_;  // 8-bit samples, channels_ per pixel
};
}  // namespace sim
