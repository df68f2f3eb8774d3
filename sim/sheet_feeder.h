// The scanner's paper path: picks sheets from the page source, holds the sheet being
// scanned and hands out its image data READ by READ. In duplex jobs the READs alternate
// front and rear chunks; once a side has ended only the other side's chunks follow
// (duplex transfer kinds 0 and 7 both read this way).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/jpeg_page_stream.h"
#include "sim/page_source.h"
#include "sim/page_stream.h"
#include "sim/scan_window.h"

namespace sim {
class SheetFeeder {
public:
    explicit SheetFeeder(std::unique_ptr<PageSource> source) : source_(std::move(source)) {}

    enum class FeedResult { Ok, Empty, Unreadable };
    // A JPEG window encodes each side with `tables` when the sheet is picked.
    FeedResult Feed(const ScanWindow& w, bool haveWindow, const JpegTables& tables, bool headerless,
                    std::string* error);
    void Eject();
    void Load(uint32_t sheets) { source_->Load(sheets); }

    bool SheetLoaded() const { return loaded_; }
    bool SheetDone() const;
    uint32_t PaperLeft(bool duplex) const { return source_->SheetsLeft(duplex); }
    // Feed number of the loaded sheet (of the next one when none is loaded).
    uint32_t SheetNumber() const { return loaded_ ? sheet_ : fed_; }
    uint32_t SheetsFed() const { return fed_; }

    struct ReadResult {
        std::vector<uint8_t> data;  // always the requested length; filler after the valid bytes
        uint32_t valid = 0;
        bool pageEnded = false;     // this READ delivered the last byte of its side
        int side = 0;
        PageFacts facts;
    };
    ReadResult Read(const ScanWindow& w, uint32_t length);

private:
    struct Side {
        std::unique_ptr<PageStream> stream;
        uint64_t offset = 0;
        bool ended = false;
    };
    std::unique_ptr<PageSource> source_;
    bool loaded_ = false;
    bool duplex_ = false;
    uint32_t sheet_ = 0, fed_ = 0;
    Side sides_[2];
    int nextSide_ = 0;
};
}  // namespace sim
