// The chain engine: building, error rules, buffers, and the handler table's coverage.
#include <cstring>
#include <string>

#include "improc/cpu_features.h"
#include "improc/stage_table.h"
#include "stage_test_util.h"

namespace {

// Fake stages that record what the engine calls, for the engine's own rules.
struct FakeParam {
    // Appended to every event name, so the log in g_events tells the stages of one chain apart.
    int32_t tag;
    int32_t initError;  // set by Init when not 0
    // Read by FakeProcess: -1 copies dwInSize bytes; any other value writes that many bytes, the
    // input first and then zeros.
    int32_t outBytes;   // output size; -1 copies the input
};
// Shared log of the fake handlers' calls, in call order. Entries look like "init2" or
// "process1:10". SetUp clears it before each test.
std::vector<std::string> g_events;

void Log(const char* what, const ImageProcessStage* s) {
    g_events.push_back(std::string(what) + std::to_string(improc::StageParam<FakeParam>(s).tag));
}
void FakeInit(ImageProcessStage* s) {
    Log("init", s);
    struct State { int32_t x; };
    improc::NewStageState<State>(s);  // freed by the chain
    // The state is created before the error is set, so a stage whose Init fails still has state
    // for the chain to free. The test at 120 expects "release3" for that stage.
    if (improc::StageParam<FakeParam>(s).initError) s->lError = improc::StageParam<FakeParam>(s).initError;
}
void FakePageStart(ImageProcessStage* s) { Log("page", s); }
void FakeProcess(ImageProcessStage* s) {
    g_events.push_back("process" + std::to_string(improc::StageParam<FakeParam>(s).tag) + ":" +
                       std::to_string(s->dwInSize));
    const int32_t want = improc::StageParam<FakeParam>(s).outBytes;
    // Example: outBytes 5 with a 10-byte input gives n = 5. outBytes -1 with a 10-byte input gives
    // n = 10.
    const size_t n = want < 0 ? s->dwInSize : size_t(want);
    // On failure dwOutSize is left unchanged. As the test at 252 shows, EnsureStageOutput records
    // RZ_ERR_NO_MEMORY in the stage's lError.
    if (!EnsureStageOutput(s, n)) return;
    // Bytes past the input are zero-filled. An empty input with outBytes 5 gives five zeros.
    for (size_t i = 0; i < n; ++i) s->pOut[i] = i < s->dwInSize ? s->pIn[i] : 0;
    s->dwOutSize = static_cast<uint32_t>(n);
}
void FakeRelease(ImageProcessStage* s) { Log("release", s); }

// One handler row for id 100. The kStageTableEnd row with null handlers ends the table.
const StageHandlerEntry kFakeTable[] = {
    {100, sizeof(FakeParam), FakeInit, FakePageStart, FakeProcess, FakeRelease},
    {kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override { g_events.clear(); }
};

TEST_F(ChainTest, EmptyListPassesInputThrough) {
    ImageProcessChain chain;
    // A chain with no stages is valid.
    ASSERT_TRUE(chain.Init(0, nullptr));
    EXPECT_TRUE(chain.PageStart());
    const uint8_t in[3] = {1, 2, 3};
    const uint8_t* out = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(chain.Run(in, 3, &out, &size));
    // With no stages, Run hands back the caller's own pointer and copies nothing.
    EXPECT_EQ(out, in);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(chain.dwStageCount, 0u);
}

TEST_F(ChainTest, EmptyListNeedsNoAllocation) {
    // Makes allocation 0 fail (numbering as in the comment at 212). Init of an empty list still
    // succeeds, so it allocates nothing.
    FailAllocation fail(0);
    ImageProcessChain chain;
    EXPECT_TRUE(chain.Init(0, nullptr));
}

TEST_F(ChainTest, IdsWithoutHandlerAreRefusedBeforeAnySetUp) {
    const PixelParam rec{8};
    // None of these ids is in the handled list at 104. This includes 0, 36 and values wider than
    // 16 bits.
    for (uint32_t id : {1u, 2u, 3u, 7u, 8u, 9u, 10u, 11u, 24u, 25u, 27u, 0u, 36u, 0xffffu, 0x12345u}) {
        SCOPED_TRACE(id);
        // A real first stage, then the id: no stage set-up may run at all.
        const FakeParam fake{1, 0, -1};
        // A valid stage 100 goes first. If the chain set up stages while it still checked ids,
        // "init1" would reach g_events and the check at 82 would fail.
        StageDescriptor fakeList[2] = {{100, &fake}, {id, &rec}};
        {
            ImageProcessChain chain(kFakeTable);
            EXPECT_FALSE(chain.Init(2, fakeList));
            EXPECT_EQ(chain.lChainError, RZ_ERR_PARAMETER);
        }
        EXPECT_TRUE(g_events.empty());
        // The same against the real table.
        StageDescriptor d{id, &rec};
        ImageProcessChain chain;
        EXPECT_FALSE(chain.Init(1, &d));
        EXPECT_EQ(chain.lChainError, RZ_ERR_PARAMETER);
        // Non-null pointer and nonzero size, so the test can see Run clear both when it fails.
        const uint8_t* out = reinterpret_cast<const uint8_t*>(1);
        uint32_t size = 7;
        // Run on a chain whose Init failed returns false, with out null and size 0.
        EXPECT_FALSE(chain.Run(reinterpret_cast<const uint8_t*>(&rec), 4, &out, &size));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(ChainTest, NullRecordIsRefused) {
    // A known id with a null record is refused with RZ_ERR_PARAMETER.
    StageDescriptor d{kStageNoProcessing, nullptr};
    ImageProcessChain chain;
    EXPECT_FALSE(chain.Init(1, &d));
    EXPECT_EQ(chain.lChainError, RZ_ERR_PARAMETER);
}

TEST_F(ChainTest, TableHasEveryKindInAscendingOrder) {
    // Must match the table row by row, in ascending order, with 0xfffe last. Its length must equal
    // kImageProcessStageKinds.
    const uint32_t handled[] = {4, 5, 6, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                22, 23, 26, 28, 29, 30, 31, 32, 33, 34, 35, 0xfffe};
    ASSERT_EQ(std::size(handled), kImageProcessStageKinds);
    for (uint32_t row = 0; row < kImageProcessStageKinds; ++row) {
        const StageHandlerEntry& e = ImageProcessStageTable[row];
        EXPECT_EQ(e.StageId, handled[row]);
        EXPECT_NE(e.Init, nullptr);
        EXPECT_NE(e.PageStart, nullptr);
        EXPECT_NE(e.Process, nullptr);
        EXPECT_GT(e.ParamSize, 0u);
        // FindStageRow returns the row index of each handled id. It returns -1 for the end marker,
        // so the sentinel row never matches.
        EXPECT_EQ(FindStageRow(ImageProcessStageTable, handled[row]), int(row));
    }
    EXPECT_EQ(ImageProcessStageTable[kImageProcessStageKinds].StageId, uint32_t(kStageTableEnd));
    EXPECT_EQ(FindStageRow(ImageProcessStageTable, kStageTableEnd), -1);
}

TEST_F(ChainTest, ThirdSetUpFailingReleasesOnlyTheStagesSetUp) {
    // Only p3 fails, and its initError of 123 becomes the chain's lChainError unchanged.
    const FakeParam p1{1, 0, -1}, p2{2, 0, -1}, p3{3, 123, -1}, p4{4, 0, -1};
    StageDescriptor list[4] = {{100, &p1}, {100, &p2}, {100, &p3}, {100, &p4}};
    {
        ImageProcessChain chain(kFakeTable);
        EXPECT_FALSE(chain.Init(4, list));
        EXPECT_EQ(chain.lChainError, 123);
    }
    // Stage 4 never ran Init, so it gets no release. The three stages that were set up are
    // released in list order by the time the chain is destroyed.
    EXPECT_EQ(g_events, (std::vector<std::string>{"init1", "init2", "init3", "release1", "release2",
                                                   "release3"}));
}

TEST_F(ChainTest, PageStartAndRunGoInListOrderWithoutCopies) {
    // Trace: 10 input bytes. Stage 1 writes 5 bytes, stage 2 writes 0, and stage 3 copies its
    // empty input. The events therefore show sizes 10, 5 and 0.
    const FakeParam p1{1, 0, 5}, p2{2, 0, 0}, p3{3, 0, -1};
    StageDescriptor list[3] = {{100, &p1}, {100, &p2}, {100, &p3}};
    ImageProcessChain chain(kFakeTable);
    ASSERT_TRUE(chain.Init(3, list));
    ASSERT_TRUE(chain.PageStart());
    const Bytes in(10, 7);
    const uint8_t* out = nullptr;
    uint32_t size = 99;
    ASSERT_TRUE(chain.Run(in.data(), 10, &out, &size));
    // Stage 2 produces nothing: stage 3 gets an empty input.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(g_events, (std::vector<std::string>{"init1", "init2", "init3", "page1", "page2", "page3",
                                                   "process1:10", "process2:5", "process3:0"}));
    // Stage i's output is stage i+1's input.
    EXPECT_EQ(chain.pStages[1].pIn, chain.pStages[0].pOut);
    uint32_t s0 = 0;
    const uint8_t* d0 = nullptr;
    // Reads stage 0's last output after the run: 5 bytes, each the input value 7.
    ASSERT_TRUE(chain.GetStageOutput(0, &s0, &d0));
    EXPECT_EQ(s0, 5u);
    EXPECT_EQ(Bytes(d0, d0 + 5), Bytes(5, 7));
    // Index 3 equals the stage count and is refused, with size and pointer cleared.
    EXPECT_FALSE(chain.GetStageOutput(3, &s0, &d0));
    EXPECT_EQ(s0, 0u);
    EXPECT_EQ(d0, nullptr);
}

TEST_F(ChainTest, RecordsAreCopiedOnce) {
    LineartParam rec{8, 128};
    StageDescriptor d{kStageGray8ToLineart, &rec};
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(1, &d));
    // The record was copied at Init, so this change does not reach the stage. The 8 gray pixels of
    // 100 pack into the one byte checked below.
    rec.bThreshold = 0;  // the planner reuses its record: the chain keeps its copy
    const Bytes in(8, 100);
    const uint8_t* out = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(chain.Run(in.data(), 8, &out, &size));
    ASSERT_EQ(size, 1u);
    EXPECT_EQ(out[0], 0xFF);
}

