// Runs a job's stage chains over the image packets of its pages, between the pipes of the
// image-process thread. Non-image packets pass on; image-information packets are brought
// up to date with the processed page. Independent of thread start-up: the thread gives it
// its pipes, chains and the application's form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "job/packet_header.h"
#include "job/packet_image_info.h"

class ImageProcessChain;
class Pipe;

enum class ImageProcessVariant {
    IrUv,         // normal, IR and UV pages in one stream; IR and UV pages pass unchanged
    Simplex,      // one packet stream
    Alternating,  // one packet stream per side, front page then rear page of each sheet
    Duplex,       // front packets, rear bytes without headers beside each front image packet
};

// Rear pages that come with packets of their own (per-side JPEG pipes, EOF and packed
// duplex kinds) take the alternating variant; only raw rear bytes take the duplex one.
ImageProcessVariant SelectImageProcessVariant(bool irUv, bool duplex, bool rearPackets);

struct ImageProcessSettings {
    ImageProcessVariant variant = ImageProcessVariant::Simplex;
    // The application's form.
    uint32_t pixelNum = 0;
    uint32_t bytesPerLine = 0;
    uint32_t scanMode = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t workAreaSize = 0;   // largest payload taken in
    uint32_t packetBound = 0;    // largest payload written (cut on whole lines); 0: none
    uint32_t readSize = 0;       // pieces of zero padding; 0: one piece
    bool continuous = false;     // pages follow in one stream and the job goes on past a failed one
    std::string dumpPrefix;      // non-empty: per-stage dumps of every page
};

// The payload fields the thread rewrites from the application's form.
void UpdateImageInfo(ImageInfoPayload* info, uint32_t pixelNum, uint32_t bytesPerLine, uint32_t scanMode,
                     uint32_t bitsPerPixel);

class ImageProcessor {
public:
    // chains: front, rear, IR/UV; a null chain passes its pages unchanged.
    ImageProcessor(const ImageProcessSettings& settings, ImageProcessChain* front, ImageProcessChain* rear,
                   ImageProcessChain* irUv, std::function<bool()> readCancel);

    // Runs until the release-unit packet that ends the job has been passed on (true) or a
    // pipe fails or is aborted (false). in/out: front, rear (rear may be null).
    bool Run(Pipe* const in[2], Pipe* const out[2]);

private:
    struct Side {
        ImageProcessChain* chain = nullptr;
        uint64_t outputBytes = 0;   // processed bytes of the current page
        const char* dumpTag = "";
        // The page's last block has not been run yet: the chain may hold lines back.
        bool holding = false;
    };

    bool RunPackets(Pipe* const in[2], Pipe* const out[2]);
    bool RunDuplex(Pipe* const in[2], Pipe* const out[2]);
    bool Forward(Pipe& in, Pipe& out, PacketHeader h, Side& side, bool updateInfo);
    bool HandleImage(Pipe& in, Pipe& out, PacketHeader h, Side& side);
    bool HandleDuplexImage(Pipe* const in[2], Pipe* const out[2], PacketHeader h);
    // Sides made equal at a page's last block, then the front packet and rear zeros.
    bool WriteDuplexBlock(Pipe* const out[2], PacketHeader h, const uint8_t* frontOut, uint32_t frontSize);
    // A page whose image packets ended without one marked last: the lines its chains hold.
    bool FinishPage(Side& side, Pipe& out, uint8_t adfStatus);
    bool FinishDuplexPage(Pipe* const out[2], uint8_t adfStatus);
    void StartPage(Side& side);
    // Runs side's chain over `data` (pageEnds: the page's last block); false with the
    // chain's status in *status.
    bool Process(Side& side, const uint8_t* data, uint32_t size, const uint8_t** result, uint32_t* resultSize,
                 int32_t* status, bool pageEnds);
    bool WriteLines(Pipe& out, PacketHeader h, const uint8_t* data, uint32_t size);
    bool WriteZeros(Pipe& out, uint64_t bytes);
    void DumpStages(const Side& side, bool erase);
    // Dump of a page no chain processes (the bytes as they pass).
    void PassDumpName(char* name, size_t size) const;

    ImageProcessSettings s_;
    std::function<bool()> readCancel_;
    Side front_, rear_, irUv_;
    // A chain failure ends every later page: its status, and whether the current page
    // already carries one.
    void MarkFailed(int32_t status) {
        failed_ = true;
        if (failStatus_ == 0) failStatus_ = status;
        pageError_ = true;
    }
    bool failed_ = false;
    int32_t failStatus_ = 0;
    bool pageError_ = false;
    bool cancelled_ = false;
    uint32_t prevType_;
    uint32_t page_ = 1;
    uint32_t irUvState_ = 0;   // 0 normal, 1 IR, 2 UV page
    bool alwaysIrUv_ = false;
    std::vector<uint8_t> work_, rearWork_, padded_;
};
