// Helpers shared by the stage tests: run a one- or more-stage chain, inject allocation failures.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <random>
#include <vector>

#include "improc/image_process_chain.h"
#include "improc/stage_ids.h"
#include "improc/stage_params.h"
#include "improc/stage_plan_trace.h"
#include "core/debug_print.h"
#include "platform/alloc.h"

using Bytes = std::vector<uint8_t>;

struct ChainResult {
    bool initOk = false;
    bool runOk = false;
    int32_t error = 0;
    Bytes out;
};

// How the chain learns where the page ends: with its last block, or (as when the packets
// do not say) from an empty block after it.
enum class PageEnd { LastBlock, EmptyBlock };

// Builds a one-stage chain, starts a page and runs each block in turn; the outputs are joined.
template <class Record>
ChainResult RunStage(uint32_t id, const Record& record, const std::vector<Bytes>& blocks,
                     PageEnd end = PageEnd::LastBlock) {
    ChainResult r;
    StageDescriptor d{id, &record};
    ImageProcessChain chain;
    r.initOk = chain.Init(1, &d);
    if (!r.initOk) {
        r.error = chain.lChainError;
        return r;
    }
    EXPECT_TRUE(chain.PageStart());
    r.runOk = true;
    std::vector<Bytes> run = blocks;
    if (end == PageEnd::EmptyBlock) run.emplace_back();
    for (size_t i = 0; i < run.size(); ++i) {
        const uint8_t* out = nullptr;
        uint32_t size = 0;
        const bool last = i + 1 == run.size();
        if (!chain.Run(run[i].data(), static_cast<uint32_t>(run[i].size()), &out, &size, last)) {
            r.runOk = false;
            r.error = chain.lChainError;
            return r;
        }
        r.out.insert(r.out.end(), out, out + size);
    }
    return r;
}

template <class Record>
ChainResult RunStage(uint32_t id, const Record& record, const Bytes& block) {
    return RunStage(id, record, std::vector<Bytes>{block});
}

// Runs the same page (its blocks) several times through one chain, a page start before each;
// the joined output of each page.
template <class Record>
std::vector<Bytes> RunPages(uint32_t id, const Record& record, const std::vector<Bytes>& blocks, int pages) {
    std::vector<Bytes> outs;
    StageDescriptor d{id, &record};
    ImageProcessChain chain;
    EXPECT_TRUE(chain.Init(1, &d));
    for (int page = 0; page < pages; ++page) {
        EXPECT_TRUE(chain.PageStart());
        Bytes got;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const uint8_t* out = nullptr;
            uint32_t size = 0;
            EXPECT_TRUE(chain.Run(blocks[i].data(), static_cast<uint32_t>(blocks[i].size()), &out, &size,
                                  i + 1 == blocks.size()));
            got.insert(got.end(), out, out + size);
        }
        outs.push_back(got);
    }
    return outs;
}

// Splits a page of whole lines into blocks of the given line counts (cycled).
inline std::vector<Bytes> SplitLines(const Bytes& page, size_t lineBytes, const std::vector<size_t>& counts) {
    std::vector<Bytes> blocks;
    size_t pos = 0, k = 0;
    while (pos < page.size()) {
        const size_t take = std::min(page.size() - pos, counts[k++ % counts.size()] * lineBytes);
        blocks.emplace_back(page.begin() + pos, page.begin() + pos + take);
        pos += take;
    }
    return blocks;
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// Makes allocation number `index` (counting from the guard's creation) fail.
class FailAllocation {
public:
    explicit FailAllocation(unsigned long index) {
        failIndex() = index;
        platform::SetAllocFailHook([](size_t, unsigned long call) { return call == failIndex(); });
    }
    ~FailAllocation() { platform::SetAllocFailHook(nullptr); }

private:
    static unsigned long& failIndex() {
        static unsigned long v = 0;
        return v;
    }
};

// Collects the stage-plan trace lines while it lives.
using Lines = std::vector<std::string>;

class TraceCapture {
public:
    TraceCapture() : sink_(&TraceCapture::Sink, this) {}
    Lines lines;

private:
    static void Sink(void* self, const char* line) { static_cast<TraceCapture*>(self)->lines.push_back(line); }
    improc::ScopedStageTraceSink sink_;
};

// A level the current configuration writes.
inline int32_t On() { return static_cast<int32_t>(DebugLevel()); }

