// rzscan's batch names: which files of a folder are the pattern's pages. --overwrite removes
// exactly these, so a name the pattern never writes must never count as one.
#include <gtest/gtest.h>

#include <string>

#include "tools/rzscan_batch.h"

namespace {

struct NameCase {
    const char* pattern;
    const char* name;
    bool isPage;
};

}  // namespace

// A page n >= 1 rendered as the pattern renders it, with a mode's extension or the
// pattern's own; nothing else.
TEST(RzscanBatch, OnlyTheNamesThePatternWrites) {
    const NameCase cases[] = {
        {"page-%03d", "page-001.pgm", true},
        {"page-%03d", "page-001.ppm", true},    // an earlier run in another mode
        {"page-%03d", "page-001.pbm", true},
        {"page-%03d", "page-999.pgm", true},
        {"page-%03d", "page-1000.pgm", true},   // wider than the width: as printf writes it
        {"page-%03d", "page-000.pgm", false},   // no page 0
        {"page-%03d", "page-0.pgm", false},
        {"page-%03d", "page-00.pgm", false},
        {"page-%03d", "page-01.pgm", false},
        {"page-%03d", "page-1.pgm", false},
        {"page-%03d", "page-0001.pgm", false},
        {"page-%03d", "page-001.PGM", false},
        {"page-%03d", "page-001.pnm", false},   // rzscan never appends .pnm
        {"page-%03d", "page-001.pgm.txt", false},
        {"page-%03d", "page-001", false},
        {"page-%03d", "page- 01.pgm", false},
        {"page-%03d", "page-+01.pgm", false},
        {"page-%03d", "page-4294967295.pgm", true},
        {"page-%03d", "page-4294967296.pgm", false},
        {"page-%03d", "page-99999999999.pgm", false},
        {"scan-%d", "scan-7.pgm", true},
        {"scan-%d", "scan-12.ppm", true},
        {"scan-%d", "scan-007.pgm", false},
        {"scan-%d", "scan-0.pgm", false},
        {"scan-%d", "scan-.pgm", false},
        {"scan-%d", "scan-7x.pgm", false},
        {"p%3d.PGM", "p  1.PGM", true},
        {"p%3d.PGM", "p 12.PGM", true},
        {"p%3d.PGM", "p1234.PGM", true},
        {"p%3d.PGM", "p1.PGM", false},
        {"p%3d.PGM", "p001.PGM", false},
        {"p%3d.PGM", "p  1.pgm", false},
        {"p%3d.PGM", "p  1.PGM.pgm", false},
        {"%04d_x.pnm", "0001_x.pnm", true},
        {"%04d_x.pnm", "0001_x.pgm", false},
        {"%04d_x.pnm", "0001_x.pnm.pgm", false},
        {"%04d_x.pnm", "001_x.pnm", false},
        // A suffix of digits: the number is what lies between prefix and suffix.
        {"a%d1", "a11.pgm", true},
        {"a%d1", "a1.pgm", false},
        {"a%d1", "a01.pgm", false},
        {"%d", "1.pgm", true},
        {"%d", ".pgm", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / '" + c.name + "'");
        const BatchPattern p = ParseBatchPattern(c.pattern);
        EXPECT_EQ(IsBatchFile(p, c.name), c.isPage);
    }
}

// Every name BatchFileName writes is the pattern's, for every mode's extension.
TEST(RzscanBatch, WhatIsWrittenIsRecognised) {
    for (const char* pattern : {"page-%03d", "scan-%d", "p%3d.PGM", "%04d_x.pnm", "a%d1", "%10d"}) {
        const BatchPattern p = ParseBatchPattern(pattern);
        for (uint32_t n : {1u, 9u, 10u, 99u, 100u, 1000u, 12345u, 4294967295u})
            for (const char* ext : {"pbm", "pgm", "ppm"}) {
                const std::string name = BatchFileName(p, n, ext);
                EXPECT_TRUE(IsBatchFile(p, name)) << pattern << " " << name;
            }
    }
}

// A flag 0 needs a width that begins with 1 to 9, however the zeros are spelled: printf reads
// "%00d" and "%005d" as the flag twice, so they are refused as "%0d" is.
TEST(RzscanBatch, ZeroFlagAndWidthAreReadAsPrintfReadsThem) {
    const struct {
        const char* pattern;
        bool accepted;
    } cases[] = {
        {"p%d", true},    {"p%5d", true},    {"p%05d", true},  {"p%010d", true},
        {"p%0d", false},  {"p%00d", false},  {"p%000d", false}, {"p%005d", false},
        {"p%0010d", false}, {"p%011d", false}, {"p%11d", false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(CheckBatchPattern(c.pattern, &error), c.accepted) << c.pattern << ": " << error;
    }
    EXPECT_EQ(BatchFileName(ParseBatchPattern("p%010d"), 7, "pgm"), "p0000000007.pgm");
}

// The pattern's own extension is one of the four PNM ones in any case, kept as written;
// any other ending is part of the name, and the mode's extension follows it.
TEST(RzscanBatch, OwnExtensionInAnyCaseOthersArePartOfTheName) {
    EXPECT_EQ(BatchFileName(ParseBatchPattern("p%03d.PGM"), 1, "pgm"), "p001.PGM");
    EXPECT_EQ(BatchFileName(ParseBatchPattern("p%03d.Pnm"), 1, "ppm"), "p001.Pnm");
    EXPECT_EQ(BatchFileName(ParseBatchPattern("p%03d.txt"), 1, "pgm"), "p001.txt.pgm");
    EXPECT_EQ(BatchFileName(ParseBatchPattern("p%03d.TXT"), 1, "pbm"), "p001.TXT.pbm");
    EXPECT_EQ(BatchFileName(ParseBatchPattern("p%03dpgm"), 1, "pgm"), "p001pgm.pgm");
}
