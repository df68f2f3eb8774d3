// JPEG pages encoded on the scanner's own threads and ahead of their pick: the host sees
// the same bytes and the same replies as when every page is encoded at its pick, and a
// set-up it sends between jobs counts for the pages picked after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/colour_setup.h"
#include "sim/jpeg_page_stream.h"
#include "sim/page_encoder.h"
#include "sim_fixture.h"

using namespace simtest;

namespace {
constexpr uint32_t kBlock = 4096;

struct JpegJob {
    uint32_t pixels = 160, lines = 120;
    bool colour = true;
    uint8_t subFormat = 2;
    uint16_t method = 1;  // 1 simplex, 4 duplex, 5 rear only
    bool continuous = false;
};

std::vector<uint8_t> JpegWindow(const JpegJob& j) {
    WindowSpec s;
    s.pixelNum = j.pixels;
    s.lineNum = j.lines;
    s.bitsPerPixel = j.colour ? 24 : 8;
    s.imageType = j.colour ? 0x80 : 0x10;
    s.scanMethod = j.method;
    auto w = MakeWindow(s);
    w[45] = 3;
    w[46] = j.subFormat;
    w[47] = 132;
    if (j.continuous) {
        w[62] |= 0x01;
        w[63] &= ~0x01;
    }
    return w;
}

sim::JpegTables TablesOf(const std::vector<uint8_t>& block) {
    sim::JpegTables t;
    t.present = true;
    std::copy(block.begin() + 4, block.begin() + 68, t.luma.begin());
    std::copy(block.begin() + 68, block.end(), t.chroma.begin());
    return t;
}

std::vector<uint8_t> GammaBlock(uint8_t channel, const std::vector<uint8_t>& table) {
    const uint8_t head[8] = {uint8_t(kCid >> 8), uint8_t(kCid & 0xFF), 1, 0x01, 0x08, 0, channel, 8};
    std::vector<uint8_t> b(head, head + sizeof head);
    b.resize(sizeof head + table.size());
    std::copy(table.begin(), table.end(), b.begin() + sizeof head);
    return b;
}

// A generated sheet as the scanner sees it through `setup`.
class SetUpPage : public sim::PageImage {
public:
    SetUpPage(uint32_t sheet, uint32_t side, const sim::ColourSetup& setup) : page_(sheet, side, 0), setup_(setup) {}
    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override {
        const uint8_t rgb[3] = {page_.Sample(x, y, 0), page_.Sample(x, y, 1), page_.Sample(x, y, 2)};
        return setup_.Apply(rgb, c);
    }
    uint32_t Height() const override { return 0; }

private:
    sim::GeneratedPage page_;
    const sim::ColourSetup& setup_;
};

std::vector<uint8_t> Encoded(const sim::PageImage& page, const JpegJob& j, const sim::JpegTables& tables) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(sim::EncodeJpeg(page, j.pixels, j.lines, j.colour ? 3 : 1, j.subFormat, tables, &out));
    return out;
}

// What the host saw of one command, and the feeder's counts after it.
struct Seen {
    std::vector<uint8_t> in;
    std::array<uint8_t, 3> status{};
    std::array<uint8_t, 44> sense{};
    uint32_t fed = 0, left = 0;
    bool operator==(const Seen& o) const {
        return in == o.in && status == o.status && sense == o.sense && fed == o.fed && left == o.left;
    }
};

