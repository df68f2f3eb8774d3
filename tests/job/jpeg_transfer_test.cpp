// A gray page in the JPEG transfer format: the driver builds the job's quantisation tables,
// sends them (SEND 0x8B), and the scanner encodes the page with them; the IO pipe carries a
// JFIF file that libjpeg-turbo decodes with those tables to the page's size.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "job_fixture.h"

using namespace jobtest;

namespace {
struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0, components = 0;
    uint16_t luma[64] = {};
    std::vector<uint8_t> pixels;
};

struct JpegErr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

Decoded Decode(const std::vector<uint8_t>& file) {
    Decoded d;
    jpeg_decompress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Decoded{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    for (int i = 0; i < 64 && cinfo.quant_tbl_ptrs[0]; ++i) d.luma[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    jpeg_start_decompress(&cinfo);
    d.width = cinfo.output_width;
    d.height = cinfo.output_height;
    d.components = cinfo.output_components;
    d.pixels.resize(size_t(d.width) * d.height * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.pixels.data() + size_t(cinfo.output_scanline) * d.width * d.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    d.ok = true;
    return d;
}
}  // namespace

TEST_F(JobTest, GrayJpegPageUsesTheJobsTables) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Open(cfg);
    const uint32_t pixels = 1024, lines = 400;
    ScanParameter p = LineartRecord(pixels, lines);
    p.ScanMode = kModeGray;
    p.BitsPerPixel = 8;
    p.BytesPerLine = pixels;
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    ASSERT_EQ(ctx.blJpegIO, 1u);
    EXPECT_EQ(ctx.byThreadPlan, 128);
    std::vector<Packet> sheet = ReadSheet(*ctx.pFrontReadPipe);
    ASSERT_GE(sheet.size(), 4u);
    // Pages of JPEG forms end only by the scanner's page end: every READ asks for a whole
    // block, and the file ends inside the last one.
    const Packet& last = sheet[sheet.size() - 4];
    EXPECT_EQ(last.h.dwSize, last.h.dwEffectiveSize);
    EXPECT_LE(last.h.dwSize, ctx.dwAlignedReadSize);
    EXPECT_EQ(sheet[sheet.size() - 2].h.type, uint32_t(EopPacket));
    ImageInfoPayload info;
    ASSERT_EQ(sheet[sheet.size() - 3].payload.size(), sizeof info);
    std::memcpy(&info, sheet[sheet.size() - 3].payload.data(), sizeof info);
    EXPECT_EQ(0, std::memcmp(info.luminanceTable, ctx.abyQuantTables[0], 64));
    EXPECT_EQ(0, std::memcmp(info.chrominanceTable, ctx.abyQuantTables[1], 64));

    const std::vector<uint8_t> file = ImageBytes(sheet);
    EXPECT_EQ(uint32_t(info.dwImageSize), file.size());
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, pixels);
    EXPECT_EQ(d.height, lines);
    EXPECT_EQ(d.components, 1u);
    // libjpeg keeps its tables in natural order, as the job does.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(d.luma[i], ctx.abyQuantTables[0][i]) << i;
    // Lossy, but close to the generated page.
    const std::vector<uint8_t> page = Expected(0, 0, pixels, 8, lines);
    uint64_t diff = 0;
    for (size_t k = 0; k < page.size(); ++k) diff += uint64_t(std::abs(int(page[k]) - int(d.pixels[k])));
    EXPECT_LT(double(diff) / double(page.size()), 24.0);
    EXPECT_TRUE(EndJob(&ctx));
    const std::vector<std::string> c = Commands();
    EXPECT_NE(std::find(c.begin(), c.end(), "SEND 8B 132"), c.end());
}
