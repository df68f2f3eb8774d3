// The virtual scanner's service blocks as a peer: what it takes, what it refuses and how its
// calibration run and raw-data stream advance.
#include <gtest/gtest.h>

#include "sim/service_blocks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes a by value so that a braced head can be extended in place and returned.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Take returns true for each of these types, since they are service blocks. A bad head is reported
// only through r.check, so the case's refused flag is compared with that field.
TEST(ServiceBlocks, SendBlocksWithAWrongHeadAreRefused) {
    struct Case {
        uint16_t type;
        Bytes block;
        bool refused;
    } cases[] = {
        {0x60, {0, 1, 0, 8, 0, 0, 0, 0}, false},
        {0x60, {0, 1, 1, 8, 0, 0, 0, 0}, true},     // byte 2 must be 0
        {0x60, {0, 1, 0, 8, 0, 0, 0, 1}, true},
        {0x93, Cat({0, 1, 1, 20}, Bytes(16, 7)), false},
        {0x93, Cat({0, 1, 1, 19}, Bytes(16, 7)), true},
        {0xE3, {0, 1, 1, 2, 0xAA, 0xBB}, false},
        {0xE3, {0, 1, 1, 3, 0xAA, 0xBB}, true},     // the length byte states 3
        {0xE6, {0, 1, 1, 0, 2, 0xAA, 0xBB}, false}, // tags 4 and 5: two length bytes
        {0xE6, {0, 1, 1, 2, 0xAA, 0xBB}, true},
        {0xD4, {0, 1, 1, 0, 0, 0, 9, 0, 0}, false},
        {0xD4, {0, 1, 1, 0, 0, 0, 10, 0, 0}, true}, // states 10 bytes, has 9
    };
    // A fresh ServiceBlocks for each case, so no state from an earlier block affects the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << c.block.size());
        sim::ServiceBlocks s;
        sim::ServiceReply r;
        EXPECT_TRUE(s.Take(c.type, c.block, &r));
        EXPECT_EQ(r.check, c.refused);
    }
    sim::ServiceBlocks s;
    sim::ServiceReply r;
    // Take returns false for a type it does not handle.
    EXPECT_FALSE(s.Take(0x85, Bytes(10, 0), &r));   // not a service block
}

// With busyPolls at 2, the two status reads after the start report byte 4 as 1 and the later ones
// report 0. polls counts all five reads, including the one before the start.
TEST(ServiceBlocks, CalibrationIsBusyForItsPollsThenFinished) {
    sim::ServiceBlocks s;
    s.calibration.busyPolls = 2;
    sim::ServiceReply r;
    Bytes status(8, 0);
    ASSERT_TRUE(s.Read(0x6D, status, &r));
    EXPECT_EQ(status[4], 0);   // not started: finished
    ASSERT_TRUE(s.Take(0x60, {0, 1, 0, 8, 0, 0, 0, 0}, &r));
    for (uint8_t want : {1, 1, 0, 0}) {
        ASSERT_TRUE(s.Read(0x6D, status, &r));
        EXPECT_EQ(status[4], want);
    }
    EXPECT_EQ(s.calibration.starts, 1u);
    EXPECT_EQ(s.calibration.polls, 5u);
    Bytes passes(8, 0);
    // The 0x6F read reports the pass count, 3, in byte 7.
    ASSERT_TRUE(s.Read(0x6F, passes, &r));
    EXPECT_EQ(passes[7], 3);
}

// A 0x99 read before any 0x93 request is refused with a sequence sense code. After a request,
// reply bytes 4 to 13 echo request bytes 4 to 13, and the rest of the 36 bytes are zero.
TEST(ServiceBlocks, ControlRawAnswersOnlyAfterARequest) {
    sim::ServiceBlocks s;
    sim::ServiceReply r;
    Bytes reply(36, 0);
    ASSERT_TRUE(s.Read(0x99, reply, &r));
    EXPECT_TRUE(r.check);
    EXPECT_EQ(r.sense.ascq, sim::kAscSequence);
    Bytes request = {0, 1, 1, 20};
    for (uint8_t i = 4; i < 20; ++i) request.push_back(i);
    ASSERT_TRUE(s.Take(0x93, request, &r));
    sim::ServiceReply ok;
    ASSERT_TRUE(s.Read(0x99, reply, &ok));
    EXPECT_FALSE(ok.check);
    EXPECT_EQ(Bytes(reply.begin() + 4, reply.begin() + 14), Bytes(request.begin() + 4, request.begin() + 14));
    EXPECT_EQ(Bytes(reply.begin() + 14, reply.end()), Bytes(22, 0));
}

// With total at 10 and 4-byte reads, the first two reads give bytes 0 to 7. The third gives bytes
// 8 and 9, zero-fills the rest and reports end of page, with info 2 for the two bytes it could not
// give. The second round shows the stream starting again from byte 0.
TEST(ServiceBlocks, RawDataEndsWithEndOfPageAndStartsAgain) {
    sim::ServiceBlocks s;
    s.rawData.total = 10;
    for (int round = 0; round < 2; ++round) {
        Bytes a(4), b(4), c(4, 0xEE);
        sim::ServiceReply ra, rb, rc;
        ASSERT_TRUE(s.Read(0x9A, a, &ra));
        ASSERT_TRUE(s.Read(0x9A, b, &rb));
        ASSERT_TRUE(s.Read(0x9A, c, &rc));
        EXPECT_FALSE(ra.check);
        EXPECT_FALSE(rb.check);
        ASSERT_TRUE(rc.check);
        EXPECT_EQ(rc.sense.ascq, sim::kAscEndOfPage);
        EXPECT_EQ(rc.sense.info, 2u);
        EXPECT_EQ(a[0], sim::RawDataByte(0));
        EXPECT_EQ(b[3], sim::RawDataByte(7));
        EXPECT_EQ(c, (Bytes{sim::RawDataByte(8), sim::RawDataByte(9), 0, 0}));
    }
}

}  // namespace
