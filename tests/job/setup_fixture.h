// Device set-up steps called directly on the virtual scanner: a model of the one model's
// family with chosen capabilities, records set as the adjustment would leave them, and stage
// lists built by the test.
#pragma once
#include "job_fixture.h"

#include <functional>
#include <utility>
#include <vector>

#include "device/model_cwn640.h"
#include "sim/virtual_scanner.h"
#include "job/job_state.h"

namespace jobtest {
const int32_t kOneModelCaps[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 65, 28, 0};

class SetupModel : public CWN640 {
public:
    explicit SetupModel(const int32_t* caps) : CWN640(caps) {}
    void SetRecords(const ScanParameter& ap, const ScanParameter& io) {
        APScanParameter = ap;
        IOScanParameter = io;
    }
    void GetStageList(uint32_t side, uint32_t* count, StageDescriptor** list) override {
        std::vector<StageDescriptor>& v = stages[side & 3];
        *count = uint32_t(v.size());
        *list = v.empty() ? nullptr : v.data();
    }
    std::vector<StageDescriptor> stages[4];
};

inline ScanParameter MakeRecord(uint32_t mode, uint8_t bpp, uint32_t pixels, uint16_t method, uint8_t lines = 1,
                                uint8_t filter = 0) {
    ScanParameter p = LineartRecord(pixels, 100, method);
    p.ScanMode = mode;
    p.BitsPerPixel = bpp;
    p.BytesPerLine = bpp * pixels / 8;
    p.ColorFilter = filter;
    p.byBackgroundLines = lines;
    return p;
}

class SetupTest : public JobTest {
protected:
    // Opens the scanner and puts a model with these capabilities (and inquiry patches) in.
    void OpenWith(const int32_t* caps = kOneModelCaps, std::vector<std::pair<size_t, uint8_t>> patches = {}) {
        Close();
        Open();
        std::vector<uint8_t> inq = vs->Inquiry();
        inq.resize(std::max<size_t>(inq.size(), 512), 0);
        for (auto& p : patches) inq[p.first] = p.second;
        model = new SetupModel(caps);
        ASSERT_TRUE(model->ParseInquiry(inq.data(), inq.size()));
        ctx.pScanner.release();
        delete scanner;
        scanner = model;
        ctx.pScanner.reset(model);
        // Distinct tables: entry k of table t is k + 16 t.
        for (int t = 0; t < 8; ++t)
            for (int k = 0; k < 256; ++k) ctx.pGammaBuffer[t * 256 + k] = uint8_t(k + 16 * t);
    }
    // Frees what an earlier Open made, so cases in a loop each start afresh.
    void Close() {
        if (!opened) return;
        if (ctx.blJobActive || JobThreadStarted(ctx, ThreadKind::Io)) EndJob(&ctx);
        ctx.pGammaBuffer.reset();
        FreeDeviceContext(nullptr, &ctx);
        ctx.pScanner.release();
        ctx.pIo.release();
        delete scanner;
        delete io;
        scanner = nullptr;
        io = nullptr;
        model = nullptr;
        opened = false;
    }
    void Records(const ScanParameter& ap, const ScanParameter& io) {
        model->SetRecords(ap, io);
        ctx.JobIOScanParameter = io;
    }
    sim::ServiceBlocks Services() {
        sim::ServiceBlocks copy;
        vs->WithServices([&](sim::ServiceBlocks& s) { copy = s; });
        return copy;
    }
    void Edit(const std::function<void(sim::ServiceBlocks&)>& f) { vs->WithServices(f); }

    SetupModel* model = nullptr;
};
}  // namespace jobtest
