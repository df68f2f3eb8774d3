// Paper as the scanner delivers it after the colour set-up the host sent: every sheet of
// another source seen through the colour matrix and the gamma tables received. Fed pages
// apply the live set-up when a line is rendered, so a set-up sent after the feed still
// counts; pages fixed to a snapshot render as the set-up was when it was taken, on any
// thread.
#pragma once
#include <memory>

#include "sim/colour_setup.h"
#include "sim/page_source.h"

namespace sim {
class ColourSetupSource : public PageSource {
public:
    // `setup` outlives the source and is read under the scanner's lock.
    ColourSetupSource(std::unique_ptr<PageSource> inner, const ColourSetup* setup)
        : inner_(std::move(inner)), setup_(setup) {}
    uint32_t SheetsLeft(bool twoSided) const override { return inner_->SheetsLeft(twoSided); }
    bool Feed(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes, std::unique_ptr<PageImage>* front,
              std::unique_ptr<PageImage>* rear, std::string* error) override;
    void Load(uint32_t sheets) override { inner_->Load(sheets); }
    // The next sheet's images as the inner source has them (their shape, not their tone).
    bool PeekNext(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes, std::unique_ptr<PageImage>* front,
                  std::unique_ptr<PageImage>* rear) const override {
        return inner_->PeekNext(twoSided, sheet, xRes, yRes, front, rear);
    }

    // A copy of the set-up as it is now; the same copy while the set-up stays the same,
    // so equal pointers mean equal rendering.
    std::shared_ptr<const ColourSetup> Snapshot();
    // Feed and Peek with the pages seen through `fixed` (a snapshot), not the live set-up.
    bool FeedFixed(bool twoSided, uint32_t sheet, uint32_t xRes, uint32_t yRes,
                   const std::shared_ptr<const ColourSetup>& fixed,
                   std::unique_ptr<PageImage>* front, std::unique_ptr<PageImage>* rear, std::string* error);
    bool PeekFixed(bool twoSided, uint32_t ahead, uint32_t sheet, uint32_t xRes, uint32_t yRes,
                   const std::shared_ptr<const ColourSetup>& fixed, std::unique_ptr<PageImage>* front,
                   std::unique_ptr<PageImage>* rear) const;

private:
    std::unique_ptr<PageSource> inner_;
    const ColourSetup* setup_;
    std::shared_ptr<const ColourSetup> snapshot_;
};
}  // namespace sim
