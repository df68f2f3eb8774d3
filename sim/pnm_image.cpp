/*
 * Loads binary PBM, PGM and PPM files (P4, P5, P6) into 8-bit samples. Load reads the whole file
 * into memory once its size is checked against a bound. Parse checks the header numbers, bounds
 * the sample count and the raster length, then converts: bitmap bits become 0 or 255, and gray and
 * colour samples are scaled from maxval to 0..255. Sample and Row return white for pixels outside
 * the picture. Row also spreads gray samples across any channel count.
 */
#include "sim/pnm_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {
namespace {
constexpr uint64_t kMaxSamples = 512ull << 20;  // bounds what a file header can ask for
// Room for the largest allowed picture at two bytes per sample, plus header space.
constexpr uint64_t kMaxFileBytes = 2 * kMaxSamples + 4096;  // 16-bit samples and a header

// Reads one header number, skipping blanks and '#' comments; false at a malformed header.
bool ReadNumber(const std::vector<uint8_t>& f, size_t* pos, uint32_t* out) {
    // Works on a copy, so *pos moves only when a number is read.
    size_t p = *pos;
    for (;;) {
        while (p < f.size() && std::isspace(f[p])) ++p;
        // A comment runs to the end of its line; blanks and comments may alternate.
        if (p < f.size() && f[p] == '#') {
            while (p < f.size() && f[p] != '\n') ++p;
            continue;
        }
        break;
    }
    if (p >= f.size() || !std::isdigit(f[p])) return false;
    uint64_t v = 0;
    while (p < f.size() && std::isdigit(f[p])) {
        v = v * 10 + (f[p] - '0');
        // Checked after each digit, so v cannot overflow and an 11-digit number fails.
        if (v > 0xFFFFFFFFull) return false;
        ++p;
    }
    *pos = p;
    *out = uint32_t(v);
    return true;
}
}  // namespace

std::unique_ptr<PnmImage> PnmImage::Load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = "cannot open " + path;
        return nullptr;
    }
    // One read of the whole file; the size is bounded before anything is allocated.
    const std::streamoff size = in.tellg();
    // Opened at the end (ios::ate), so tellg gives the file size; a negative value means it could
    // not be read.
    if (size < 0 || uint64_t(size) > kMaxFileBytes) {
        *error = path + ": " + (size < 0 ? "cannot read" : "picture too large");
        return nullptr;
    }
    std::vector<uint8_t> file(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(file.data()), size)) {
        *error = "cannot read " + path;
        return nullptr;
    }
    auto img = Parse(file, error);
    if (!img) *error = path + ": " + *error;
    return img;
}

std::unique_ptr<PnmImage> PnmImage::Parse(const std::vector<uint8_t>& f, std::string* error) {
    if (f.size() < 2 || f[0] != 'P' || (f[1] != '4' && f[1] != '5' && f[1] != '6')) {
        *error = "not a P4, P5 or P6 file";
        return nullptr;
    }
    const char kind = char(f[1]);
    size_t pos = 2;
    uint32_t w = 0, h = 0, maxval = 1;
    // P4 has no maxval field; maxval stays 1.
    if (!ReadNumber(f, &pos, &w) || !ReadNumber(f, &pos, &h) || (kind != '4' && !ReadNumber(f, &pos, &maxval))) {
        *error = "bad header";
        return nullptr;
    }
    // The header must end in one blank, the byte skipped next.
    if (w == 0 || h == 0 || maxval == 0 || maxval > 65535 || pos >= f.size() || !std::isspace(f[pos])) {
        *error = "bad header values";
        return nullptr;
    }
    ++pos;  // the single blank before the raster
    auto img = std::unique_ptr<PnmImage>(new PnmImage);
    img->width_ = w;
    img->height_ = h;
    img->channels_ = kind == '6' ? 3 : 1;
    // Computed in 64 bits: 100000 x 100000 x 3 would wrap in 32 bits but is rejected here.
    const uint64_t samples = uint64_t(w) * h * img->channels_;
    if (samples > kMaxSamples) {
        *error = "picture too large";
        return nullptr;
    }
    const uint32_t bytesPerSample = maxval > 255 ? 2 : 1;
    // P4 rows are padded to whole bytes: width 10 takes 2 bytes per row.
    const uint64_t need = kind == '4' ? uint64_t((w + 7) / 8) * h : samples * bytesPerSample;
    // pos < f.size() was checked above, so the subtraction cannot wrap.
    if (f.size() - pos < need) {
        *error = "raster shorter than the header says";
        return nullptr;
    }
    img->samples_.resize(samples);
    const uint8_t* r = f.data() + pos;
    if (kind == '4') {
        const uint32_t stride = (w + 7) / 8;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                img->samples_[uint64_t(y) * w + x] = (r[uint64_t(y) * stride + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
    } else {
        for (uint64_t i = 0; i < samples; ++i) {
            // Samples above 255 take two bytes, high byte first.
            uint32_t v = bytesPerSample == 2 ? (uint32_t(r[2 * i]) << 8 | r[2 * i + 1]) : r[i];
            // Rounded scaling: maxval 1023 and v 512 give (130560 + 511) / 1023 = 128.
            img->samples_[i] = uint8_t((uint64_t(v) * 255 + maxval / 2) / maxval);
        }
    }
    return img;
}

uint8_t PnmImage::Sample(uint32_t x, uint32_t y, uint32_t c) const {
    if (x >= width_ || y >= height_) return 255;
    if (channels_ == 1) return samples_[uint64_t(y) * width_ + x];
    // Any channel from 3 up reads red for a colour picture.
    return samples_[(uint64_t(y) * width_ + x) * 3 + (c < 3 ? c : 0)];
}

void PnmImage::Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const {
    const size_t n = size_t(pixels) * channels;
    if (y >= height_) {
        std::memset(out, 255, n);
        return;
    }
    const uint32_t inside = std::min(pixels, width_);
    const uint8_t* row = samples_.data() + uint64_t(y) * width_ * channels_;
    // Same channel count: the part inside the picture is one memcpy.
    if (channels == channels_) {
        std::memcpy(out, row, size_t(inside) * channels);
    } else if (channels_ == 1) {  // gray seen in every channel
        for (uint32_t x = 0; x < inside; ++x)
            for (uint32_t c = 0; c < channels; ++c) out[size_t(x) * channels + c] = row[x];
    } else {
        // The base Row reads each sample through Sample, which returns white outside the picture,
        // so no padding is needed after it.
        return PageImage::Row(y, pixels, channels, out);
    }
    // Pixels beyond the picture's width are white.
    std::memset(out + size_t(inside) * channels, 255, n - size_t(inside) * channels);
}
}  // namespace sim
