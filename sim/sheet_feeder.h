// The scanner's paper path: picks sheets from the page source, holds the sheet being
// scanned and hands out its image data READ by READ, laid out by the duplex transfer
// kind of the job:
//   0, 7   READs alternate front and rear chunks; once a side has ended only the other
//          side's chunks follow; each side ends with its own end of page.
//   1, 2, 3 one stream, front and rear interleaved unit by unit (unit = demultiplex unit
//          lines of bytes); the last piece is front h bytes, (kind 3: filler to the unit,)
//          rear h bytes; one end of page for the sheet. Kind 3's filler is not counted
//          as valid data; kind 2 marks page ends in the data, so the READ that ends a
//          sheet carries the start of the next sheet's stream after its valid bytes.
//          Continuous: the next sheet follows in the same pass (kind 1 carries its start
//          in the READ that ends a page; kinds 2 and 3 start it with the next READ).
//   4, 5   the whole front page, then the whole rear page, each ending with an end of page.
//   6      the front page ending with an end of file, then the rear page ending the sheet.
// Simplex jobs read the front (the rear with the rear-only method). In continuous simplex
// and kind-0/7 duplex jobs the next sheet is picked as soon as a page ends: the READ that
// ends a page (a side) carries the start of the next one (its same side) after its valid
// bytes. One READ reports one page end, and all it carries after that end is the next
// page's start, so in simplex a page never ends inside that rest: a JPEG page that would
// keeps its end marker for the next READ, with 0xFF fill bytes before it; a raw page that
// fills the rest exactly ends with the next READ, which brings no data before the end; a
// raw page shorter than the rest is not drawn (filler cannot pad it): the stream stops
// there, the media check finds no paper to go on with, and the sheet stays in the feeder
// for the next job.
// JPEG sides are encoded on the scanner's encoder threads as the page is at the pick: the
// sides a job reads at once, a side it does not read only if a READ asks for it; sheets
// still in the feeder are encoded ahead when the source can tell their images (never
// taken early: counts and replies stay those of the picks).
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/colour_setup_source.h"
#include "sim/jpeg_page_stream.h"
#include "sim/page_encoder.h"
#include "sim/page_source.h"
#include "sim/page_stream.h"
#include "sim/scan_window.h"
#include "sim/sense_data.h"

namespace sim {
struct DuplexLayout {
    uint8_t kind = 7;
    uint16_t demuxUnitLines = 1;
};

class SheetFeeder {
public:
    // `encoder` outlives the feeder; `encodeAhead` lets it encode sheets before their pick.
    SheetFeeder(std::unique_ptr<ColourSetupSource> source, PageEncoder* encoder, bool encodeAhead)
        : source_(std::move(source)), encoder_(encoder), encodeAhead_(encodeAhead) {}

    enum class FeedResult { Ok, Empty, Unreadable };
    // A JPEG window encodes each side with `tables` when the sheet is picked.
    FeedResult Feed(const ScanWindow& w, bool haveWindow, const DuplexLayout& layout, const JpegTables& tables,
                    const JpegForm& jpegForm, std::string* error);
    // Send-image path: the image the host sent becomes the sheet (front side only).
    void FeedSent(std::vector<uint8_t> bytes, const PageFacts& facts);
    void Eject();
    // The READ that ended `side` reports an end of file instead: the page is not over, so
    // where the sides take turns the side keeps its turn and reports its end of page,
    // with no further data, on the next one.
    void EndOfFileOnly(int side);
    // RELEASE UNIT: ejects, except between the halves of a kind-4 sheet (link 0).
    void Release(uint8_t link);
    void Load(uint32_t sheets);

    bool SheetLoaded() const { return loaded_; }
    bool SheetDone() const;
    // A sheet still has data to give: the loaded one, or one a continuous job has picked.
    bool SheetInTransit() const;
    // The next sheet is already in the paper path (a READ carried its start).
    bool NextSheetPulled() const { return nextLoaded_; }
    // A continuous stream stopped before a sheet it could not carry: nothing follows in it.
    bool StreamStopped() const { return streamStopped_; }
    uint32_t PaperLeft(bool duplex) const { return source_->SheetsLeft(duplex); }
    // Feed number of the loaded sheet (of the next one when none is loaded).
    uint32_t SheetNumber() const { return loaded_ ? sheet_ : fed_; }
    uint32_t SheetsFed() const { return fed_; }

