// The twelve command bytes and the data phase of every command, as the device sees them.
#include <functional>

#include "transport_fixture.h"

namespace {
using fake::Bytes;
using fake::Op;

// Builds the expected command bytes from ints, so the cases can be written as plain literals such
// as 0xE3 without a uint8_t cast on each byte.
Bytes Cmd(std::initializer_list<int> b) {
    Bytes out;
    for (int v : b) out.push_back(uint8_t(v));
    return out;
}

// One row of the command table. Each field is checked against the fake scanner's operation log
// after `run` returns.
struct CommandCase {
    const char* name;
    // Queues the scanner's replies (data-in bytes and the status) before `run` is called. Without
    // them the command has nothing to read.
    std::function<void(fake::Scanner&)> script;
    std::function<bool(CUsbIO&, uint8_t*)> run;
    Bytes command;
    // Total of the bulk reads' asked sizes before the status read. A data-in phase split over
    // several reads still adds up to this.
    size_t readLength;    // data-in bytes, 0 none
    // Size of the single bulk write expected between the data-in reads and the status read.
    size_t writeLength;   // data-out bytes, 0 none
};

class CommandBytes : public TransportTest {};

TEST_F(CommandBytes, EachCommandCarriesItsTwelveBytesAndDataPhase) {
    Open();
    // The twelve bytes show a fixed layout. Bytes 1-2 hold the control id, high byte first. Byte
    // 10 holds the length's low byte and bytes 9 and 8 the next ones. For example, 0x012345
    // becomes 0x01, 0x23, 0x45 and 300 becomes 0x01, 0x2C. A typed block's type sits in bytes 3-4,
    // so 0x10B becomes 0x01, 0x0B.
    const CommandCase cases[] = {
        {"request sense", [](fake::Scanner& s) { s.QueueSense(kCid, 0x70, 0, 0); },
         [](CUsbIO& io, uint8_t*) { return io.RequestSense(0); },
         Cmd({0xE3, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0}), 44, 0},
        {"media check in", [](fake::Scanner& s) { s.QueueIn(Bytes(5, 1)); s.QueueStatus(kCid, 0); },
         [](CUsbIO& io, uint8_t* b) { return io.MediaCheck(b, 5, 0); },
         Cmd({0xE8, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 5, 0}), 5, 0},
        {"media check out", [](fake::Scanner& s) { s.QueueStatus(kCid, 0); },
         [](CUsbIO& io, uint8_t* b) { return io.MediaCheck(b, 1, 2); },
         Cmd({0xE8, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 2, 1, 0}), 0, 1},
        {"reserve unit", [](fake::Scanner& s) { s.QueueStatus(kCid, 0); },
         [](CUsbIO& io, uint8_t*) { return io.ReserveUnit(3); },
         Cmd({0xE6, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 3}), 0, 0},
        {"release unit", [](fake::Scanner& s) { s.QueueStatus(kCid, 0); },
         [](CUsbIO& io, uint8_t*) { return io.ReleaseUnit(1); },
         Cmd({0xE7, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 0, 0},
        {"set window", [](fake::Scanner& s) { s.QueueStatus(kCid, 0); },
         [](CUsbIO& io, uint8_t* b) { return io.SetWindow(b, 96); },
         Cmd({0xE4, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0x60, 0}), 0, 96},
        {"read typed block", [](fake::Scanner& s) { s.QueueBlock(kCid, 36); },
         [](CUsbIO& io, uint8_t* b) { return io.Read(b, 36, 0x43); },
         Cmd({0xA8, 0x12, 0x34, 0, 0x43, 0, 0, 0, 0, 0, 36, 0}), 36, 0},
        {"read image, 32-bit length", [](fake::Scanner& s) { s.QueueIn(Bytes(0x012345, 7)); s.QueueStatus(kCid, 0); },
         [](CUsbIO& io, uint8_t* b) { return io.Read(b, 0x012345, 0); },
         Cmd({0xA8, 0x12, 0x34, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0}), 0x012345, 0},
        {"send typed block", [](fake::Scanner& s) { s.QueueStatus(kCid, 0); },
         [](CUsbIO& io, uint8_t* b) { return io.Send(b, 20, 0x83); },
         Cmd({0xAA, 0x12, 0x34, 0, 0x83, 0, 0, 0, 0, 0, 20, 0}), 0, 20},
        {"send nvm tag", [](fake::Scanner& s) { s.QueueStatus(kCid, 0); },
         [](CUsbIO& io, uint8_t* b) { return io.Send(b, 300, 0x10B); },
         Cmd({0xAA, 0x12, 0x34, 0x01, 0x0B, 0, 0, 0, 0, 0x01, 0x2C, 0}), 0, 300},
        {"reset", [](fake::Scanner& s) { s.QueueStatus(kCid, 0); },
         [](CUsbIO& io, uint8_t*) { return io.CommandFF(); },
         Cmd({0xFF, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, 0},
    };
    // Large enough for the biggest case, the 0x012345-byte image read, and shared by every case.
    std::vector<uint8_t> buffer(0x20000);
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing per case makes log[0] belong to this command and not to the previous one.
        scanner->ClearLog();
        c.script(*scanner);
        EXPECT_TRUE(c.run(*io, buffer.data()));
        // Every queued reply must have been consumed. A leftover would show a shorter read than
        // scripted.
        EXPECT_EQ(scanner->PendingIn(), 0u);
        std::vector<Op> log = scanner->Log();
        // Time-outs, command, data phase, status: nothing else.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0].kind, Op::Timeouts);
        ASSERT_EQ(log[1].kind, Op::ControlOut);
        EXPECT_EQ(log[1].setup.requestType, 0x40);
        EXPECT_EQ(log[1].setup.request, 4);
        EXPECT_EQ(log[1].setup.value, 0);
        EXPECT_EQ(log[1].setup.index, 0);
        EXPECT_EQ(log[1].bytes, c.command);
        size_t i = 2, readBytes = 0;
        while (i < log.size() && log[i].kind == Op::BulkRead && readBytes < c.readLength) readBytes += log[i++].asked;
        EXPECT_EQ(readBytes, c.readLength);
        if (c.writeLength) {
            ASSERT_LT(i, log.size());
            ASSERT_EQ(log[i].kind, Op::BulkWrite);
            EXPECT_EQ(log[i].bytes.size(), c.writeLength);
            ++i;
        }
        // Exactly one operation may remain after the data phase: the 3-byte status read.
        ASSERT_EQ(i + 1, log.size());
        EXPECT_EQ(log[i].kind, Op::BulkRead);
        EXPECT_EQ(log[i].asked, 3u);
    }
}

TEST_F(CommandBytes, InquiryReadsTheHeadThenTheAnnouncedLength) {
    Open();
    // Bytes 3-4 carry the announced length big-endian, here 0x0109 = 265, and byte 2 the version.
    Bytes head = {0, 0, 2, 0x01, 0x09};   // version 2, 265 bytes
    scanner->QueueIn(head);
    scanner->QueueStatus(kCid, 0);
    Bytes full(265);
    for (size_t i = 0; i < full.size(); ++i) full[i] = uint8_t(i * 7);
    full[2] = 2;
    scanner->QueueIn(full);
    scanner->QueueStatus(kCid, 0);
    uint8_t buf[512] = {0};
    // Two exchanges are expected: the 5-byte head first, then a second command for the full reply.
    ASSERT_TRUE(io->StandardInquiry(buf, sizeof buf));
    auto cmds = scanner->Commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], Cmd({0xE2, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 5, 0}));
    EXPECT_EQ(cmds[1], Cmd({0xE2, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0x09, 0}));
    EXPECT_EQ(0, std::memcmp(buf, full.data(), 265));
    // Nothing past the 265 announced bytes is written into the 512-byte buffer.
    EXPECT_EQ(buf[265], 0);

    // A buffer shorter than announced bounds the second read.
    scanner->ClearLog();
    scanner->QueueIn(head);
    scanner->QueueStatus(kCid, 0);
    scanner->QueueIn(Bytes(100, 1));
    scanner->QueueStatus(kCid, 0);
    uint8_t small[100];
    ASSERT_TRUE(io->Inquiry(small, sizeof small, 0));
    // With 100 bytes of room, byte 10 of the second command asks for 100 instead of the announced
    // 265.
    EXPECT_EQ(scanner->Commands()[1][10], 100);
}

TEST_F(CommandBytes, InquiryRefusesABufferShorterThanTheHead) {
    Open();
    uint8_t buf[4];
    // Four bytes cannot hold the 5-byte head, so the call fails with error -2005 before any
    // transfer. Even the time-out setup is absent from the log.
    EXPECT_FALSE(io->Inquiry(buf, sizeof buf, 0));
    EXPECT_EQ(io->GetLastError(), -2005);
    EXPECT_TRUE(scanner->Log().empty());
}

TEST_F(CommandBytes, SendStampsTheControlIdIntoTypedBlocksOnly) {
    Open();
    uint8_t nvm[16];
    std::memset(nvm, 0xEE, sizeof nvm);
    scanner->QueueStatus(kCid, 0);
    ASSERT_TRUE(io->Send(nvm, sizeof nvm, 0x85));
    // A nonzero type counts as a typed block. Its first two bytes are overwritten in the caller's
    // buffer with the control id, and the rest is left as it was.
    EXPECT_EQ(nvm[0], 0x12);
    EXPECT_EQ(nvm[1], 0x34);
    EXPECT_EQ(nvm[2], 0xEE);

    uint8_t image[16];
    std::memset(image, 0xEE, sizeof image);
    scanner->QueueStatus(kCid, 0);
    // Type 0 sends the buffer untouched.
    ASSERT_TRUE(io->Send(image, sizeof image, 0));
    EXPECT_EQ(image[0], 0xEE);
    EXPECT_EQ(image[1], 0xEE);

    // A one-byte typed block is not written past its end.
    uint8_t one[2] = {0xEE, 0xAB};
    scanner->QueueStatus(kCid, 0);
    // With a length of 1 there is no room for the two id bytes, so no stamp is applied and the
    // neighbouring byte stays 0xAB.
    ASSERT_TRUE(io->Send(one, 1, 0x85));
    EXPECT_EQ(one[0], 0xEE);
    EXPECT_EQ(one[1], 0xAB);

    auto log = scanner->Log();
    std::vector<Bytes> written;
    for (auto& op : log)
        if (op.kind == Op::BulkWrite) written.push_back(op.bytes);
    ASSERT_EQ(written.size(), 3u);
    // The stamp reaches the wire in the written bytes, not only in the caller's buffer.
    EXPECT_EQ(written[0][0], 0x12);
    EXPECT_EQ(written[1][0], 0xEE);
}

TEST_F(CommandBytes, ControlIdIsTakenFromTheConstructor) {
    DeviceRecord* list = nullptr;
    uint32_t count = 0;
    // The list is allocated by GetDeviceList and freed by the caller with delete[].
    CUsbIO::GetDeviceList(&list, &count);
    ASSERT_EQ(count, 1u);
    std::unique_ptr<IoObject> other(CreateUsbIo(list[0], 0x0001));
    delete[] list;
    ASSERT_NE(other, nullptr);
    // The status reply carries the new object's control id 0x0001, not kCid.
    scanner->QueueStatus(0x0001, 0);
    EXPECT_TRUE(other->CommandFF());
    // The constructor's id lands in bytes 1-2 as 0x00, 0x01.
    EXPECT_EQ(scanner->Commands().back(), Cmd({0xFF, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}
}  // namespace
