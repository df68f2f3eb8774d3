#include "sim/sheet_feeder.h"

#include <algorithm>
#include <cstring>

#include "sim/one_bit_view.h"
#include "sim/tone_view.h"
#include "sim/window_view.h"

namespace sim {
namespace {
bool SameTables(const JpegTables& a, const JpegTables& b) {
    return a.present == b.present && (!a.present || (a.luma == b.luma && a.chroma == b.chroma));
}

// The side a simplex job reads; -1: both (duplex).
int ReadSideOf(const ScanWindow& w) { return w.Duplex() ? -1 : w.RearOnly() ? 1 : 0; }

// A side as the window scans it: its place on the sheet, its tone, its 1-bit mode.
std::unique_ptr<PageImage> Scanned(std::unique_ptr<PageImage> side, const ScanWindow& w) {
    return OneBitView(ToneView(WindowView(std::move(side), w), w), w);
}
}  // namespace

bool SheetFeeder::EncodeKey::operator==(const EncodeKey& o) const {
    return window == o.window && SameTables(tables, o.tables) && form.headerless == o.form.headerless &&
           form.cutPercent == o.form.cutPercent && setup == o.setup;
}

bool SheetFeeder::EncodeSheet(std::unique_ptr<PageImage> images[2], const ScanWindow& w, const EncodeKey& key,
                              int inlineSide, std::unique_ptr<JpegPageStream> out[2]) {
    std::shared_ptr<PageEncode> encodes[2];
    for (int i = 0; i < 2; ++i) {
        encodes[i] =
            std::make_shared<PageEncode>(Scanned(std::move(images[i]), w), w, key.tables, key.form);
        if (!encodes[i]->Possible()) return false;
    }
    const int read = ReadSideOf(w);
    for (int i = 0; i < 2; ++i) {
        if (read < 0 || read == i) encoder_->Schedule(encodes[i], i == inlineSide ? 1 : 0);
        out[i].reset(new JpegPageStream(std::move(encodes[i])));
    }
    return true;
}

void SheetFeeder::EncodeAhead(const ScanWindow& w, const EncodeKey& key, uint32_t taken) {
    if (!encodeAhead_) return;
    // Pages waiting encoded are memory of the scanner's: small sheets go several ahead (one
    // per encoder thread, 300 dpi colour duplex two), sheets above 128 MiB of image none.
    constexpr uint64_t kAheadImageBytes = uint64_t(128) << 20;
    const uint64_t lines = w.UnknownLength() ? uint64_t(11) * w.yRes : w.lineNum;
    const uint64_t sheetBytes = std::max<uint64_t>(1, uint64_t(w.pixelNum) * JpegComponents(w) *
                                                          lines * (w.Duplex() ? 2 : 1));
    const uint32_t first = taken + 1,
                   limit = uint32_t(std::min<uint64_t>(encoder_->Threads(), kAheadImageBytes / sheetBytes));
    for (uint32_t i = uint32_t(ahead_.size()); i < limit; ++i) {
        AheadSheet a;
        a.sheet = first + i;
        a.key = key;
        std::unique_ptr<PageImage> images[2];
        if (!source_->PeekFixed(w.TwoSided(), i, a.sheet, w.xRes, w.yRes, key.setup, &images[0], &images[1])) return;
        if (!EncodeSheet(images, w, key, -1, a.sides)) return;  // its pick reports it
        ahead_.push_back(std::move(a));
    }
}

SheetFeeder::FeedResult SheetFeeder::Pick(const ScanWindow& w, bool haveWindow, const JpegTables& tables,
                                          const JpegForm& jpegForm, Side out[2], uint32_t* number, std::string* error) {
    // Rear-side jobs take sheets of two sides, as duplex jobs do.
    const bool twoSided = haveWindow && w.TwoSided();
    if (source_->SheetsLeft(twoSided) == 0) {
        *error = "feeder empty";
        return FeedResult::Empty;
    }
    std::unique_ptr<PageImage> images[2];
    *number = fed_++;
    if (!(haveWindow && w.Jpeg())) {
        if (!source_->Feed(twoSided, *number, haveWindow ? w.xRes : 0, haveWindow ? w.yRes : 0, &images[0], &images[1],
                           error))
            return FeedResult::Unreadable;
        if (haveWindow) {
            out[0].stream.reset(new RawPageStream(Scanned(std::move(images[0]), w), w));
            out[1].stream.reset(new RawPageStream(Scanned(std::move(images[1]), w), w));
        }
        return FeedResult::Ok;
    }
    // A JPEG page is the page as it is now: it renders from a copy of the colour set-up.
    EncodeKey key;
    key.window = w.raw;
    key.tables = tables;
    key.form = jpegForm;
    key.setup = source_->Snapshot();
    if (!source_->FeedFixed(twoSided, *number, w.xRes, w.yRes, key.setup, &images[0], &images[1], error)) {
        ahead_.clear();
        return FeedResult::Unreadable;
    }
    const int read = ReadSideOf(w);
    std::unique_ptr<JpegPageStream> streams[2];
    if (!ahead_.empty() && ahead_.front().sheet == *number && ahead_.front().key == key) {
        for (int i = 0; i < 2; ++i) streams[i] = std::move(ahead_.front().sides[i]);
        ahead_.pop_front();
    } else {
        ahead_.clear();  // encoded for another sheet or with other inputs
        if (!EncodeSheet(images, w, key, read < 0 ? 0 : read, streams)) {
            *error = "page cannot be encoded";
            return FeedResult::Unreadable;
        }
    }
    EncodeAhead(w, key, *number);
    lastJpegWindow_ = w;
    lastJpegKey_ = key;
    haveLastJpeg_ = true;
    for (int i = 0; i < 2; ++i) {
        // Waits for the sides the job reads (this thread encodes one not yet started).
        if ((read < 0 || read == i) && !streams[i]->Ok()) {
            *error = "page cannot be encoded";
            return FeedResult::Unreadable;
        }
        out[i].stream = std::move(streams[i]);
    }
    return FeedResult::Ok;
}

void SheetFeeder::Load(uint32_t sheets) {
    source_->Load(sheets);
    ahead_.clear();
    // New paper is encoded as the last JPEG job would see it, before the next job picks
    // it: a job of other inputs drops these at its first pick.
    if (!haveLastJpeg_ || fed_ == 0) return;
    EncodeKey key = lastJpegKey_;
    key.setup = source_->Snapshot();
    EncodeAhead(lastJpegWindow_, key, fed_ - 1);
}

SheetFeeder::FeedResult SheetFeeder::Feed(const ScanWindow& w, bool haveWindow, const DuplexLayout& layout,
                                          const JpegTables& tables, const JpegForm& jpegForm, std::string* error) {
    if (nextLoaded_ && nextStreamOffset_ > 0 && haveWindow && w.raw == window_.raw) {
        // Kind 2: the sheet whose start the last block already carried.
        TakeCarriedStream();
        return FeedResult::Ok;
    }
    Eject();
    uint32_t number = 0;
    const FeedResult picked = Pick(w, haveWindow, tables, jpegForm, sides_, &number, error);
    if (picked != FeedResult::Ok) {
        Eject();
        return picked;
    }
    const bool duplex = haveWindow && w.Duplex();
    loaded_ = true;
    window_ = w;
    tables_ = tables;
    jpegForm_ = jpegForm;
    sheet_ = number;
    layout_ = layout;
    nextSide_ = 0;
    streamOffset_ = 0;
    streamEnded_ = false;
    unit_ = uint64_t(std::max<uint16_t>(layout.demuxUnitLines, 1)) * w.bytesPerLine;
    if (!duplex) mode_ = Mode::Simplex;
    else if (layout.kind >= 1 && layout.kind <= 3 && !w.Jpeg()) mode_ = Mode::Interleaved;
    else if (layout.kind >= 4 && layout.kind <= 6) mode_ = Mode::Sequential;
    else mode_ = Mode::Alternating;
    return FeedResult::Ok;
}

void SheetFeeder::FeedSent(std::vector<uint8_t> bytes, const PageFacts& facts) {
    Eject();
    sides_[0].stream.reset(new SentPageStream(std::move(bytes), facts));
    loaded_ = true;
    sent_ = true;
    mode_ = Mode::Simplex;
    sheet_ = fed_;  // not taken from the feeder: the feed count stays
}

void SheetFeeder::Eject() {
    loaded_ = false;
    sent_ = false;
    endOwed_ = false;
    streamStopped_ = false;
    for (Side& s : sides_) s = Side{};
    for (Side& s : next_) s = Side{};
    nextLoaded_ = false;
    nextStreamOffset_ = 0;
}

void SheetFeeder::EndOfFileOnly(int side) {
    if (!loaded_ || mode_ != Mode::Alternating || window_.Continuous() || side < 0 || side > 1) return;
    sides_[side].ended = false;
}

bool SheetFeeder::SheetInTransit() const { return (loaded_ && !SheetDone()) || nextLoaded_; }

void SheetFeeder::CarryAlternating(int side, uint32_t length, ReadResult* r) {
    if (!carryNext_ || !r->pageEnded || r->valid == 0 || r->valid >= length) return;
    std::string why;
    if (!nextLoaded_) {
        if (source_->SheetsLeft(true) == 0) return;
        if (Pick(window_, true, tables_, jpegForm_, next_, &nextSheet_, &why) != FeedResult::Ok) return;
        nextLoaded_ = true;
    }
    // As in simplex: one READ reports one page end, so the next sheet's side must be longer
    // than the rest of the block.
    Side& n = next_[side];
    const uint32_t take = uint32_t(std::min<uint64_t>(length - r->valid, n.stream->Size() - n.offset));
    n.stream->CopyOut(n.offset, take, r->data.data() + r->valid);
    n.offset += take;
    r->filled = r->valid + take;
}

void SheetFeeder::TakeNextSheet() {
    for (int i = 0; i < 2; ++i) {
        sides_[i] = std::move(next_[i]);
        next_[i] = Side{};
        sides_[i].ended = sides_[i].offset >= sides_[i].stream->Size();
    }
    nextLoaded_ = false;
    sheet_ = nextSheet_;
    nextSide_ = 0;
}

void SheetFeeder::TakeCarriedStream() {
    TakeNextSheet();
    loaded_ = true;
    streamOffset_ = nextStreamOffset_;
    nextStreamOffset_ = 0;
    streamEnded_ = false;
}

void SheetFeeder::Release(uint8_t link) {
    const bool betweenHalves = loaded_ && mode_ == Mode::Sequential && layout_.kind == 4 && link == 0 &&
                               sides_[0].ended && !sides_[1].ended && sides_[1].offset == 0;
    if (betweenHalves) return;
    if (link == 0 && nextLoaded_ && nextStreamOffset_ > 0) {
        // The next sheet is already under the scan head: only the scanned one leaves.
        loaded_ = false;
        for (Side& side : sides_) side = Side{};
        return;
    }
    Eject();
}

bool SheetFeeder::SheetDone() const {
    if (!loaded_) return true;
    switch (mode_) {
    case Mode::Simplex: return (sides_[0].ended || sides_[1].ended) && !endOwed_;
    case Mode::Interleaved: return streamEnded_;
    default: return sides_[0].ended && sides_[1].ended;
    }
}

void SheetFeeder::ReadSide(int side, uint32_t length, ReadResult* r) {
    Side& s = sides_[side];
    r->side = side;
    r->facts = s.stream->Facts();
    if (s.ended) {  // asked again after the end: the end again, with nothing valid
        r->pageEnded = true;
        return;
    }
    const uint64_t left = s.stream->Size() - s.offset;
    r->valid = uint32_t(std::min<uint64_t>(left, length));
    s.stream->CopyOut(s.offset, r->valid, r->data.data());
    r->filled = r->valid;
    s.offset += r->valid;
    if (s.offset >= s.stream->Size()) {
        s.ended = true;
        r->pageEnded = true;
    }
}

namespace {
// The interleaved stream of one sheet: front unit, rear unit, ...; the last h < unit
// bytes of each side go front h, (kind 3: filler to the unit,) rear h.
struct Interleaving {
    uint64_t unit, fullPairs, h, filler, total;
    Interleaving(uint64_t size, uint64_t u, uint8_t kind)
        : unit(u), fullPairs(size / u), h(size % u), filler(kind == 3 && h > 0 ? u - h : 0), total(2 * size + filler) {}
};

// Copies stream bytes [from, end) of `sides` to dst; a side shorter than the other sends 0.
// Returns the filler bytes among them (the device does not count them as data).
template <class SideT>
uint64_t CopyInterleaved(SideT* sides, const Interleaving& v, uint64_t from, uint64_t end, uint8_t* dst) {
    auto copySide = [&](int s, uint64_t off, uint64_t n, uint8_t* to) {
        const uint64_t have = sides[s].stream->Size();
        const uint64_t take = off < have ? std::min(n, have - off) : 0;
        if (take) sides[s].stream->CopyOut(off, uint32_t(take), to);
        std::memset(to + take, 0, n - take);
    };
    uint64_t fill = 0;
    for (uint64_t p = from; p < end;) {
        uint64_t n;
        if (p < 2 * v.fullPairs * v.unit) {
            const uint64_t pair = p / (2 * v.unit), in = p % (2 * v.unit);
            const int side = in < v.unit ? 0 : 1;
            const uint64_t within = side == 0 ? in : in - v.unit;
            n = std::min(v.unit - within, end - p);
            copySide(side, pair * v.unit + within, n, dst);
        } else {
            const uint64_t q = p - 2 * v.fullPairs * v.unit, base = v.fullPairs * v.unit;
            if (q < v.h) {
                n = std::min(v.h - q, end - p);
                copySide(0, base + q, n, dst);
            } else if (q < v.h + v.filler) {
                n = std::min(v.h + v.filler - q, end - p);
                std::memset(dst, 0, n);
                fill += n;
            } else {
                const uint64_t within = q - v.h - v.filler;
                n = std::min(v.h - within, end - p);
                copySide(1, base + within, n, dst);
            }
        }
        dst += n;
        p += n;
    }
    return fill;
}
}  // namespace

void SheetFeeder::ReadInterleaved(uint32_t length, ReadResult* r) {
    const bool continuous = window_.Continuous();
    if (streamEnded_ && continuous) {
        // Continuous scanning: the next sheet follows in the same pass, its start perhaps
        // already carried by the READ that ended the last one.
        std::string why;
        if (!nextLoaded_ && source_->SheetsLeft(true) > 0 &&
            Pick(window_, true, tables_, jpegForm_, next_, &nextSheet_, &why) == FeedResult::Ok) {
            nextLoaded_ = true;
            nextStreamOffset_ = 0;
        }
        if (nextLoaded_) TakeCarriedStream();
    }
    r->facts = sides_[0].stream->Facts();
    if (streamEnded_) {
        r->pageEnded = true;
        return;
    }
    const Interleaving v(std::max(sides_[0].stream->Size(), sides_[1].stream->Size()), unit_, layout_.kind);
    const uint64_t from = streamOffset_, end = std::min<uint64_t>(v.total, from + length);
    const uint64_t fill = CopyInterleaved(sides_, v, from, end, r->data.data());
    // Kind 3's filler travels in the block but is not counted: the sides' bytes are.
    r->valid = uint32_t(end - from - fill);
    r->filled = uint32_t(end - from);
    streamOffset_ = end;
    if (end >= v.total) {
        streamEnded_ = true;
        sides_[0].ended = sides_[1].ended = true;
        r->pageEnded = true;
        // Kind 2 marks the page end and carries the next sheet's start to the next pass;
        // a continuous kind-1 READ carries it on in the same pass. Kind 3 carries nothing.
        if (layout_.kind == 2 ? !continuous : layout_.kind == 1 && continuous)
            CarryInterleaved(uint32_t(end - from), length, r);
    }
}

void SheetFeeder::CarryInterleaved(uint32_t used, uint32_t length, ReadResult* r) {
    if (!carryNext_ || used >= length || source_->SheetsLeft(true) == 0) return;
    std::string why;
    if (Pick(window_, true, tables_, jpegForm_, next_, &nextSheet_, &why) != FeedResult::Ok) return;
    nextLoaded_ = true;
    // One READ reports one page end: a next sheet shorter than the rest of the block ends
    // unreported (sheets are longer than a block).
    const Interleaving v(std::max(next_[0].stream->Size(), next_[1].stream->Size()), unit_, layout_.kind);
    const uint64_t n = std::min<uint64_t>(length - used, v.total);
    CopyInterleaved(next_, v, 0, n, r->data.data() + used);
    r->filled = uint32_t(used + n);
    nextStreamOffset_ = n;
}

bool SheetFeeder::NextPageBytes(uint64_t* bytes) const {
    std::unique_ptr<PageImage> images[2];
    if (!source_->PeekNext(window_.TwoSided(), fed_, window_.xRes, window_.yRes, &images[0], &images[1])) return false;
    const int side = window_.RearOnly() ? 1 : 0;
    if (!images[side]) return false;
    const std::unique_ptr<PageImage> scanned = Scanned(std::move(images[side]), window_);
    *bytes = uint64_t(PageLines(window_, *scanned)) * window_.bytesPerLine;
    return true;
}

void SheetFeeder::ReadSimplex(const ScanWindow& w, uint32_t length, ReadResult* r) {
    if (sent_) {
        ReadSide(0, length, r);
        return;
    }
    const int side = w.RearOnly() ? 1 : 0;
    const bool continuous = window_.Continuous(), twoSided = window_.TwoSided();
    std::string why;
    if (continuous && endOwed_) {
        // The last READ carried this whole page after the end it reported: the page's end
        // comes now, before any data.
        endOwed_ = false;
    } else if (continuous && sides_[side].ended && source_->SheetsLeft(twoSided) > 0) {
        // The last page ended exactly with its READ: this READ starts the next one.
        const ScanWindow win = window_;
        if (Feed(win, true, layout_, tables_, jpegForm_, &why) != FeedResult::Ok) return;
    }
    ReadSide(side, length, r);
    if (!continuous || !carryNext_ || !r->pageEnded || r->valid >= length || source_->SheetsLeft(twoSided) == 0) return;
    // The rest of this READ is the next page's start. One READ reports one page end, so no
    // page may end inside that rest: a JPEG page that would keeps its end marker for the next
    // READ, fill bytes before it; a raw page cannot be padded, so one shorter than the rest
    // is not drawn (the stream stops here and the sheet waits for the next job), and one
    // that fills the rest exactly ends with the next READ.
    const uint32_t room = length - r->valid;
    uint64_t nextBytes = 0;
    if (!window_.Jpeg() && NextPageBytes(&nextBytes) && nextBytes < room) {
        streamStopped_ = true;
        return;
    }
    const ScanWindow win = window_;
    if (Feed(win, true, layout_, tables_, jpegForm_, &why) != FeedResult::Ok) return;
    Side& s = sides_[side];
    const uint64_t left = s.stream->Size() - s.offset;
    const uint32_t end = s.stream->PaddableEndBytes();
    if (end != 0 && left > end && left <= room) {
        const uint32_t take = uint32_t(left - end);
        s.stream->CopyOut(s.offset, take, r->data.data() + r->valid);
        s.offset += take;
        std::fill(r->data.begin() + r->valid + take, r->data.begin() + length, uint8_t(0xFF));
        r->filled = length;
        return;
    }
    ReadResult next;
    next.data.assign(room, 0);
    ReadSide(side, room, &next);
    std::copy(next.data.begin(), next.data.begin() + next.valid, r->data.begin() + r->valid);
    r->filled = r->valid + next.valid;
    endOwed_ = next.pageEnded;
}

SheetFeeder::ReadResult SheetFeeder::Read(const ScanWindow& w, uint32_t length, std::vector<uint8_t> buffer,
                                          bool carryNext) {
    carryNext_ = carryNext;
    ReadResult r;
    r.data = std::move(buffer);
    r.data.resize(length);
    Fill(w, length, &r);
    // Only the bytes no page wrote are cleared: the buffer is reused, not zeroed first.
    std::memset(r.data.data() + r.filled, 0, length - r.filled);
    return r;
}

void SheetFeeder::Fill(const ScanWindow& w, uint32_t length, ReadResult* out) {
    ReadResult& r = *out;
    if (!loaded_ || !sides_[0].stream) return;  // fed before any window: nothing to scan
    if (sent_) {
        ReadSimplex(w, length, &r);
        return;
    }
    switch (mode_) {
    case Mode::Simplex:
        ReadSimplex(w, length, &r);
        break;
    case Mode::Alternating: {
        // Continuous scanning: each side's READ that ends its page carries the start of the
        // same side of the next sheet, which becomes the sheet once both sides have ended.
        const bool continuous = window_.Continuous();
        if (continuous && sides_[0].ended && sides_[1].ended && !nextLoaded_ && source_->SheetsLeft(true) > 0) {
            std::string why;
            if (Pick(window_, true, tables_, jpegForm_, next_, &nextSheet_, &why) == FeedResult::Ok) nextLoaded_ = true;
        }
        if (continuous && sides_[0].ended && sides_[1].ended && nextLoaded_) TakeNextSheet();
        int side = nextSide_;
        if (sides_[side].ended && !sides_[1 - side].ended) side = 1 - side;
        ReadSide(side, length, &r);
        if (!sides_[1 - side].ended) nextSide_ = 1 - side;
        if (continuous) CarryAlternating(side, length, &r);
        break;
    }
    case Mode::Sequential: {
        const int side = sides_[0].ended ? 1 : 0;
        ReadSide(side, length, &r);
        if (side == 0 && r.pageEnded && layout_.kind == 6) r.endAscq = kAscEndOfFile;
        break;
    }
    case Mode::Interleaved:
        ReadInterleaved(length, &r);
        break;
    }
}
}  // namespace sim
