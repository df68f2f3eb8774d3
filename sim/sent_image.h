// The scanner's side of the send-image path: the 36-byte information block (SEND 0x9A),
// the image data the host sends after it (SEND of data type 0), and the processed page
// handed back in send/read mode.
//
// Processing: every byte is inverted (b -> 255 - b), whatever the image type. It is the
// simplest transform that a host can check byte for byte and that an unprocessed echo
// cannot pass.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <vector>

#include "sim/page_stream.h"

namespace sim {
class RZ_SIM_EXPORT SentImage {
public:
    static constexpr uint32_t kInfoBlockSize = 36;

    // Bits per pixel of an image-type bit of the block; 0 for no single known bit.
    static uint32_t DepthOfType(uint32_t typeBits);
    // The inverse of every byte: what Process hands back for `image`.
    static std::vector<uint8_t> Processed(const std::vector<uint8_t>& image);

    // Checks the whole block (byte 2 100, byte 3 36, one known type bit, width and height
    // above 0, the size the type and width give, zero tail). A good block replaces the
    // last one and drops any data; a bad one is refused and changes nothing.
    bool TakeInfo(const std::vector<uint8_t>& block);
    // Appends image data; refused without a block or past the block's size.
    bool TakeData(const std::vector<uint8_t>& bytes);
    // All the data the block announced has arrived.
    bool Complete() const { return haveInfo_ && data_.size() == facts_.size; }
    // Data has arrived (complete or not) since the last block or hand-over.
    bool HasData() const { return !data_.empty(); }
    // The processed page and its facts; the data is gone afterwards, the block stays.
    std::vector<uint8_t> TakeProcessed(PageFacts* facts);
    void Reset();

private:
    bool haveInfo_ = false;
    PageFacts facts_;
    std::vector<uint8_t> data_;
};
}  // namespace sim
