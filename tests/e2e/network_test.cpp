// Network values and job information through the shared library.
#include <cstring>
#include <memory>

#include "service_fixture.h"
#include "sim/inquiry_block.h"

namespace servicee2e {
namespace {

// Test fixture over ServiceE2E whose helpers read and replace the virtual scanner's stored
// job-information block and collect the time-outs the host set. Each block access goes through
// WithServices, so the block is only touched inside the scanner's own callback.
class NetworkE2E : public ServiceE2E {
protected:
    // Assigns the scanner's block to a local vector inside the callback, so the caller gets its
    // own copy and not a view of the scanner's state.
    std::vector<uint8_t> JobInfoBlock() {
        std::vector<uint8_t> b;
        scanner->WithServices([&](sim::ServiceBlocks& s) { b = s.network.jobInformation; });
        return b;
    }
    // Replaces the block the scanner answers with on the next job-information read. Tests use it
    // to hand the driver malformed blocks.
    void SetJobInfoBlock(const std::vector<uint8_t>& b) {
        scanner->WithServices([&](sim::ServiceBlocks& s) { s.network.jobInformation = b; });
    }
    // The time-outs the host set before each transfer, in order.
    std::vector<uint32_t> ReadTimeouts() {
        std::vector<uint32_t> out;
        // Keeps only the first time-out of each Timeouts entry and skips every other capture kind.
        for (const auto& e : scanner->Capture())
            if (e.kind == sim::CaptureEntry::Kind::Timeouts) out.push_back(e.timeouts[0]);
        return out;
    }
};

// Without network support, the four network calls each return -2005, leave their out-pointers null
// and send no command. The log then holds one refusal line per call, four in all.
TEST_F(NetworkE2E, AScannerWithoutANetworkRefusesAllFourWithoutATransfer) {
    Start(sim::kInquiryFull);
    void* value = nullptr;
    JobInformation* info = nullptr;
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(RZReadNetworkValue(0, &h, 0, &value), -2005);
    EXPECT_EQ(RZWriteNetworkValue(0, &h, 1, 4, data), -2005);
    EXPECT_EQ(RZReadJobInformation(0, &h, &info), -2005);
    // A zeroed record behind a non-null pointer makes sure the refusal comes from the missing
    // network support and not from null input.
    JobInformation head = {};
    JobInformation* rec = &head;
    EXPECT_EQ(RZWriteJobInformation(0, &h, &rec), -2005);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(scanner->Commands().empty());
    // The log is read only after RZTerminateDriver, once all four calls have returned.
    RZTerminateDriver();
    const std::string log = Log();
    size_t n = 0;
    // Each search restarts one byte past the previous match, so every occurrence is counted
    // exactly once.
    for (size_t at = log.find("Not support network/wifi\r\n"); at != std::string::npos;
         at = log.find("Not support network/wifi\r\n", at + 1))
        ++n;
    EXPECT_EQ(n, 4u);
}

// A value comes back with a two-byte big-endian length field in front of it. It lands in a block
// from the driver's pool when *value is null, or in the caller's block otherwise.
TEST_F(NetworkE2E, ValuesComeWithTheirLengthFieldIntoAPoolBlockOrTheCallersBlock) {
    Start(sim::kInquiryNetwork);
    void* value = nullptr;
    ASSERT_EQ(RZReadNetworkValue(0, &h, 0, &value), 0);
    ASSERT_NE(value, nullptr);
    // The length field 0x0010 = 16 is the 11 characters of the value plus 5.
    const std::vector<uint8_t> want0 = {0x00, 0x10, '1', '9', '2', '.', '1', '6', '8', '.', '0', '.', '9'};
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(value), static_cast<uint8_t*>(value) + want0.size()), want0);
    // The pool block is handed back with RZMemFree, which reports 0.
    EXPECT_EQ(RZMemFree(0, value), 0);
    // Head first (5 bytes), then the whole reply with the type of the value.
    EXPECT_EQ(Count(0xA8, 0xA7), 2u);
    // The second, whole read asks for 16 bytes, the value the length field stated.
    EXPECT_EQ(LastLength(0xA8, 0xA7), 16u);