TEST_F(ChainTest, OutputBuffersAreAlignedKeepTheirMarginAndOnlyGrow) {
    const PixelParam rec{0};
    StageDescriptor d{kStageNoProcessing, &rec};
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(1, &d));
    const uint8_t* firstBuffer = nullptr;
    // The order 100, 50, 10000, 10 checks that a smaller block reuses the buffer and that a larger
    // one may replace it.
    for (size_t n : {100u, 50u, 10000u, 10u}) {
        SCOPED_TRACE(n);
        const Bytes in = RandomBytes(n, static_cast<uint32_t>(n));
        const uint8_t* out = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(chain.Run(in.data(), static_cast<uint32_t>(n), &out, &size));
        EXPECT_EQ(Bytes(out, out + size), in);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(out) % 16, 0u);
        // Capacity covers the output plus a 32-byte margin, e.g. at least 132 bytes for n = 100.
        EXPECT_GE(chain.pStages[0].dwOutCapacity, n + 32);
        // The promised margin is writable (ASan checks the bytes).
        std::memset(chain.pStages[0].pOut + n, 0xAB, 32);
        if (n == 100) firstBuffer = out;
        if (n == 50) {
            EXPECT_EQ(out, firstBuffer);
        }
        if (n == 10000) {
            // Growing to 10000 may move the buffer, so the later check for 10 compares against
            // this one.
            firstBuffer = out;
        }
        if (n == 10) {
            EXPECT_EQ(out, firstBuffer);
        }
    }
}

