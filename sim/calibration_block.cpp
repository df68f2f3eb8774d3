/*
 * Simulates the shading calibration: a fixed, pattern-based white reference with planted outliers,
 * its information block, and the gain blocks sent back. Read answers 0x60 with the information
 * block and fills 0x61 or 0x62 data after a 5-byte header with Sample values. Take decodes the
 * gains of SEND 0x82 into a bounded history, and ExpectedGains recomputes gains from the same
 * Sample so tests can compare the two.
 */
#include "sim/calibration_block.h"

#include <algorithm>

#include "sim/big_endian.h"
#include "sim/recent_history.h"

namespace sim {
namespace {
// Mean of the samples after dropping the a/2 smallest and the a - a/2 largest of all but
// the last (a = (n - 1) / 3): a plain sort, independent of the host's selection.
uint16_t TrimmedMean(std::vector<uint16_t> v) {
    const size_t n = v.size();
    if (n == 0) return 0;
    // Example: n 7 gives a 2 and i 1: the smallest and the largest of the first six go, k runs 1
    // to 4, and with the last sample the sum of five is divided by n - a = 5.
    const size_t a = (n - 1) / 3, i = a / 2;
    // The last sample stays out of the sort and is always kept in the sum.
    std::sort(v.begin(), v.end() - 1);
    uint64_t sum = v[n - 1];
    for (size_t k = i; k < n - 1 - (a - i); ++k) sum += v[k];
    return uint16_t(sum / (n - a));
}
}  // namespace

uint16_t CalibrationBlock::Sample(uint32_t line, uint32_t column) const {
    uint32_t v = 180 + (column * 7 + line * 3) % 60;
    // Outliers the trimmed mean must drop: dark specks and bright glints.
    if (line == 1 && column % 5 == 0) v = 0;
    if (line == 2 && column % 7 == 0) v = 255;
    // With two bytes per sample the low byte carries (column + line) & 0xFF.
    if (bytesPerSample == 1) return uint16_t(v << 8);
    return uint16_t(v << 8 | ((column + line) & 0xFF));
}

bool CalibrationBlock::Read(uint16_t type, std::vector<uint8_t>& in, ServiceReply*) {
    if (type == 0x60) {
        ++infoReads;
        // A short buffer is left untouched yet still counted and answered as handled.
        if (in.size() < 36) return true;
        PutBe16(&in[4], width);
        in[6] = bytesPerSample;
        in[7] = lines;
        in[8] = state;
        in[9] = flags;
        for (int c = 0; c < 3; ++c) {
            // Each target is written twice, at 13 and at 19, two bytes per colour.
            PutBe16(&in[13 + 2 * c], targets[c]);
            PutBe16(&in[19 + 2 * c], targets[c]);
        }
        return true;
    }
    if (type != 0x61 && type != 0x62) return false;
    ++dataReads;
    lastDataType = type;
    const uint32_t q = bytesPerSample ? bytesPerSample : 1;
    // A colour line holds three samples per column, 3W in all; index / count is the line and index
    // % count the column.
    const uint32_t count = type == 0x62 ? 3u * width : width;
    const size_t body = in.size() > 5 ? in.size() - 5 : 0;
    for (size_t at = 0; at + q <= body; at += q) {
        const size_t index = at / q;
        const uint16_t s = Sample(uint32_t(index / count), uint32_t(index % count));
        // One-byte samples send the high byte; two-byte samples go low byte first. A trailing
        // partial sample is left as it was.
        if (q == 1) in[5 + at] = uint8_t(s >> 8);
        else {
            in[5 + at] = uint8_t(s);
            in[5 + at + 1] = uint8_t(s >> 8);
        }
    }
    return true;
}

bool CalibrationBlock::Take(uint16_t type, const std::vector<uint8_t>& block, ServiceReply* reply) {
    if (type != 0x82) return false;
    // Seven header bytes, then W 16-bit gains: with W 64 the block is 135 bytes, bytes 2-5 must be
    // zero and byte 6 must hold 135 >> 8 = 0.
    const size_t length = 2u * width + 7;
    if (block.size() != length || Be32(&block[2]) != 0 || block[6] != uint8_t(length >> 8)) {
        reply->Refuse();
        return true;
    }
    std::vector<uint16_t> gains(width);
    // Gains arrive low byte first.
    for (uint32_t k = 0; k < width; ++k) gains[k] = uint16_t(block[7 + 2 * k] | block[8 + 2 * k] << 8);
    AppendRecent(gainBlocks, std::move(gains), kGainHistory);
    return true;
}

std::vector<uint16_t> CalibrationBlock::ExpectedGains(bool colour, uint16_t grayTarget) const {
    const uint32_t count = colour ? 3u * width : width;
    // A colour reference spreads its lines over three planes; L 7 gives 2 lines per column.
    const uint32_t n = colour ? lines / 3u : lines;
    std::vector<uint16_t> out(count);
    for (uint32_t k = 0; k < count; ++k) {
        std::vector<uint16_t> column(n);
        for (uint32_t j = 0; j < n; ++j) column[j] = Sample(j, k);
        uint64_t mean = TrimmedMean(column);
        // A zero mean is lifted to 1 to keep the division defined.
        if (mean == 0) mean = 1;
        const uint64_t t = colour ? targets[k % 3] : grayTarget;
        // Example: target 200, mean 190 << 8 = 48640 gives 0x4000 * 51200 / 48640 = 17246; results
        // stay between 0x4000 and 0xFFFF.
        const uint64_t g = std::min<uint64_t>(std::max<uint64_t>(0x4000 * (t << 8) / mean, 0x4000), 0xFFFF);
        // Column k of the interleaved reference goes to plane k % 3 at column k / 3, so the output
        // is plane by plane.
        out[colour ? (k % 3) * width + k / 3 : k] = uint16_t(g);
    }
    return out;
}
}  // namespace sim