    // Filling the block with 0xEE shows exactly which bytes the read wrote.
    std::vector<uint8_t> mine(32, 0xEE);
    void* p = mine.data();
    ASSERT_EQ(RZReadNetworkValue(0, &h, 1, &p), 0);
    EXPECT_EQ(p, mine.data());
    // The 11-byte value fills bytes 2 to 12, and byte 13 keeping 0xEE shows nothing was written
    // past it.
    EXPECT_EQ(std::string(mine.begin() + 2, mine.begin() + 13), "scanner-net");
    EXPECT_EQ(mine[13], 0xEE);
    EXPECT_EQ(Count(0xA8, 0xA8), 2u);

    // Only values 0 and 1: others would read another block.
    EXPECT_EQ(RZReadNetworkValue(0, &h, 2, &p), -2005);
    EXPECT_EQ(RZReadNetworkValue(0, &h, -1, &p), -2005);
    // A null out-pointer is refused with the same -2005.
    EXPECT_EQ(RZReadNetworkValue(0, &h, 0, nullptr), -2005);
}

TEST_F(NetworkE2E, AReplyLengthOutsideTheReplyBufferIsAProtocolError) {
    Start(sim::kInquiryNetwork);
    // stated is the length field the scanner reports, and valueBytes is the number of bytes it
    // really holds. The cases accept a stated length of 5 to 1024 that matches the value plus 5,
    // and refuse anything below the 5-byte head (2, 4), beyond the data (2000) or above 1024 (1025
    // with 1020 bytes).
    struct Case {
        int32_t stated;
        size_t valueBytes;
        int32_t result;
    } cases[] = {{2, 11, -2999}, {4, 11, -2999}, {2000, 11, -2999}, {1025, 1020, -2999}, {5, 0, 0}, {1024, 1019, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stated);
        // Both the value and the override are set before each read, so every case starts from its
        // own reply.
        scanner->WithServices([&](sim::ServiceBlocks& s) {
            s.network.values[0].assign(c.valueBytes, 0x5A);
            s.network.lengthOverride = c.stated;
        });
        void* value = nullptr;
        EXPECT_EQ(RZReadNetworkValue(0, &h, 0, &value), c.result);
        if (c.result == 0) {
            ASSERT_NE(value, nullptr);
            const uint8_t* v = static_cast<uint8_t*>(value);
            // The length field is returned exactly as the scanner stated it.
            EXPECT_EQ((v[0] << 8) | v[1], c.stated);
            // The loop runs from 2 to stated minus 3, so it checks stated minus 5 bytes; with
            // stated = 5 it checks none.
            for (size_t i = 2; i < size_t(c.stated) - 3; ++i) ASSERT_EQ(v[i], 0x5A) << i;
            RZMemFree(0, value);
        } else {
            EXPECT_EQ(value, nullptr);
        }
    }
}