TEST_F(ChainTest, OutputAllocationFailureIsStickyForLaterBlocksAndPages) {
    const PixelParam rec{0};
    StageDescriptor list[2] = {{kStageNoProcessing, &rec}, {kStageNoProcessing, &rec}};
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(2, list));
    const Bytes small(100, 1), large(5000, 2);
    const uint8_t* out = nullptr;
    uint32_t size = 0;
    // This first run sizes both stages' buffers for 100 bytes. The 5000-byte run below then has to
    // grow each buffer.
    ASSERT_TRUE(chain.Run(small.data(), 100, &out, &size));
    {
        FailAllocation fail(1);  // stage 1 grows (allocation 0), stage 2 cannot (allocation 1)
        EXPECT_FALSE(chain.Run(large.data(), 5000, &out, &size));
    }
    EXPECT_EQ(chain.lChainError, RZ_ERR_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    // The failed stage's buffer is gone.
    EXPECT_EQ(chain.pStages[1].pOut, nullptr);
    // Memory is back, but the stage stays failed.
    EXPECT_FALSE(chain.Run(small.data(), 100, &out, &size));
    EXPECT_EQ(chain.lChainError, RZ_ERR_NO_MEMORY);
    EXPECT_FALSE(chain.PageStart());
    EXPECT_EQ(chain.lChainError, RZ_ERR_NO_MEMORY);
    uint32_t s = 1;
    const uint8_t* p = nullptr;
    // Stage 0 did not fail, so its output is still reported. Stage 1's request is refused and its
    // outputs are cleared.
    EXPECT_TRUE(chain.GetStageOutput(0, &s, &p));
    EXPECT_FALSE(chain.GetStageOutput(1, &s, &p));
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(chain.GetStageOutput(chain.dwStageCount, &s, &p));
}