class EncodeAheadTest : public SimTest {
protected:
    Transaction Run(const std::array<uint8_t, 12>& cmd, uint32_t inLen, const std::vector<uint8_t>& out = {}) {
        Transaction t = H().Run(cmd, inLen, out);
        Seen s;
        s.in = t.in;
        s.status = t.statusBytes;
        if (t.sensed) s.sense = t.sense;
        s.fed = scanner_->SheetsFed();
        s.left = scanner_->PaperLeft();
        log_.push_back(s);
        return t;
    }
    bool Media() {
        auto media = Cmd(0xE8);
        media[10] = 5;
        return Run(media, 5).in[4] & 1;
    }
    // Reads until `ends` page ends; returns the valid bytes in order.
    std::vector<uint8_t> ReadEnds(uint32_t ends, uint32_t block = kBlock) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < 2000 && ends > 0; ++i) {
            Transaction t = Run(ReadCmd(0, block), block);
            if (t.in.size() != block) {
                ADD_FAILURE() << "READ " << i << " broke off";
                break;
            }
            if (t.Good()) {
                bytes.insert(bytes.end(), t.in.begin(), t.in.end());
                continue;
            }
            if (!t.CheckCondition()) {
                ADD_FAILURE() << "READ " << i << " failed";
                break;
            }
            bytes.insert(bytes.end(), t.in.begin(), t.in.begin() + std::min<uint32_t>(t.Info(), block));
            --ends;
        }
        return bytes;
    }
    // A job of one sheet, whose page must be the next generated sheet seen through
    // `setup` and encoded with `tables`.
    void ReadOneSheet(const char* what, const JpegJob& job, const sim::ColourSetup& setup,
                      const sim::JpegTables& tables, uint32_t* sheet) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(Run(ReserveCmd(0), 0).Good());
        EXPECT_EQ(ReadEnds(1), Encoded(SetUpPage(*sheet, 0, setup), job, tables)) << "sheet " << *sheet;
        ASSERT_TRUE(Run(Cmd(0xE7), 0).Good());
        ++*sheet;
    }
    // The host sends gamma tables that invert every channel; `setup` follows.
    void SendInvertingGamma(sim::ColourSetup* setup) {
        std::vector<uint8_t> invert(256);
        for (int v = 0; v < 256; ++v) invert[v] = uint8_t(255 - v);
        for (uint8_t c = 0; c < 3; ++c) {
            ASSERT_TRUE(Run(ReadCmd(0x81, 264, 0xAA), 0, GammaBlock(c, invert)).Good());
            setup->current[c] = invert;
        }
    }
    // Makes the scanner twice, encoding ahead and not, runs `script` on each and expects
    // the host to see the same on both.
    template <class Script>
    void BothWays(sim::ScannerConfig cfg, Script script) {
        std::vector<Seen> logs[2];
        for (int ahead = 0; ahead < 2; ++ahead) {
            cfg.encodeAhead = ahead != 0;
            Make(cfg);
            log_.clear();
            script();
            logs[ahead] = std::move(log_);
        }
        ASSERT_EQ(logs[0].size(), logs[1].size());
        for (size_t i = 0; i < logs[0].size(); ++i) EXPECT_TRUE(logs[0][i] == logs[1][i]) << "command " << i;
    }

    std::vector<Seen> log_;
};
}  // namespace

// Every road a JPEG page takes out of the feeder: the replies (data, sense, the feeder's
// counts, paper at the media check) are those of encoding each page at its pick, and
// each simplex page is the encode of its own sheet and side.
TEST_F(EncodeAheadTest, JobsSeeTheSameWithAndWithoutLookAhead) {
    struct Row {
        const char* name;
        JpegJob job;
        uint8_t kind;
    };
    JpegJob simplex, gray, rear, contSimplex, duplex, contDuplex;
    gray.colour = false;
    gray.subFormat = 4;
    rear.method = 5;
    rear.subFormat = 1;
    contSimplex.continuous = true;
    contSimplex.subFormat = 3;
    duplex.method = 4;
    contDuplex.method = 4;
    contDuplex.continuous = true;
    const Row rows[] = {
        {"simplex colour", simplex, 7},   {"simplex gray", gray, 7},        {"rear only", rear, 7},
        {"continuous simplex", contSimplex, 7}, {"duplex kind 7", duplex, 7}, {"duplex kind 0", duplex, 0},
        {"continuous duplex kind 7", contDuplex, 7}, {"duplex kind 4", duplex, 4}, {"duplex kind 6", duplex, 6},
    };
    constexpr uint32_t kSheets = 6;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::ScannerConfig cfg;
        cfg.sheets = kSheets;
        cfg.duplexMode = row.kind;
        const uint32_t sides = row.job.method == 4 ? 2 : 1;
        BothWays(cfg, [&] {
            ASSERT_TRUE(Run(WindowCmd(), 0, JpegWindow(row.job)).Good());
            if (row.job.continuous) {
                ASSERT_TRUE(Run(ReserveCmd(0), 0).Good());
                // Every page, then the READ after the last one.
                ReadEnds(kSheets * sides + 1, 1500);
                EXPECT_FALSE(Media());
                return;
            }
            for (uint32_t sheet = 0; sheet <= kSheets; ++sheet) {
                EXPECT_EQ(Media(), sheet < kSheets);
                Transaction reserve = Run(ReserveCmd(0), 0);
                if (sheet == kSheets) {
                    ASSERT_TRUE(reserve.CheckCondition());
                    EXPECT_EQ(reserve.Ascq(), 0x8003);
                    break;
                }
                ASSERT_TRUE(reserve.Good());
                const std::vector<uint8_t> page = ReadEnds(sides);
                if (sides == 1) {
                    const uint32_t side = row.job.method == 5 ? 1 : 0;
                    EXPECT_EQ(page, Encoded(sim::GeneratedPage(sheet, side, 0), row.job, sim::JpegTables{}))
                        << "sheet " << sheet;
                }
                ASSERT_TRUE(Run(Cmd(0xE7), 0).Good());
            }
            EXPECT_EQ(scanner_->SheetsFed(), kSheets);
        });
    }
}

