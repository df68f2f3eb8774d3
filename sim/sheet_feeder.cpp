#include "sim/sheet_feeder.h"

#include <algorithm>

namespace sim {
SheetFeeder::FeedResult SheetFeeder::Feed(const ScanWindow& w, bool haveWindow, const JpegTables& tables,
                                          bool headerless, std::string* error) {
    Eject();
    const bool duplex = haveWindow && w.Duplex();
    if (source_->SheetsLeft(duplex) == 0) {
        *error = "feeder empty";
        return FeedResult::Empty;
    }
    std::unique_ptr<PageImage> front, rear;
    const uint32_t number = fed_++;
    if (!source_->Feed(duplex, number, &front, &rear, error)) return FeedResult::Unreadable;
    loaded_ = true;
    duplex_ = duplex;
    sheet_ = number;
    nextSide_ = 0;
    if (haveWindow && w.Jpeg()) {
        std::unique_ptr<PageImage> images[2] = {std::move(front), std::move(rear)};
        for (int i = 0; i < 2; ++i) {
            auto j = std::unique_ptr<JpegPageStream>(new JpegPageStream(std::move(images[i]), w, tables, headerless));
            if (!j->Ok()) {
                Eject();
                *error = "page cannot be encoded";
                return FeedResult::Unreadable;
            }
            sides_[i].stream = std::move(j);
        }
    } else if (haveWindow) {
        sides_[0].stream.reset(new RawPageStream(std::move(front), w));
        sides_[1].stream.reset(new RawPageStream(std::move(rear), w));
    }
    return FeedResult::Ok;
}

void SheetFeeder::Eject() {
    loaded_ = false;
    for (Side& s : sides_) s = Side{};
}

bool SheetFeeder::SheetDone() const {
    if (!loaded_) return true;
    return duplex_ ? sides_[0].ended && sides_[1].ended : sides_[0].ended || sides_[1].ended;
}

SheetFeeder::ReadResult SheetFeeder::Read(const ScanWindow& w, uint32_t length) {
    ReadResult r;
    r.data.assign(length, 0);
    if (!loaded_) return r;
    int side;
    if (duplex_) {
        side = nextSide_;
        if (sides_[side].ended && !sides_[1 - side].ended) side = 1 - side;
    } else {
        side = w.RearOnly() ? 1 : 0;
    }
    Side& s = sides_[side];
    r.side = side;
    if (!s.stream) return r;  // fed before any window: nothing to scan
    r.facts = s.stream->Facts();
    if (s.ended) {  // asked again after the end: the end again, with nothing valid
        r.pageEnded = true;
        return r;
    }
    const uint64_t left = s.stream->Size() - s.offset;
    r.valid = uint32_t(std::min<uint64_t>(left, length));
    s.stream->CopyOut(s.offset, r.valid, r.data.data());
    s.offset += r.valid;
    if (s.offset >= s.stream->Size()) {
        s.ended = true;
        r.pageEnded = true;
    }
    if (duplex_ && !sides_[1 - side].ended) nextSide_ = 1 - side;
    return r;
}
}  // namespace sim