TEST_F(ChainTest, SetUpAllocationFailuresReportNoMemory) {
    // Allocations of Init: contexts, handler index, record copies, then the stages' own.
    const HalftoneParam halftone{16, 0, 0, {}};
    const PixelParam diffusion{16};
    const ColorToGrayParam gray{8, 0.212671, 0.71516, 0.072169, 0};
    StageDescriptor list[3] = {{kStageGray8ToHalftone, &halftone},
                               {kStageGray8ToErrorDiffusion, &diffusion},
                               {kStageColor24ToGray8, &gray}};
    // Each of the first seven allocations of Init, failed on its own, makes Init report
    // RZ_ERR_NO_MEMORY. Without the hook, the same list sets up.
    for (unsigned long index = 0; index < 7; ++index) {
        SCOPED_TRACE(index);
        FailAllocation fail(index);
        ImageProcessChain chain;
        EXPECT_FALSE(chain.Init(3, list));
        EXPECT_EQ(chain.lChainError, RZ_ERR_NO_MEMORY);
    }
    ImageProcessChain chain;
    EXPECT_TRUE(chain.Init(3, list));
}

TEST_F(ChainTest, OversizedOutputIsRefusedWithoutAllocating) {
    ImageProcessStage stage{};
    // A size one past kMaxStageBlockBytes fails with RZ_ERR_NO_MEMORY and leaves pOut null.
    EXPECT_FALSE(EnsureStageOutput(&stage, kMaxStageBlockBytes + 1));
    EXPECT_EQ(stage.lError, RZ_ERR_NO_MEMORY);
    EXPECT_EQ(stage.pOut, nullptr);
}

TEST_F(ChainTest, ProcessorFlagsComeFromTheOverrideSeam) {
    const PixelParam rec{0};
    StageDescriptor d{kStageNoProcessing, &rec};
    {
        // While the override is in scope, Init takes exactly these flags and gives the same value
        // to each stage.
        improc::ScopedCpuFlagsOverride only(improc::kCpuSse);
        ImageProcessChain chain;
        ASSERT_TRUE(chain.Init(1, &d));
        EXPECT_EQ(chain.dwCpuFlags, improc::kCpuSse);
        EXPECT_EQ(chain.pStages[0].dwCpuFlags, improc::kCpuSse);
    }
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(1, &d));
    // Without an override, the chain uses the detected flags.
    EXPECT_EQ(chain.dwCpuFlags, improc::DetectCpuFlags());
#if defined(__x86_64__)
    // Every 64-bit x86 processor has SSE and SSE2.
    EXPECT_EQ(chain.dwCpuFlags & (improc::kCpuSse | improc::kCpuSse2), improc::kCpuSse | improc::kCpuSse2);
#endif
}

}  // namespace
