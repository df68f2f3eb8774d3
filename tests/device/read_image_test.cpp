// Page events of a duplex block read: which side ended, with how many valid bytes.
#include "transport_fixture.h"

namespace {
using fake::Bytes;

// One side's answer to its READ: a plain good status, or a check condition with a sense.
struct SideAnswer {
    // A value of 0 makes the side answer with a good status; any other value becomes the asc/ascq
    // pair of a check condition. In these cases info carries the count of valid bytes the side
    // reports.
    uint16_t ascAscq;   // 0: good
    uint32_t info;
};

// armed turns on the multi-feed filter, and front/rear say which buffers are passed. ok and code
// are the expected result and last error, outSize is the expected value of *out, and reads counts
// the READ (0xA8) commands expected.
struct ReadImageCase {
    const char* name;
    bool armed;
    bool front, rear;
    SideAnswer f, r;
    bool ok;
    int32_t code;
    uint32_t outSize;
    size_t reads;   // READ commands sent
};

class ReadImage : public TransportTest {
protected:
    // Each answer is the data phase of size bytes of 0x44, then a status. A good status is 0;
    // otherwise status 2 is followed by a fixed-form (0x70) sense with key 0 and the case's
    // asc/ascq and info.
    void Answer(const SideAnswer& a, uint32_t size) {
        scanner->QueueIn(Bytes(size, 0x44));
        if (a.ascAscq == 0) {
            scanner->QueueStatus(kCid, 0);
        } else {
            scanner->QueueStatus(kCid, 2);
            scanner->QueueSense(kCid, 0x70, 0, a.ascAscq, a.info);
        }
    }
};

TEST_F(ReadImage, SideEventsCombine) {
    Open();
    const uint32_t size = 4096;
    const SideAnswer good{0, 0};
    const ReadImageCase cases[] = {
        {"both good", false, true, true, good, good, true, 0, size, 2},
        {"front EOP, rear good", false, true, true, {0x8004, 1000}, good, false, -2022, 1000, 2},
        {"both EOP, different sizes", false, true, true, {0x8004, 1000}, {0x8004, 900}, false, -2022, 1000, 2},
        {"front EOF, rear EOP", false, true, true, {0x8022, 10}, {0x8004, 10}, false, -2038, 10, 2},
        {"front EOS, rear EOP", false, true, true, {0x8026, 10}, {0x8004, 10}, false, -2045, 10, 2},
        {"rear EOS keeps its bytes", false, true, true, {0x8004, 10}, {0x8026, 10}, false, -2045, 10, 2},
        {"rear only EOS keeps its bytes", false, false, true, good, {0x8026, 10}, false, -2045, 10, 1},
        {"valid count past the block is cut", false, true, false, {0x8004, 99999}, good, false, -2022, size, 1},
        {"multi-feed, not armed", false, true, false, {0x8005, 0}, good, false, -3101, 0, 1},
        {"multi-feed, armed: data good", true, true, false, {0x8005, 0}, good, false, -3101, size, 1},
        {"EOP with multi-feed, armed", true, true, true, {0x8016, 300}, {0x8004, 300}, false, -60000, 300, 2},
        {"EOP with multi-feed, not armed", false, true, false, {0x8016, 300}, good, false, -60000, 0, 1},
        {"front jam: rear not read", false, true, true, {0x8001, 0}, good, false, -2013, 0, 1},
        {"rear only EOP", false, false, true, good, {0x8004, 512}, false, -2022, 512, 1},
        // A blank page ends the page with its valid bytes, like an end of page.
        {"blank page keeps its bytes", false, true, false, {0x8021, 700}, good, false, -2039, 700, 1},
        {"front blank, rear EOP", false, true, true, {0x8021, 700}, {0x8004, 700}, false, -2039, 700, 2},
    };
    std::vector<uint8_t> front(size), rear(size);
    uint8_t window[96] = {0};
    for (const ReadImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Arm (or not) the multi-feed filter, and end the before-first-read state.
        if (c.armed) window[62] = 0; else window[62] = 0x08;
        // SetWindow takes the status queued just before it. ClearLog makes sure only this case's
        // commands are counted below.
        scanner->QueueStatus(kCid, 0);
        ASSERT_TRUE(io->SetWindow(window, sizeof window));
        scanner->ClearLog();

        // Answers go in the order the reads are expected. The rear answer is queued second only
        // when two READs are expected. So in "front jam: rear not read" nothing is queued for the
        // rear, and PendingIn would catch an extra read.
        if (c.front) Answer(c.f, size);
        if (c.rear && c.reads == 2) Answer(c.r, size);
        if (!c.front) Answer(c.r, size);
        // Starts from a value no case expects, so a read that never writes *out fails the outSize
        // check.
        uint32_t out = 12345;
        bool ok = io->ReadImage(nullptr, c.front ? front.data() : nullptr, c.rear ? rear.data() : nullptr, size, 0, &out);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(io->GetLastError(), c.code);
        }
        EXPECT_EQ(out, c.outSize);
        size_t reads = 0;
        for (const Bytes& cmd : scanner->Commands()) reads += cmd[0] == 0xA8;
        EXPECT_EQ(reads, c.reads);
        // Every queued answer was used up: the right number of reads.
        EXPECT_EQ(scanner->PendingIn(), 0u);
    }
}
}  // namespace