TEST_F(NetworkE2E, TagBlocksCarryTheirSizeInOneOrTwoBytes) {
    Start(sim::kInquiryNetwork);
    std::vector<uint8_t> data(600);
    // The pattern i*3 changes from byte to byte, so a shift or a truncation of the data shows in
    // the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
    struct Case {
        uint32_t tag, size;
        // Tags 4 and 5 carry the size in two big-endian bytes, such as 300 = 0x012C and 507 =
        // 0x01FB. The other tags carry it in one byte, so 255 is their largest size.
        std::vector<uint8_t> head;   // after the control ID
    } cases[] = {
        {4, 300, {1, 0x01, 0x2C}}, {5, 507, {1, 0x01, 0xFB}}, {2, 10, {1, 10}}, {1, 255, {1, 255}},
        {3, 0, {1, 0}}, {6, 1, {1, 1}}, {7, 200, {1, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ASSERT_EQ(RZWriteNetworkValue(0, &h, c.tag, c.size, data.data()), 0);
        std::vector<uint8_t> want = Head(c.head);
        want.insert(want.end(), data.begin(), data.begin() + c.size);
        // Each tag's block is looked up under its own key, 0xE2 + tag.
        EXPECT_EQ(scanner->LastSent(uint16_t(0xE2 + c.tag)), want);
    }
    // Tags outside 1-7 would reach other data types; sizes the length field or the block cannot hold.
    // Each refusal says why in the trace.
    scanner->ClearCapture();
    struct Refused {
        // For tags 4 and 5 the block is the size plus 5 bytes, so 508 gives 513 and 600 gives 605,
        // both over 512. A size of 507 gives exactly 512, which is accepted above.
        uint32_t tag, size;
        const char* reason;
    } refused[] = {
        {0, 4, "Network value tag 0 out of range 1-7"},
        {8, 4, "Network value tag 8 out of range 1-7"},
        {0x1E, 4, "Network value tag 30 out of range 1-7"},
        {1, 256, "Network value Size=256 does not fit the one-byte length of tag 1"},
        {2, 300, "Network value Size=300 does not fit the one-byte length of tag 2"},
        {3, 508, "Network value Size=508 does not fit the one-byte length of tag 3"},
        {6, 257, "Network value Size=257 does not fit the one-byte length of tag 6"},
        {7, 400, "Network value Size=400 does not fit the one-byte length of tag 7"},
        {4, 508, "Network value block of 513 bytes exceeds 512"},
        {5, 600, "Network value block of 605 bytes exceeds 512"},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(RZWriteNetworkValue(0, &h, r.tag, r.size, data.data()), -2005) << r.tag << " " << r.size;
    // Null data with a nonzero size is refused as well.
    EXPECT_EQ(RZWriteNetworkValue(0, &h, 1, 4, nullptr), -2005);
    EXPECT_TRUE(scanner->Commands().empty());
    RZTerminateDriver();
    const std::string log = Log();
    // The accepted call is traced too, with its tag and size on the entry line.
    EXPECT_NE(log.find(" Tag=4 Size=300\r\n"), std::string::npos);
    for (const Refused& r : refused) {
        // Each refused call's entry line is found by its tag and size.
        const size_t at = log.find(" Tag=" + std::to_string(r.tag) + " Size=" + std::to_string(r.size) + "\r\n");
        ASSERT_NE(at, std::string::npos) << r.reason;
        // The reason follows the call's entry, before its exit line.
        const size_t reason = log.find(std::string(r.reason) + "\r\n", at);
        // If the reason is missing, find returns npos, which is never less than the exit position,
        // so the check fails.
        EXPECT_LT(reason, log.find("<= RZWriteNetworkValue ret=-2005", at)) << r.reason;
    }
    EXPECT_NE(log.find("Network value data is null for Size=4\r\n"), std::string::npos);
}

// The 9-byte head is followed by three 12-byte rows and three 4-byte values, so 9 + 36 + 12 = 57
// and the values start at offset 45.
TEST_F(NetworkE2E, JobInformationArrivesInHostOrderAndGoesBackAsTheScannerKeepsIt) {
    Start(sim::kInquiryNetwork);
    const std::vector<uint8_t> original = JobInfoBlock();
    JobInformation* info = nullptr;
    ASSERT_EQ(RZReadJobInformation(0, &h, &info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(+info->byVersion, 100);
    EXPECT_EQ(+info->dwSize, 9u + 36u + 12u);
    EXPECT_EQ(+info->wRowCount, 3);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(info);
    JobInformationRow rows[3];
    std::memcpy(rows, base + 9, sizeof rows);
    const uint16_t kinds[3] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(+rows[i].wId, i + 1);
        EXPECT_EQ(+rows[i].wKind, kinds[i]);
        EXPECT_EQ(+rows[i].dwValue, 0x11u * (i + 1));
        EXPECT_EQ(+rows[i].dwOffset, 45u + 4 * i);
    }
    uint32_t v;
    std::memcpy(&v, base + 45, 4);
    // A kind-1 value reads as 0x01020304 in host order once copied out, so the driver converted
    // it.
    EXPECT_EQ(v, 0x01020304u);
    // A value of another kind keeps the scanner's bytes.
    EXPECT_EQ(std::vector<uint8_t>(base + 49, base + 53), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
    std::memcpy(&v, base + 53, 4);
    // The third row, kind 1 again, likewise reads as 600 in host order.
    EXPECT_EQ(v, 600u);

    ASSERT_EQ(RZWriteJobInformation(0, &h, &info), 0);
    std::vector<uint8_t> sent = original;
    sent[1] = kControlId;   // the transport writes the control ID
    EXPECT_EQ(JobInfoBlock(), sent);
    EXPECT_EQ(+info->byVersion, 100);   // the application's record is left as it was
    EXPECT_EQ(RZMemFree(0, info), 0);
}

// Sending job information sets a time-out of 0, and the next command goes back to 30. This holds
// whether the send succeeds or the scanner answers with a check condition, which makes the call
// return -2024.
TEST_F(NetworkE2E, TheJobInformationSendRunsWithoutTimeOutAndTheDefaultComesBack) {
    Start(sim::kInquiryNetwork);
    JobInformation* info = nullptr;
    ASSERT_EQ(RZReadJobInformation(0, &h, &info), 0);
    std::string why;
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        if (fail) {
            ASSERT_TRUE(scanner->InjectFault("check op=send type=0xD4 key=4 asc=0x44 ascq=0x03", &why)) << why;
        }
        scanner->ClearCapture();
        EXPECT_EQ(RZWriteJobInformation(0, &h, &info), fail ? -2024 : 0);
        // The injected failure leaves the device status at 0 afterwards.
        EXPECT_EQ(RZDeviceStatus(0, &h), 0);
        // The send and its sense (0 = none), then the next command with the 30 s default.
        const auto t = ReadTimeouts();
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t.front(), 0u);
        EXPECT_EQ(t.back(), 30u);
    }
    RZMemFree(0, info);
}

TEST_F(NetworkE2E, SizesAndRowValuesOutsideTheBlockAreRefused) {
    Start(sim::kInquiryNetwork);
    // The block has two rows and two 4-byte values, so it is 9 + 24 + 8 = 41 bytes long.
    auto block = sim::NetworkBlocks::JobInformationBlock({{1, 1, 0, 7}, {2, 1, 0, 8}});
    // Row 2's value 2 bytes past the end.
    block[9 + 12 + 8 + 3] = uint8_t(block.size() - 2);
    SetJobInfoBlock(block);
    JobInformation* info = nullptr;
    EXPECT_EQ(RZReadJobInformation(0, &h, &info), -2999);
    EXPECT_EQ(info, nullptr);
    // The head states fewer bytes than its rows need, or fewer than the head itself.
    for (uint32_t size : {8u, 20u, 0x7FFFFFFFu}) {
        block = sim::NetworkBlocks::JobInformationBlock({{1, 1, 0, 7}, {2, 1, 0, 8}});
        // The size is written big-endian into head bytes 3 to 6, as the scanner keeps it.
        block[3] = uint8_t(size >> 24), block[4] = uint8_t(size >> 16), block[5] = uint8_t(size >> 8), block[6] = uint8_t(size);
        SetJobInfoBlock(block);
        EXPECT_EQ(RZReadJobInformation(0, &h, &info), -2999) << size;
    }
    // A single-row block of 9 + 12 + 4 = 25 bytes reads cleanly, giving a valid record to corrupt.
    SetJobInfoBlock(sim::NetworkBlocks::JobInformationBlock({{1, 1, 0, 7}}));
    ASSERT_EQ(RZReadJobInformation(0, &h, &info), 0);
    scanner->ClearCapture();
    uint8_t* rec = reinterpret_cast<uint8_t*>(info);
    const uint32_t badOffset = 22;   // 22 + 4 > 25
    // Byte 17 is row 1's offset field, written here in host order because this is the
    // application's record.
    std::memcpy(rec + 9 + 8, &badOffset, 4);
    EXPECT_EQ(RZWriteJobInformation(0, &h, &info), -2005);
    // A stated size of 8 is smaller than the 9-byte head.
    info->dwSize = 8;
    EXPECT_EQ(RZWriteJobInformation(0, &h, &info), -2005);
    JobInformation* none = nullptr;
    EXPECT_EQ(RZWriteJobInformation(0, &h, &none), -2005);
    EXPECT_EQ(RZWriteJobInformation(0, &h, nullptr), -2005);
    EXPECT_EQ(RZReadJobInformation(0, &h, nullptr), -2005);
    // Not one of these refusals reached the scanner.
    EXPECT_TRUE(scanner->Commands().empty());
    RZMemFree(0, info);
}

// Rows whose values lie in the head, in the row table or over one another: converting one
// row's value would rewrite another row (its kind or offset) or the same bytes twice. Both
// directions refuse them before anything is converted or sent.
TEST_F(NetworkE2E, RowValuesOverTheRowsOrOverOneAnotherAreRefusedBothWays) {
    Start(sim::kInquiryNetwork);
    // Two rows in a 44-byte block: row 1 spans bytes 21-32 (its offset field 29-32), the
    // values area begins at 33.
    struct Case {
        const char* what;
        uint16_t kind0, kind1;
        uint32_t offset0, offset1;
        bool valid;
    } cases[] = {
        {"value over row 2's offset", 1, 1, 29, 40, false},
        {"value over row 2's kind", 1, 1, 21, 40, false},
        {"value over its own row", 1, 1, 9, 40, false},
        {"value in the head", 1, 1, 3, 40, false},
        {"values overlapping", 1, 1, 33, 35, false},
        {"one value for two rows", 1, 1, 36, 36, false},
        {"value of another kind over the rows", 2, 1, 29, 40, true},
        {"values side by side", 1, 1, 36, 40, true},
        {"last value at the end", 1, 1, 33, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From the scanner: the block as it keeps it (big-endian).
        std::vector<uint8_t> block(44, 0);
        block[2] = 1;
        block[6] = 44;
        block[8] = 2;
        const uint16_t kinds[2] = {c.kind0, c.kind1};
        const uint32_t offsets[2] = {c.offset0, c.offset1};
        for (int i = 0; i < 2; ++i) {
            uint8_t* r = &block[9 + 12 * i];
            r[1] = uint8_t(i + 1);
            r[3] = uint8_t(kinds[i]);
            r[7] = 0x77;
            r[11] = uint8_t(offsets[i]);
        }
        // The values area is filled with distinct bytes, so a wrong conversion or copy would show.
        for (size_t at = 33; at < 44; ++at) block[at] = uint8_t(0xC0 + at);
        SetJobInfoBlock(block);
        scanner->ClearCapture();
        JobInformation* info = nullptr;
        const int32_t read = RZReadJobInformation(0, &h, &info);
        EXPECT_EQ(read, c.valid ? 0 : -2999);
        if (c.valid) {
            ASSERT_NE(info, nullptr);
            const uint8_t* rec = reinterpret_cast<const uint8_t*>(info);
            for (int i = 0; i < 2; ++i) {
                JobInformationRow row;
                std::memcpy(&row, rec + 9 + 12 * i, sizeof row);
                EXPECT_EQ(+row.wKind, kinds[i]);
                EXPECT_EQ(+row.dwOffset, offsets[i]);
            }
            // A valid record goes back byte for byte as read, with only the control ID byte
            // written by the transport.
            ASSERT_EQ(RZWriteJobInformation(0, &h, &info), 0);
            std::vector<uint8_t> sent = block;
            sent[1] = kControlId;
            EXPECT_EQ(JobInfoBlock(), sent);
            RZMemFree(0, info);
        } else {
            EXPECT_EQ(info, nullptr);
        }

        // From the application: the same rows in an exact-size record of host order.
        std::vector<uint8_t> mine(44, 0);
        const uint32_t size = 44;
        const uint16_t rows = 2;
        mine[2] = 100;
        std::memcpy(&mine[3], &size, 4);
        std::memcpy(&mine[7], &rows, 2);
        for (int i = 0; i < 2; ++i) {
            JobInformationRow row = {uint16_t(i + 1), kinds[i], 0x77, offsets[i]};
            std::memcpy(&mine[9 + 12 * i], &row, sizeof row);
        }
        // The record gets an exact 44-byte allocation with no spare bytes past its stated size.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[44]);
        std::memcpy(exact.get(), mine.data(), 44);
        JobInformation* rec = reinterpret_cast<JobInformation*>(exact.get());
        scanner->ClearCapture();
        // The application-side check refuses with -2005, where the read refused with -2999.
        EXPECT_EQ(RZWriteJobInformation(0, &h, &rec), c.valid ? 0 : -2005);
        if (!c.valid) {
            EXPECT_TRUE(scanner->Commands().empty());
        }
        // The application's record is never changed.
        EXPECT_EQ(std::memcmp(exact.get(), mine.data(), 44), 0);
    }
}

}  // namespace
}  // namespace servicee2e
