// libFuzzer target: the header parser and the strip decoder on arbitrary bytes, then the same
// bytes through JpegDecoder's request record and through the strip store as a JPEG strip.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "JPGJpeg.h"
#include "JPGJpegLib.h"
#include "quorvix.h"

namespace {
void throughRequestRecord(uint8_t* data, uint32_t size, uint8_t selector) {
    static const uint16_t kOutModes[4] = {QX_COLOR_GRAY, QX_COLOR_RGB, QX_COLOR_RGBX, QX_COLOR_XRGB};
    NiRecord ni{};
    ni.OutImage.OutMode = kOutModes[selector & 3];
    int32_t status = 0;
    uint32_t jpegSize = size;
    if (JpegDecoder(data, nullptr, &ni, &jpegSize, &status) != 0) return;
    if (static_cast<int64_t>(ni.InImage.Pixel) * ni.InImage.Line > (1 << 20)) return;
    const int lines = 16 * (1 + ((selector >> 2) & 3));
    ni.Jpeg.JPEGDecodeLines = static_cast<uint16_t>(lines);
    for (int y = 0; y < ni.InImage.Line; y += lines) {
        ni.Jpeg.JPEGDecodePosY = static_cast<uint16_t>(y);
        uint8_t* out = nullptr;
        const int32_t msg = JpegDecoder(data, &out, &ni, &jpegSize, &status);
        FreeMemory(out);
        if (msg != 0) break;
    }
    JpegDecoder(nullptr, nullptr, &ni, nullptr, &status);

    // The strip store walks the file's segments and merges it; the output call hands it back.
    NiRecord crop{};
    crop.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_RGB;
    crop.InImage.BitsPerPixel = 24;
    crop.OutImage.OutMode = QX_COLOR_RGB | QX_OUTMODE_COMPACT;
    crop.OutImage.Color.Compression = crop.OutImage.Gray.Compression = 2;
    crop.OutImage.Color.JPEGQuality = crop.OutImage.Gray.JPEGQuality = 0x1A;
    uint32_t outSize = 0;
    int32_t height = 0;
    for (int k = 0; k < 2; ++k)
        if (JpegCrop(data, nullptr, &crop, &outSize, &status, size, &height) != 0) return;
    uint8_t* out = nullptr;
    JpegCrop(nullptr, &out, &crop, &outSize, &status, 0, &height);
    FreeMemory(out);
    JpegCrop(nullptr, nullptr, &crop, &outSize, &status, 0, &height);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    int32_t bpp = 0, width = 0, height = 0, mcus = 0, strips = 0, interval = 0;
    QXJPGWriteJFIF(nullptr, data, static_cast<uint32_t>(size), 1, &bpp, &width, &height, nullptr, nullptr, &mcus,
                   &strips, &interval, nullptr, nullptr);
    // Both codecs where the kit is built in; the own codec alone otherwise.
    jpgSetUseKit((size & 1) != 0);
    std::vector<uint8_t> copy(data, data + size);
    throughRequestRecord(copy.data(), static_cast<uint32_t>(size), data[size / 2]);
    int32_t id = 0;
    if (QXJPGWriteJFIF(&id, data, static_cast<uint32_t>(size), 0, &bpp, &width, &height, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != 1)
        return 0;
    // Keep the output small: the decoder itself never allocates the caller's lines.
    if (static_cast<int64_t>(width) * height > (1 << 20)) {
        QXJPGResetJpeg(&id);
        return 0;
    }
    const int bytes = bpp == 8 ? 1 : (size % 2 ? 4 : 3);
    const int seq = bytes == 4 ? 5 : (bytes == 3 ? 1 : 0);
    const int stride = width * bytes;
    std::vector<uint8_t> strip(static_cast<size_t>(stride) * 16);
    for (int y = 0; y < height && id != 0; y += 16)
        if (QXJPGJpegDecoderStrip(&id, strip.data(), bytes * 8, seq, y, 16, stride) < 1) break;
    QXJPGResetJpeg(&id);
    return 0;
}
