// Paper as the scanner delivers it after the colour set-up the host sent: every sheet of
// another source seen through the colour matrix and the gamma tables received (applied
// when a line is rendered, so a set-up sent after the feed still counts).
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
    uint32_t SheetsLeft(bool duplex) const override { return inner_->SheetsLeft(duplex); }
    bool Feed(bool duplex, uint32_t sheet, uint32_t xRes, uint32_t yRes, std::unique_ptr<PageImage>* front,
              std::unique_ptr<PageImage>* rear, std::string* error) override;
    void Load(uint32_t sheets) override { inner_->Load(sheets); }

private:
    std::unique_ptr<PageSource> inner_;
    const ColourSetup* setup_;
};
}  // namespace sim
