#include "sim/window_view.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sim {
namespace {
uint32_t Clamp(uint64_t v) { return uint32_t(std::min<uint64_t>(v, UINT32_MAX)); }

class WindowedPage : public PageImage {
public:
    WindowedPage(std::unique_ptr<PageImage> inner, const WindowPlacement& p) : inner_(std::move(inner)), p_(p) {}

    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override {
        return inner_->Sample(Clamp(uint64_t(x) + p_.ox), Clamp(uint64_t(y) + p_.oy),
                              p_.plane < 0 ? c : uint32_t(p_.plane));
    }
    uint32_t Height() const override { return Below(inner_->Height()); }
    uint32_t PaperLines() const override { return Below(inner_->PaperLines()); }
    void Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const override {
        if (pixels == 0 || channels == 0) return;
        const uint32_t sheetY = Clamp(uint64_t(y) + p_.oy);
        if (p_.ox == 0 && p_.plane < 0) return inner_->Row(sheetY, pixels, channels, out);
        // The sheet's row from its first pixel: generated and sampled pages draw whole rows.
        const uint32_t have = p_.plane < 0 ? channels : 3;
        row_.resize((size_t(pixels) + p_.ox) * have);
        inner_->Row(sheetY, pixels + p_.ox, have, row_.data());
        const uint8_t* from = row_.data() + size_t(p_.ox) * have;
        if (p_.plane < 0) {
            std::memcpy(out, from, size_t(pixels) * channels);
            return;
        }
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < channels; ++c) *out++ = from[size_t(x) * 3 + uint32_t(p_.plane)];
    }

private:
    // Lines of the sheet below Top; 0 (no own length) stays 0.
    uint32_t Below(uint32_t lines) const { return lines == 0 ? 0 : lines > p_.oy ? lines - p_.oy : 1; }

    std::unique_ptr<PageImage> inner_;
    WindowPlacement p_;
    // A page is drawn by one thread at a time (see PageImage users).
    mutable std::vector<uint8_t> row_;
};
}  // namespace

WindowPlacement PlacementOfWindow(const ScanWindow& w) {
    WindowPlacement p;
    p.ox = Clamp(uint64_t(w.left) * w.xRes / 300);
    p.oy = Clamp(uint64_t(w.top) * w.yRes / 300);
    const uint32_t type = w.imageType & 0x00FFFFFFu;
    if (w.bitsPerPixel == 8) {
        switch (type) {
        case 0x400: p.plane = 1; break;
        case 0x800: p.plane = 2; break;
        default: break;
        }
    }
    // A gray or 1-bit window drops colours with its filter (byte 55 bits 1-4): red, green or
    // blue alone; 0 (and any other value) keeps the scanner's own gray.
    const uint32_t filter = (w.speedFilterInvert >> 1) & 15;
    const bool grayTypes = type == 0x1 || type == 0x2 || type == 0x4 || type == 0x8 || type == 0x10 || type == 0x20;
    if (grayTypes && filter >= 1 && filter <= 3) p.plane = int(filter) - 1;
    return p;
}

std::unique_ptr<PageImage> WindowView(std::unique_ptr<PageImage> sheet, const ScanWindow& w) {
    const WindowPlacement p = PlacementOfWindow(w);
    if (!sheet || (p.ox == 0 && p.oy == 0 && p.plane < 0)) return sheet;
    return std::unique_ptr<PageImage>(new WindowedPage(std::move(sheet), p));
}
}  // namespace sim
