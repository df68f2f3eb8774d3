// libFuzzer target: the header parser and the strip decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "JPGJpegLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    int32_t bpp = 0, width = 0, height = 0, mcus = 0, strips = 0, interval = 0;
    QXJPGWriteJFIF(nullptr, data, static_cast<uint32_t>(size), 1, &bpp, &width, &height, nullptr, nullptr, &mcus,
                   &strips, &interval, nullptr, nullptr);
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