    struct ReadResult {
        std::vector<uint8_t> data;  // always the requested length; filler after the valid bytes
        uint32_t valid = 0;
        uint32_t filled = 0;        // leading bytes of data written (valid, a carried page, kind 3's filler)
        bool pageEnded = false;     // this READ delivered the last byte of its side (or stream)
        uint16_t endAscq = kAscEndOfPage;
        int side = 0;
        PageFacts facts;
    };
    // `buffer` is storage to reuse for the data (any contents).
    // `carryNext` false: a READ that fails (a jam, a check condition, a broken transfer)
    // picks no next sheet, even where it would end the page: the host learns of no sheet
    // whose bytes it never received.
    ReadResult Read(const ScanWindow& w, uint32_t length, std::vector<uint8_t> buffer = {}, bool carryNext = true);

private:
    struct Side {
        std::unique_ptr<PageStream> stream;
        uint64_t offset = 0;
        bool ended = false;
    };
    enum class Mode { Simplex, Alternating, Interleaved, Sequential };
    void Fill(const ScanWindow& w, uint32_t length, ReadResult* r);
    void ReadSide(int side, uint32_t length, ReadResult* r);
    void ReadInterleaved(uint32_t length, ReadResult* r);
    void ReadSimplex(const ScanWindow& w, uint32_t length, ReadResult* r);
    // Takes a sheet from the source into `out` (both sides), numbered in feed order.
    FeedResult Pick(const ScanWindow& w, bool haveWindow, const JpegTables& tables, const JpegForm& jpegForm, Side out[2],
                    uint32_t* number, std::string* error);
    void CarryAlternating(int side, uint32_t length, ReadResult* r);
    // Kind 2: the block that ends a sheet goes on with the next sheet's stream.
    void CarryInterleaved(uint32_t used, uint32_t length, ReadResult* r);
    void TakeNextSheet();
    // Bytes of the next sheet's page in the window, before it is picked; false when the
    // source cannot tell.
    bool NextPageBytes(uint64_t* bytes) const;
    // Interleaved: the next sheet's stream goes on after the bytes already carried of it.
    void TakeCarriedStream();

    // What a JPEG sheet is encoded with: equal keys, equal bytes.
    struct EncodeKey {
        std::array<uint8_t, kWindowLength> window{};
        JpegTables tables;
        JpegForm form;
        std::shared_ptr<const ColourSetup> setup;
        bool operator==(const EncodeKey& o) const;
    };
    // A sheet still in the feeder, encoded before its pick.
    struct AheadSheet {
        uint32_t sheet = 0;
        EncodeKey key;
        std::unique_ptr<JpegPageStream> sides[2];
    };
    // Makes the encodes of a sheet's sides, queueing those the job reads (all but `inline`
    // side, which the caller's thread encodes when it waits); false when a side cannot be
    // encoded.
    bool EncodeSheet(std::unique_ptr<PageImage> images[2], const ScanWindow& w, const EncodeKey& key, int inlineSide,
                     std::unique_ptr<JpegPageStream> out[2]);
    // Keeps up to one sheet per encoder thread encoding ahead of sheet `taken`.
    void EncodeAhead(const ScanWindow& w, const EncodeKey& key, uint32_t taken);

    std::unique_ptr<ColourSetupSource> source_;
    PageEncoder* encoder_;
    bool encodeAhead_;
    std::deque<AheadSheet> ahead_;  // consecutive feed numbers after the last pick
    // The last JPEG pick's inputs: paper loaded later is encoded ahead with them.
    bool haveLastJpeg_ = false;
    ScanWindow lastJpegWindow_;
    EncodeKey lastJpegKey_;
    bool loaded_ = false;
    Mode mode_ = Mode::Simplex;
    DuplexLayout layout_;
    uint32_t sheet_ = 0, fed_ = 0;
    Side sides_[2];
    Side next_[2];              // continuous alternating: the sheet already started
    bool nextLoaded_ = false;
    uint32_t nextSheet_ = 0;
    int nextSide_ = 0;
    uint64_t unit_ = 0, streamOffset_ = 0;  // interleaved kinds
    bool streamEnded_ = false;
    uint64_t nextStreamOffset_ = 0;   // kinds 1 and 2: bytes of the next sheet already sent
    bool sent_ = false;  // the sheet is an image the host sent
    // Continuous simplex: the loaded page filled the rest of the READ that ended the last
    // one, and the next READ reports its end; the stream stopped before the next sheet.
    bool endOwed_ = false;
    bool streamStopped_ = false;
    bool carryNext_ = true;   // the current READ may pick and carry the next sheet
    // What the last pick was made with, for the picks of a continuous job.
    ScanWindow window_;
    JpegTables tables_;
    JpegForm jpegForm_;
};
}  // namespace sim
