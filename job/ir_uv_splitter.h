// Turns the IR+UV page of each sheet (3 bytes a pixel: byte 1 infrared, byte 2
// ultraviolet) into an IR page and then a UV page that follow the sheet's normal page in
// one stream; a form that asks for only one of them (IR: form 8 or mode 6, UV: form 9 or
// mode 7) gets only that one. Normal pages pass through. The IR and UV pages wait in queues the splitter
// owns in memory until the sheet ends, so it can never block on itself.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "job/packet_header.h"

class Pipe;

constexpr uint32_t kImageTypeInfrared = 1024;
constexpr uint32_t kImageTypeUltraviolet = 2048;

struct IrUvSettings {
    uint32_t scanMode = 0;        // IO ScanMode; low 24 bits 6 or 7: every page is IR+UV
    uint32_t pixelNum = 0;        // IO PixelNum
    uint32_t workAreaSize = 0;    // largest payload taken in
    std::string dumpPrefix;       // non-empty: raw dumps "<prefix>-DeIRUVRaw%03d_*.raw"
};

// Gathers `lines` whole lines of `pixels` 3-byte pixels: byte 1 to ir, byte 2 to uv.
void GatherIrUv(const uint8_t* in, uint32_t pixels, uint32_t lines, uint8_t* ir, uint8_t* uv);

class IrUvSplitter {
public:
    IrUvSplitter(const IrUvSettings& settings, std::function<bool()> readCancel);

    // Runs until the release-unit packet that ends the job has been passed on (true) or a
    // pipe fails or is aborted (false).
    bool Run(Pipe& in, Pipe& mainOut);

private:
    struct Queued {
        PacketHeader header;
        std::vector<uint8_t> payload;
    };
    using Queue = std::deque<Queued>;

    bool HandleImage(Pipe& in, PacketHeader h, Pipe& mainOut);
    void SplitImage(PacketHeader h, const uint8_t* data, uint32_t size);
    static void Push(Queue& q, const PacketHeader& h, const uint8_t* data, uint32_t size);
    // A packet to each wanted page's queue: the IR page's form, then the UV page's.
    void PushPages(const PacketHeader& irH, const uint8_t* ir, const PacketHeader& uvH, const uint8_t* uv,
                   uint32_t size);
    void PushPages(const PacketHeader& h, const uint8_t* ir, const uint8_t* uv, uint32_t size) {
        PushPages(h, ir, h, uv, size);
    }
    bool Drain(Queue& q, Pipe& mainOut);
    void Dump(const char* kind, const void* data, size_t size) const;

    IrUvSettings s_;
    std::function<bool()> readCancel_;
    bool alwaysIrUv_;
    bool wantIr_, wantUv_;        // the planes the job's form asks for
    bool irUvPage_;
    bool cancelled_ = false;
    uint32_t prevType_ = ReleaseUnitPacket;
    uint32_t page_ = 0;
    uint64_t lineBytes_;
    std::vector<uint8_t> work_, line_, ir_, uv_;
    uint32_t carried_ = 0;        // bytes of a partial line kept for the next packet
    Queue irQueue_, uvQueue_;
};
