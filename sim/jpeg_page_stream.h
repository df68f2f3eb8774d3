// A page sent in a JPEG transfer format: the whole side encoded once, as the page was when
// the sheet was picked, with the quantisation tables the host sent (SEND 0x8B) or the
// scanner's own, baseline with the standard Huffman tables. Sub-format 1 subsamples the
// chroma 2x2, 2 horizontally 2x1, 3 not at all; 4 is gray. The stream is a handle to an
// encode that may still run on another thread: reading it waits for the bytes.
#pragma once
#include "sim/sim_export.h"
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "sim/jpeg_stripes.h"
#include "sim/page_bytes.h"
#include "sim/page_stream.h"

namespace sim {
struct JpegTables {
    bool present = false;
    std::array<uint8_t, 64> luma{}, chroma{};  // natural order
};

// How the scanner sends its JPEG pages.
struct JpegForm {
    bool headerless = false;   // only the entropy-coded data (and EOI), the header up to SOS cut off
    uint32_t cutPercent = 0;   // a faulty scanner: the last percent of each page's bytes never sent
};

class PageEncode;

class JpegPageStream : public PageStream {
public:
    explicit JpegPageStream(std::shared_ptr<PageEncode> encode) : encode_(std::move(encode)) {}
    ~JpegPageStream() override;  // an encode nobody will read stops
    uint64_t Size() const override;
    void CopyOut(uint64_t offset, uint32_t n, uint8_t* dst) override;
    PageFacts Facts() const override;
    uint32_t PaddableEndBytes() const override;
    bool Ok() const;

private:
    std::shared_ptr<PageEncode> encode_;
};

// Components of the window's JPEG pages: 1 for gray (sub-format 4 or 8 bits), else 3.
inline uint32_t JpegComponents(const ScanWindow& w) { return w.subFormat == 4 || w.bitsPerPixel == 8 ? 1 : 3; }
// The sizes and component counts a page can be encoded with.
bool JpegEncodable(uint32_t pixels, uint32_t lines, uint32_t components);

// Complete JFIF bytes of `lines` lines of a page, striped as the scanner sends a page with
// its header (a headerless page is coded whole: the same pixels); tests decode what the
// scanner sent. False, with nothing in *out, when `stop` turns true on the way.
RZ_SIM_EXPORT bool EncodeJpeg(const PageImage& image, uint32_t pixels, uint32_t lines, uint32_t components, uint8_t subFormat,
                const JpegTables& tables, std::vector<uint8_t>* out, const std::atomic<bool>* stop = nullptr);
// The same into page storage, its stripes one after another.
bool EncodeJpegPage(const PageImage& image, uint32_t pixels, uint32_t lines, uint32_t components, uint8_t subFormat,
                    const JpegTables& tables, PageBytes* out, const std::atomic<bool>* stop = nullptr);
// Draws n lines of the page from line y into out, one after another.
using JpegLineDrawer = std::function<void(uint32_t y, uint32_t n, uint8_t* out)>;
// The drawer of a page image's lines as the encoder takes them (8 bits a sample).
RZ_SIM_EXPORT JpegLineDrawer PageLineDrawer(const PageImage& image, uint32_t pixels, uint32_t components);
// Stripe i of `plan` for a page of `lines` lines, as a complete JFIF of its own (what the
// scanner's encoder threads run); false, with nothing in *out, when `stop` turns true.
RZ_SIM_EXPORT bool EncodeJpegStripe(const JpegLineDrawer& draw, const JpegStripePlan& plan, uint32_t i, uint32_t pixels,
                      uint32_t lines, uint32_t components, uint8_t subFormat, const JpegTables& tables, PageBytes* out,
                      const std::atomic<bool>* stop = nullptr);
// A scanner encodes in its hardware: a host in the same process that counts its own processor
// time takes out the scanner's encoder threads, named this (at most 15 characters), and the
// processor seconds that readers' threads (the host's) have spent encoding pages since the
// process started.
constexpr char kEncoderThreadName[] = "rzsim-encode";
RZ_SIM_EXPORT double ReaderEncodeCpuSeconds();
// Offset just past the SOS segment of a JFIF stream, 0 when it has none.
RZ_SIM_EXPORT size_t EntropyDataOffset(const std::vector<uint8_t>& jfif);
size_t EntropyDataOffset(const uint8_t* jfif, size_t size);
// Offset of the header segment with this marker (FF first), up to and including the scan
// header; 0 when the header has none.
size_t HeaderSegmentOffset(const uint8_t* jfif, size_t size, uint8_t marker);
}  // namespace sim
