/*
 * Takes the host's sent image. TakeInfo checks the 36-byte block and keeps its page facts,
 * TakeData appends image bytes up to the announced size, and TakeProcessed hands back the inverted
 * bytes. A block must come before any data; Reset forgets both.
 */
#include "sim/sent_image.h"

#include "sim/big_endian.h"

namespace sim {

uint32_t SentImage::DepthOfType(uint32_t typeBits) {
    switch (typeBits) {
    case 0x1:
    case 0x2:
    case 0x4: return 1;
    case 0x8: return 4;
    case 0x10:
    case 0x40: return 8;
    case 0x20: return 16;
    case 0x80: return 24;
    case 0x100: return 32;
    case 0x200: return 48;
    default: return 0;
    }
}

std::vector<uint8_t> SentImage::Processed(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out(image.size());
    for (size_t i = 0; i < image.size(); ++i) out[i] = uint8_t(~image[i]);
    return out;
}

bool SentImage::TakeInfo(const std::vector<uint8_t>& block) {
    if (block.size() != kInfoBlockSize || block[2] != 100 || block[3] != kInfoBlockSize) return false;
    // Any nonzero byte from 20 to 35 refuses the block.
    for (uint32_t i = 20; i < kInfoBlockSize; ++i)
        if (block[i] != 0) return false;
    PageFacts f;
    f.scanMode = Be32(&block[4]);
    f.width = Be32(&block[8]);
    f.height = Be32(&block[12]);
    f.size = Be32(&block[16]);
    const uint32_t depth = DepthOfType(f.scanMode);
    if (depth == 0 || f.width == 0 || f.height == 0) return false;
    // Example: type 0x80 (24 bits) and width 100 give 300 bytes per line, so height 10 needs size
    // 3000. Width 3 at 1 bit gives 0 and is refused.
    const uint64_t perLine = uint64_t(depth) * f.width / 8;
    if (perLine == 0 || perLine * f.height != f.size) return false;
    f.bytesPerLine = uint32_t(perLine);
    facts_ = f;
    haveInfo_ = true;
    data_.clear();
    return true;
}

bool SentImage::TakeData(const std::vector<uint8_t>& bytes) {
    // The 64-bit sum keeps a large append from wrapping past the size check.
    if (!haveInfo_ || uint64_t(data_.size()) + bytes.size() > facts_.size) return false;
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return true;
}

std::vector<uint8_t> SentImage::TakeProcessed(PageFacts* facts) {
    *facts = facts_;
    std::vector<uint8_t> out = Processed(data_);
    data_.clear();
    return out;
}

void SentImage::Reset() {
    haveInfo_ = false;
    facts_ = PageFacts{};
    data_.clear();
}
}  // namespace sim
