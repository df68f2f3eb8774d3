/*
 * Decides how many lines a page has and serves raw device lines by byte offset. RawPageStream
 * renders lines when asked. Whole lines go straight into the destination, and a line that a
 * request starts or ends inside is cached, so the next request renders it only once.
 * SentPageStream copies from the bytes it holds.
 */
#include "sim/page_stream.h"

#include <algorithm>
#include <cstring>

namespace sim {
uint32_t PageLines(const ScanWindow& w, const PageImage& image) {
    const uint32_t paper = image.PaperLines();
    // A window of fixed length wins, clipped by shorter paper: window 3300 lines, paper 2000,
    // gives 2000.
    if (!w.UnknownLength()) return paper != 0 && paper < w.lineNum ? paper : w.lineNum;
    if (paper != 0) return paper;
    if (image.Height() > 0) return image.Height();
    // pageLength is scaled by yRes / 300 and clamped to 1..1048576, e.g. 3300 at yRes 600 gives
    // 6600 lines; 0xFFFFFFFF counts as no length.
    if (w.pageLength > 0 && w.pageLength != 0xFFFFFFFFu) {
        const uint64_t lines = uint64_t(w.pageLength) * w.yRes / 300;
        return uint32_t(std::min<uint64_t>(std::max<uint64_t>(lines, 1), 1u << 20));
    }
    // Eleven times yRes, e.g. 3300 lines at 300.
    return 11u * w.yRes;
}

RawPageStream::RawPageStream(std::unique_ptr<PageImage> image, const ScanWindow& w)
    : image_(std::move(image)),
      pixels_(w.pixelNum),
      bitsPerPixel_(w.bitsPerPixel),
      bytesPerLine_(w.bytesPerLine),
      lines_(PageLines(w, *image_)),
      imageType_(w.imageType),
      line_(w.bytesPerLine) {}

void RawPageStream::CopyOut(uint64_t offset, uint32_t n, uint8_t* dst) {
    while (n > 0) {
        const uint64_t y = offset / bytesPerLine_;
        const uint32_t col = uint32_t(offset % bytesPerLine_);
        const uint32_t take = std::min<uint32_t>(n, bytesPerLine_ - col);
        if (col == 0 && take == bytesPerLine_) {
            // A whole line goes straight into the transfer.
            RenderLine(*image_, uint32_t(y), pixels_, bitsPerPixel_, dst, &scratch_);
        } else {
            // cachedLine_ starts at -1, so the first partial line always renders.
            if (int64_t(y) != cachedLine_) {
                RenderLine(*image_, uint32_t(y), pixels_, bitsPerPixel_, line_.data(), &scratch_);
                cachedLine_ = int64_t(y);
            }
            std::memcpy(dst, line_.data() + col, take);
        }
        dst += take;
        offset += take;
        n -= take;
    }
}

void SentPageStream::CopyOut(uint64_t offset, uint32_t n, uint8_t* dst) {
    // Zero bytes skip the copy, so an empty bytes_ is never read.
    if (n) std::memcpy(dst, bytes_.data() + offset, n);
}

PageFacts RawPageStream::Facts() const {
    PageFacts f;
    f.width = pixels_;
    f.height = lines_;
    // Clamped to 32 bits for the reported facts.
    f.size = uint32_t(std::min<uint64_t>(Size(), 0xFFFFFFFFu));
    f.bytesPerLine = bytesPerLine_;
    f.scanMode = imageType_;
    return f;
}
}  // namespace sim