// Look-ahead starts with the first pick; what the host sends before the next job (gamma
// tables, a colour matrix, quantisation tables, another window) counts for that job's pages.
TEST_F(EncodeAheadTest, SetUpSentBetweenJobsCountsForTheNextPages) {
    sim::ScannerConfig cfg;
    cfg.sheets = 12;
    Make(cfg);
    JpegJob job;
    sim::ColourSetup setup;  // what the host has sent so far
    sim::JpegTables tables;
    uint32_t sheet = 0;
    auto readJob = [&](const char* what) { ReadOneSheet(what, job, setup, tables, &sheet); };
    ASSERT_TRUE(Run(WindowCmd(), 0, JpegWindow(job)).Good());
    readJob("no set-up");
    SendInvertingGamma(&setup);
    readJob("gamma tables");

    // Red and blue swapped.
    std::vector<uint8_t> matrix = {uint8_t(kCid >> 8), uint8_t(kCid & 0xFF)};
    const uint16_t coeff[9] = {0, 0, 0x400, 0, 0x400, 0, 0x400, 0, 0};
    for (uint16_t v : coeff) {
        matrix.push_back(uint8_t(v >> 8));
        matrix.push_back(uint8_t(v));
    }
    ASSERT_TRUE(Run(ReadCmd(0x83, 20, 0xAA), 0, matrix).Good());
    setup.haveMatrix = true;
    for (int i = 0; i < 9; ++i) setup.matrix[i] = sim::ColourSetup::DecodeCoefficient(coeff[i]);
    readJob("colour matrix");

    const std::vector<uint8_t> block = JpegTablesBlock(4);
    ASSERT_TRUE(Run(ReadCmd(0x8B, 132, 0xAA), 0, block).Good());
    tables = TablesOf(block);
    readJob("quantisation tables");

    job.pixels = 96;
    job.lines = 64;
    job.subFormat = 1;
    ASSERT_TRUE(Run(WindowCmd(), 0, JpegWindow(job)).Good());
    readJob("another window");

    // A table sent while a page is being read counts from the next pick on.
    ASSERT_TRUE(Run(ReserveCmd(0), 0).Good());
    Transaction first = Run(ReadCmd(0, 256), 256);
    ASSERT_TRUE(first.Good());
    std::vector<uint8_t> page(first.in.begin(), first.in.end());
    std::vector<uint8_t> identity(256);
    for (int v = 0; v < 256; ++v) identity[v] = uint8_t(v);
    ASSERT_TRUE(Run(ReadCmd(0x81, 264, 0xAA), 0, GammaBlock(1, identity)).Good());
    const std::vector<uint8_t> rest = ReadEnds(1);
    page.insert(page.end(), rest.begin(), rest.end());
    EXPECT_EQ(page, Encoded(SetUpPage(sheet, 0, setup), job, tables)) << "the page picked before the table";
    ASSERT_TRUE(Run(Cmd(0xE7), 0).Good());
    ++sheet;
    setup.current[1] = identity;
    readJob("table sent during the last page");
    EXPECT_EQ(scanner_->SheetsFed(), sheet);
}

// Paper loaded after a JPEG job is encoded ahead with that job's inputs; what the host
// sends after the load (gamma tables, another window) still counts for the next job.
TEST_F(EncodeAheadTest, PaperLoadedBetweenJobsFollowsWhatTheHostSendsAfterTheLoad) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Make(cfg);
    JpegJob job;
    sim::ColourSetup setup;
    uint32_t sheet = 0;
    auto readJob = [&](const char* what) { ReadOneSheet(what, job, setup, sim::JpegTables{}, &sheet); };
    ASSERT_TRUE(Run(WindowCmd(), 0, JpegWindow(job)).Good());
    readJob("first job");
    scanner_->LoadPaper(2);
    readJob("same inputs");

    scanner_->LoadPaper(2);
    SendInvertingGamma(&setup);
    readJob("gamma tables sent after the load");

    scanner_->LoadPaper(1);
    job.pixels = 96;
    job.lines = 64;
    ASSERT_TRUE(Run(WindowCmd(), 0, JpegWindow(job)).Good());
    readJob("window sent after the load");
    readJob("the sheet after it");
    EXPECT_EQ(scanner_->SheetsFed(), sheet);
}

