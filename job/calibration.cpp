/*
 * Runs the device's shading calibration: it reads an info block, then a white-reference data
 * block, and computes one 16-bit gain per sample column from a trimmed mean of that column. The
 * gains are sent back as one or three planes. An info state of 3 skips the whole process, and the
 * debug levels add raw and gain dumps. DoCalibration is the only entry point and wraps Calibrate
 * with logging.
 */
#include "job/calibration.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/capability.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scanner.h"
#include "device/scan_parameter.h"
#include "job/trimmed_mean.h"

namespace {
// kDataHead bytes come before the samples in the data read; kGainHead bytes come before each gain
// plane that is sent.
constexpr uint32_t kInfoSize = 36;
constexpr uint32_t kDataHead = 5;
constexpr uint32_t kGainHead = 7;
constexpr uint16_t kUnityGain = 0x4000;

// Width, sample size, line count, state and flags come from single bytes of the info block, except
// width, which takes two. The three targets are per-channel white levels, indexed by colour filter
// minus one.
struct CalibrationInfo {
    uint32_t width, bytesPerSample, lines, state, flags;
    uint16_t targets[3];
};

// Multi-byte fields in the info block are big-endian: width is at bytes 4-5 and the targets start
// at byte 13.
CalibrationInfo ParseInfo(const uint8_t* b) {
    CalibrationInfo i;
    i.width = uint32_t(b[4]) << 8 | b[5];
    i.bytesPerSample = b[6];
    i.lines = b[7];
    i.state = b[8];
    i.flags = b[9];
    for (int c = 0; c < 3; ++c) i.targets[c] = uint16_t(b[13 + 2 * c] << 8 | b[14 + 2 * c]);
    return i;
}

// Little-endian, unlike the info block; the gains sent to the device use this order too.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// The 44-byte little-endian head of the "CaliH" and "CaliF" dumps.
std::vector<uint8_t> DumpHeader(uint32_t channels, uint32_t bits, uint32_t lines, uint32_t width,
                                uint32_t samplesPerLine, uint32_t bytesPerLine, uint32_t dataBytes, uint32_t flags) {
    std::vector<uint8_t> h(44, 0);
    std::memcpy(h.data(), "CALI", 4);
    Put16(&h[4], channels);
    Put16(&h[6], bits);
    Put16(&h[8], lines);
    Put16(&h[10], width);
    Put16(&h[12], samplesPerLine);
    Put16(&h[14], bytesPerLine);
    Put32(&h[16], dataBytes);
    Put32(&h[20], flags);
    Put16(&h[33], samplesPerLine >> 16);
    return h;
}

// An empty head or a zero size writes nothing for that part; the delete always happens.
void WriteAfresh(const char* name, const std::vector<uint8_t>& head, const void* data, size_t size) {
    DeleteDumpFile(name);
    if (!head.empty()) AppendDumpFile(name, head.data(), head.size());
    if (size) AppendDumpFile(name, data, size);
}

// In RGB data, lines holds all three channels, so each channel has lines / 3 rows.
void DumpRaw(const CalibrationInfo& info, bool rgb, const uint8_t* data, size_t size) {
    char text[96];
    const int n = std::snprintf(text, sizeof text, "CaliRaw\nbyte per pixel = %i\nWidth = %i\nLength = %i\n",
                                int(info.bytesPerSample), int(info.width), int(info.lines));
    WriteAfresh("CaliRaw.txt", {}, text, size_t(n));
    WriteAfresh("Cali.Raw", {}, data, size);
    const uint32_t channels = 3, bits = info.bytesPerSample * 8;
    const uint32_t perLine = rgb ? info.lines / 3 : info.lines;
    if (rgb) {
        WriteAfresh("CaliH.Raw", DumpHeader(channels, bits, perLine, info.width, 3 * info.width,
                                            info.bytesPerSample * info.width, uint32_t(size), info.flags),
                    data, size);
        return;
    }
    // One colour: every byte three times, so the file reads as three equal channels.
    const std::vector<uint8_t> head = DumpHeader(channels, bits, perLine, info.width, 3 * info.width,
                                                 info.bytesPerSample * info.width, uint32_t(3 * size), 1);
    std::vector<uint8_t> tripled;
    try {
        tripled.resize(3 * size);
    } catch (const std::bad_alloc&) {
        WriteAfresh("CaliH.Raw", head, nullptr, 0);
        return;
    }
    for (size_t k = 0; k < size; ++k) tripled[3 * k] = tripled[3 * k + 1] = tripled[3 * k + 2] = data[k];
    WriteAfresh("CaliH.Raw", head, tripled.data(), tripled.size());
}

// With three blocks, each channel plane goes to its own file. Otherwise the first plane is
// repeated three times after the CaliF header.
void DumpGains(const CalibrationInfo& info, bool threeBlocks, const std::vector<uint8_t>& gainBytes) {
    const size_t plane = 2u * info.width;
    const uint32_t w = info.width;
    if (threeBlocks) {
        const char* names[3] = {"CaliR.Raw", "CaliG.Raw", "CaliB.Raw"};
        for (int c = 0; c < 3; ++c) WriteAfresh(names[c], {}, gainBytes.data() + c * plane, plane);
        WriteAfresh("CaliF.Raw", DumpHeader(3, 16, 1, w, 3 * w, 2 * w, 6 * w, 0), gainBytes.data(), 3 * plane);
        return;
    }
    WriteAfresh("CaliR.Raw", {}, gainBytes.data(), plane);
    std::vector<uint8_t> f = DumpHeader(3, 16, 1, w, 6 * w, 2 * w, 6 * w, 0);
    for (int c = 0; c < 3; ++c) f.insert(f.end(), gainBytes.begin(), gainBytes.begin() + plane);
    WriteAfresh("CaliF.Raw", {}, f.data(), f.size());
}

bool Calibrate(DeviceContext* ctx) {
    CScanner* s = ctx->pScanner.get();
    uint8_t infoBlock[kInfoSize] = {};
    if (!ctx->pIo->Read(infoBlock, kInfoSize, kDtCalibrationInfo)) return false;
    const CalibrationInfo info = ParseInfo(infoBlock);
    ScanParameter io;
    s->GetIOScanParameter(&io);
    // State 3 returns success without reading calibration data.
    if (info.state == 3) {
        DebugPrint(1, "=>There is no need to do calibration.");
        return true;
    }
    // RGB is forced by colour mode; otherwise a capability decides, and both capability routes
    // need colour filter 0, the second also info flag bit 3.
    bool rgb = false;
    if (io.ScanMode == kModeColor) rgb = true;
    else if (s->HasCapability(kCapCalibrationThreeChannels)) rgb = io.ColorFilter == 0;
    else if (s->HasCapability(kCapCalibrationChannelsByInfo)) rgb = io.ColorFilter == 0 && (info.flags & 0x08);
    // Example: width 100 with RGB gives 300 sample columns and lines / 3 rows per column.
    const uint32_t count = rgb ? 3 * info.width : info.width;
    const uint32_t n = rgb ? info.lines / 3 : info.lines;
    // The device names every size; a block that cannot describe a white reference is refused.
    if (info.bytesPerSample < 1 || info.bytesPerSample > 2 || info.width == 0 || n == 0) {
        DebugPrint(1, "DoCalibration: bad calibration information (width %u, bytes per sample %u, lines %u)",
                   info.width, info.bytesPerSample, info.lines);
        ctx->lLastStatus = RZ_ERR_OTHER;
        return false;
    }
    // Sizes are checked above, so the 64-bit product is never zero; the read adds kDataHead bytes
    // in front of it.
    const uint64_t dataSize = uint64_t(info.width) * info.bytesPerSample * info.lines;
    std::vector<uint8_t> data;
    std::vector<uint16_t> column, gains;
    try {
        data.resize(dataSize + kDataHead);
        // Both buffers carry 100 spare entries beyond the columns and rows they hold.
        column.resize(n + 100);
        // Always made: a device asking for no gain buffer still gets gains sent back.
        gains.assign(count + 100, kUnityGain);
    } catch (const std::bad_alloc&) {
        ctx->lLastStatus = RZ_ERR_NO_MEMORY;
        return false;
    }
    DebugPrint(1, "Calibration data");
    if (!ctx->pIo->Read(data.data(), uint32_t(data.size()), rgb ? 0x62 : 0x61)) return false;
    const uint8_t* body = data.data() + kDataHead;
    if (DebugEnabled(2)) DumpRaw(info, rgb, body, size_t(dataSize));

    uint16_t target = info.targets[1];
    if (!rgb && io.ColorFilter >= 1 && io.ColorFilter <= 3) target = info.targets[io.ColorFilter - 1];
    // RGB with a red target of 0 keeps every gain at unity.
    const bool computeGains = !rgb || info.targets[0] != 0;
    if (!computeGains) DebugPrint(1, "DoCalibration: red target 0, unity gains sent");
    for (uint32_t k = 0; computeGains && k < count; ++k) {
        for (uint32_t j = 0; j < n; ++j) {
            const uint8_t* p = body + (size_t(j) * count + k) * info.bytesPerSample;
            // Samples are scaled to 16 bits: a 1-byte sample moves to the high byte, and a 2-byte
            // sample is read little-endian.
            column[j] = info.bytesPerSample == 1 ? uint16_t(p[0] << 8) : uint16_t(p[0] | p[1] << 8);
        }
        uint16_t mean = CalcTrimmedMeanPartitioned(column.data(), n);
        // A mean of 0 is raised to 1 before the gain is computed.
        if (mean == 0) mean = 1;
        // RGB samples interleave by channel, but gains are stored in channel planes: with width
        // 100, k = 5 is channel 2 of pixel 1 and lands at index 201.
        if (rgb) gains[(k % 3) * info.width + k / 3] = CalibrationGain(info.targets[k % 3], mean);
        else gains[k] = CalibrationGain(target, mean);
    }

    DebugPrint(1, "Calibration send");
    const uint32_t plane = 2 * info.width;
    std::vector<uint8_t> gainBytes(size_t(count) * 2);
    for (uint32_t k = 0; k < count; ++k) Put16(&gainBytes[2 * k], gains[k]);
    // The head is all zero except byte 6, the high byte of the block length: width 100 gives 207
    // bytes, so byte 6 is 0.
    std::vector<uint8_t> block(plane + kGainHead, 0);
    block[6] = uint8_t((plane + kGainHead) >> 8);
    // Only RGB with info flag bit 0 sends three planes; every other case sends one block with the
    // first plane.
    const bool threeBlocks = rgb && (info.flags & 0x01);
    bool ok = true;
    for (uint32_t c = 0; c < (threeBlocks ? 3u : 1u) && ok; ++c) {
        std::memcpy(block.data() + kGainHead, gainBytes.data() + size_t(c) * plane, plane);
        ok = ctx->pIo->Send(block.data(), uint32_t(block.size()), kDtCalibrationGains);
    }
    if (DebugEnabled(1)) DumpGains(info, threeBlocks, gainBytes);
    return ok;
}
}  // namespace

// Gain is 0x4000 times the target shifted up 8 bits, divided by the mean, clamped to 0x4000
// through 0xFFFF. Target 200 and mean 40000 give 16384 × 51200 / 40000 = 20971.
uint16_t CalibrationGain(uint16_t target, uint16_t mean) {
    // 64-bit: 0x4000 x (target << 8) passes 2^32 from a target of 1024.
    const uint64_t g = (uint64_t(0x4000) * (uint64_t(target) << 8)) / (mean ? mean : 1);
    return uint16_t(std::min<uint64_t>(std::max<uint64_t>(g, 0x4000), 0xFFFF));
}

bool DoCalibration(DeviceContext* ctx) {
    DebugPrint(1, "=>DoCalibration");
    const bool ret = Calibrate(ctx);
    DebugPrint(1, "<=DoCalibration ret=%d", ret ? 1 : 0);
    return ret;
}
