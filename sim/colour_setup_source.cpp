/*
 * Wraps each page of an inner source so its samples render through a ColourSetup: either the live
 * one the source points at, or a shared snapshot the page keeps alive. Feed wraps with the live
 * set-up, so a set-up sent after the feed still changes later rows; FeedFixed and PeekFixed wrap
 * with a snapshot, which Snapshot reuses while SameRendering holds. Rows take the cheapest path
 * that fits: untouched when nothing is set, byte lookups built from the gamma tables when only
 * tables are set, and per-pixel Apply over whole RGB rows once a matrix is present.
 */
#include "sim/colour_setup_source.h"

#include <vector>

namespace sim {
namespace {
class ColourSetupPage : public PageImage {
public:
    ColourSetupPage(std::unique_ptr<PageImage> inner, const ColourSetup* setup)
        : inner_(std::move(inner)), setup_(setup) {}
    ColourSetupPage(std::unique_ptr<PageImage> inner, std::shared_ptr<const ColourSetup> fixed)
        : inner_(std::move(inner)), setup_(fixed.get()), fixed_(std::move(fixed)) {}
    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override {
        // Channels above 2 pass through unchanged.
        if (c > 2) return inner_->Sample(x, y, c);
        const uint8_t rgb[3] = {inner_->Sample(x, y, 0), inner_->Sample(x, y, 1), inner_->Sample(x, y, 2)};
        return setup_->Apply(rgb, c);
    }
    uint32_t Height() const override { return inner_->Height(); }
    uint32_t PaperLines() const override { return inner_->PaperLines(); }
    void Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const override {
        const bool tables = !setup_->current[0].empty() || !setup_->current[1].empty() || !setup_->current[2].empty();
        // Without a matrix or any table every sample would map to itself, so the inner row is used
        // as is.
        if (!setup_->haveMatrix && !tables) return inner_->Row(y, pixels, channels, out);
        // Two channels or more than three fall back to PageImage's own Row.
        if (channels > 3 || channels == 2) return PageImage::Row(y, pixels, channels, out);
        if (!setup_->haveMatrix) {
            inner_->Row(y, pixels, channels, out);
            const Tables& t = CurrentTables();
            // Nothing to do when every channel the row holds maps to itself.
            if (t.identity[0] && (channels == 1 || (t.identity[1] && t.identity[2]))) return;
            if (channels == 1) {
                // A one-channel row goes through channel 0's table.
                for (size_t x = 0; x < pixels; ++x) out[x] = t.lut[0][out[x]];
            } else {
                for (size_t x = 0; x < pixels; ++x, out += 3) {
                    out[0] = t.lut[0][out[0]];
                    out[1] = t.lut[1][out[1]];
                    out[2] = t.lut[2][out[2]];
                }
            }
            return;
        }
        // Whole rows of the three samples, so generated pages keep their fast path.
        row_.resize(size_t(pixels) * 3);
        inner_->Row(y, pixels, 3, row_.data());
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < channels; ++c) *out++ = setup_->Apply(&row_[size_t(x) * 3], c);
    }

private:
    // The gamma tables as lookups, rebuilt only when the host sent other tables.
    struct Tables {
        std::vector<uint8_t> from[3];
        uint8_t lut[3][256];
        bool identity[3] = {false, false, false};
        bool built = false;
    };
    const Tables& CurrentTables() const {
        bool same = tables_.built;
        // Tables are compared by content, so a resend of identical tables keeps the built lookups.
        for (int c = 0; c < 3 && same; ++c) same = tables_.from[c] == setup_->current[c];
        if (same) return tables_;
        for (uint32_t c = 0; c < 3; ++c) {
            tables_.from[c] = setup_->current[c];
            tables_.identity[c] = true;
            for (uint32_t v = 0; v < 256; ++v) {
                tables_.lut[c][v] = setup_->Gamma(c, v);
                // Identity is tracked per channel so Row can skip that channel's lookup.
                tables_.identity[c] = tables_.identity[c] && tables_.lut[c][v] == v;
            }
        }
        tables_.built = true;
        return tables_;
    }

    std::unique_ptr<PageImage> inner_;
    const ColourSetup* setup_;
    // Holds the snapshot alive for as long as the page exists.
    std::shared_ptr<const ColourSetup> fixed_;  // the snapshot setup_ points to, if any
    // A page is rendered by one thread at a time: the scanner's, under its lock, or the
    // one encoding it from a snapshot.
    mutable Tables tables_;
    mutable std::vector<uint8_t> row_;
};

template <class Setup>
void Wrap(std::unique_ptr<PageImage>* page, const Setup& setup) {
    // A side that was not fed stays null.
    if (*page) page->reset(new ColourSetupPage(std::move(*page), setup));
}
}  // namespace

std::shared_ptr<const ColourSetup> ColourSetupSource::Snapshot() {
    // A change to the unit replies or the gamma history alone keeps the old copy, since
    // SameRendering ignores them.
    if (!snapshot_ || !snapshot_->SameRendering(*setup_))
        snapshot_ = std::make_shared<const ColourSetup>(setup_->Rendering());
    return snapshot_;
}

bool ColourSetupSource::FeedFixed(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes,
                                  const std::shared_ptr<const ColourSetup>& fixed, std::unique_ptr<PageImage>* front,
                                  std::unique_ptr<PageImage>* rear, std::string* error) {
    // When the inner source fails its pages are left unwrapped and its error stands.
    if (!inner_->Feed(twoSided, sheet, xRes, yRes, front, rear, error)) return false;
    Wrap(front, fixed);
    Wrap(rear, fixed);
    return true;
}

bool ColourSetupSource::PeekFixed(bool twoSided, uint32_t ahead, uint32_t sheet, uint32_t xRes, uint32_t yRes,
                                  const std::shared_ptr<const ColourSetup>& fixed, std::unique_ptr<PageImage>* front,
                                  std::unique_ptr<PageImage>* rear) const {
    // The inner Peek takes `ahead`, so a sheet further on can be looked at.
    if (!inner_->Peek(twoSided, ahead, sheet, xRes, yRes, front, rear)) return false;
    Wrap(front, fixed);
    Wrap(rear, fixed);
    return true;
}

bool ColourSetupSource::Feed(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes,
                             std::unique_ptr<PageImage>* front, std::unique_ptr<PageImage>* rear, std::string* error) {
    if (!inner_->Feed(twoSided, sheet, xRes, yRes, front, rear, error)) return false;
    // Pages keep the live pointer and read the set-up only when a row is rendered.
    Wrap(front, setup_);
    Wrap(rear, setup_);
    return true;
}
}  // namespace sim