// Loaded paper drops what was encoded ahead, and the new sheets are read as fed.
TEST_F(EncodeAheadTest, LoadedPaperIsReadAsFed) {
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    JpegJob job;
    BothWays(cfg, [&] {
        ASSERT_TRUE(Run(WindowCmd(), 0, JpegWindow(job)).Good());
        for (uint32_t sheet = 0; sheet < 5; ++sheet) {
            if (sheet == 1) scanner_->LoadPaper(3);
            ASSERT_TRUE(Run(ReserveCmd(0), 0).Good()) << sheet;
            EXPECT_EQ(ReadEnds(1), Encoded(sim::GeneratedPage(sheet, 0, 0), job, sim::JpegTables{})) << sheet;
            ASSERT_TRUE(Run(Cmd(0xE7), 0).Good());
        }
        EXPECT_FALSE(Media());
    });
}

// The scanner goes while its encoder threads still encode pages ahead (large pages, many
// sheets): nothing is left running or touched after it.
TEST_F(EncodeAheadTest, ScannerGoesWhileEncodesRun) {
    sim::ScannerConfig cfg;
    cfg.sheets = 40;
    JpegJob big;
    big.pixels = 1600;
    big.lines = 1200;
    big.method = 4;
    for (int read = 0; read < 2; ++read) {
        Make(cfg);
        ASSERT_TRUE(Run(WindowCmd(), 0, JpegWindow(big)).Good());
        ASSERT_TRUE(Run(ReserveCmd(0), 0).Good());
        if (read) {
            ASSERT_TRUE(Run(ReadCmd(0, kBlock), kBlock).Good());
        }
        host_.reset();
        scanner_.reset();
        sim::ScannerSet::Instance().Clear();
    }
}

// Encodes queued on the encoder's threads and waited for by other threads, in any order,
// and encodes the encoder never ran (it went first): each gives its page's bytes, pages
// coded whole and pages whose stripes several threads encode alike.
TEST(PageEncoder, EveryEncodeGivesItsPageWhoeverRunsIt) {
    JpegJob small, tall;
    tall.pixels = 200;
    tall.lines = 1600;
    tall.subFormat = 1;
    for (const JpegJob& job : {small, tall}) {
        const std::vector<uint8_t> window = JpegWindow(job);
        sim::ScanWindow w;
        ASSERT_EQ(sim::ParseScanWindow(window.data(), uint32_t(window.size()), sim::WindowLimits{kCid}, &w), 0);
        const uint32_t kPages = job.lines > 1000 ? 5 : 12;
        std::vector<std::vector<uint8_t>> want;
        for (uint32_t s = 0; s < kPages; ++s)
            want.push_back(Encoded(sim::GeneratedPage(s, 0, 0), job, sim::JpegTables{}));
        for (uint32_t threads : {1u, 3u}) {
            for (bool encoderGoesFirst : {false, true}) {
                SCOPED_TRACE(std::to_string(job.lines) + " lines, " + std::to_string(threads) +
                             (encoderGoesFirst ? " encoder gone" : " encoder running"));
                std::vector<std::shared_ptr<sim::PageEncode>> encodes;
                {
                    sim::PageEncoder encoder(threads);
                    for (uint32_t s = 0; s < kPages; ++s) {
                        encodes.push_back(std::make_shared<sim::PageEncode>(
                            std::unique_ptr<sim::PageImage>(new sim::GeneratedPage(s, 0, 0)), w, sim::JpegTables{},
                            sim::JpegForm{}));
                        ASSERT_TRUE(encodes.back()->Possible());
                        EXPECT_EQ(encodes.back()->Stripes(), job.lines > 1000 ? 3u : 1u);
                        // Every fourth only when waited for; every third but for one stripe.
                        if (s % 4 != 3) encoder.Schedule(encodes.back(), s % 3 == 2 ? 1 : 0);
                    }
                    if (!encoderGoesFirst) {
                        std::vector<std::thread> readers;
                        for (int r = 0; r < 3; ++r)
                            readers.emplace_back([&, r] {
                                for (uint32_t i = 0; i < kPages; ++i) {
                                    const uint32_t s = r % 2 ? kPages - 1 - i : (i + r) % kPages;
                                    const sim::PageEncode::Result& res = encodes[s]->Wait();
                                    EXPECT_TRUE(res.ok);
                                    EXPECT_EQ(std::vector<uint8_t>(res.bytes.begin(), res.bytes.end()), want[s])
                                        << "page " << s;
                                }
                            });
                        for (std::thread& t : readers) t.join();
                    }
                }
                for (uint32_t s = 0; s < kPages; ++s) {
                    const sim::PageEncode::Result& res = encodes[s]->Wait();
                    ASSERT_TRUE(res.ok);
                    EXPECT_EQ(std::vector<uint8_t>(res.bytes.begin(), res.bytes.end()), want[s]) << "page " << s;
                    EXPECT_EQ(res.facts.size, want[s].size());
                    EXPECT_EQ(res.facts.height, job.lines);
                }
            }
        }
    }
}
