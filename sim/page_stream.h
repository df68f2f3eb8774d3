// The bytes one side of a sheet sends for a window: raw device lines rendered on demand.
// (A compressed transfer format is one more kind of stream behind the same interface.)
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/page_image.h"
#include "sim/scan_window.h"

namespace sim {
// Image facts the scanner reports with the sense data at the end of the page.
struct PageFacts {
    uint32_t width = 0, height = 0, size = 0, bytesPerLine = 0, scanMode = 0;
    uint16_t jpegDri = 0;
};

class PageStream {
public:
    virtual ~PageStream() = default;
    virtual uint64_t Size() const = 0;
    // Copies n bytes from offset (offset + n <= Size()).
    virtual void CopyOut(uint64_t offset, uint32_t n, uint8_t* dst) = 0;
    virtual PageFacts Facts() const = 0;
    // Bytes of an end marker that fill bytes may precede (a JPEG stream's EOI); 0 when the
    // stream cannot be padded.
    virtual uint32_t PaddableEndBytes() const { return 0; }
};

class RawPageStream : public PageStream {
public:
    RawPageStream(std::unique_ptr<PageImage> image, const ScanWindow& w);
    uint64_t Size() const override { return uint64_t(lines_) * bytesPerLine_; }
    void CopyOut(uint64_t offset, uint32_t n, uint8_t* dst) override;
    PageFacts Facts() const override;
    uint32_t Lines() const { return lines_; }

private:
    std::unique_ptr<PageImage> image_;
    uint32_t pixels_, bitsPerPixel_, bytesPerLine_, lines_, imageType_;
    std::vector<uint8_t> line_;     // the line a READ boundary cuts, kept for the next READ
    std::vector<uint8_t> scratch_;  // samples of packed depths
    int64_t cachedLine_ = -1;
};

// The processed page of the send-image path (see SentImage), handed back as it stands.
class SentPageStream : public PageStream {
public:
    SentPageStream(std::vector<uint8_t> bytes, const PageFacts& facts) : bytes_(std::move(bytes)), facts_(facts) {}
    uint64_t Size() const override { return bytes_.size(); }
    void CopyOut(uint64_t offset, uint32_t n, uint8_t* dst) override;
    PageFacts Facts() const override { return facts_; }

private:
    std::vector<uint8_t> bytes_;
    PageFacts facts_;
};

// Lines of a page: the window's line count, else the page's own height, else the
// window's length, else eleven inches.
uint32_t PageLines(const ScanWindow& w, const PageImage& image);
}  // namespace sim
