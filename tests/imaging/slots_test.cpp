// Slot and image-id bookkeeping: exhaustion, release, the life-cycle count, and two threads
// taking and releasing at once (run under TSan as well).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "imaging/Interface.h"
#include "imaging/JPGCommon.h"
#include "imaging/JPGJpeg.h"
#include "imaging/JPGJpegLib.h"
#include "imaging/JPGQXJpegCrop.h"
#include "jpeg_helpers.h"
#include "quorvix.h"

namespace {

TEST(ImageIds, ExhaustionAndReuse) {
    int32_t all = -1;
    QXJPGResetJpeg(&all);
    std::vector<int32_t> ids(64, 0);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(jpgAssignImageId(&ids[i]), 1);
        EXPECT_EQ(ids[i], i + 1);
    }
    int32_t none = 0;
    EXPECT_EQ(jpgAssignImageId(&none), -8);
    EXPECT_EQ(none, 0);
    // A pointer that holds a taken id gives it back and takes it again.
    int32_t held = ids[10];
    EXPECT_EQ(jpgAssignImageId(&held), 1);
    EXPECT_EQ(held, 11);
    EXPECT_EQ(QXJPGResetJpeg(nullptr), 1);
    all = -1;
    QXJPGResetJpeg(&all);
    EXPECT_EQ(all, 0);
    ASSERT_EQ(jpgAssignImageId(&none), 1);
    EXPECT_EQ(none, 1);
    QXJPGResetJpeg(&none);
    int32_t big = 65;
    EXPECT_EQ(QXJPGResetJpeg(&big), 1);
    EXPECT_EQ(big, 0);
}

TEST(CropSlots, ExhaustionAndRelease) {
    jpgQXReset(nullptr, 1);
    uint8_t ids[8] = {};
    int32_t status = 1;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(jpgQXAssignedImageId(&ids[i], &status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ids[i], i + 1);
    }
    uint8_t none = 0;
    EXPECT_EQ(jpgQXAssignedImageId(&none, &status), QX_MSG_ILLEGAL_ID);
    EXPECT_EQ(status, QX_STATUS_ILLEGAL_ID);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(jpgQXAssignedImageId(nullptr, &status), QX_MSG_BUFFERS);
    EXPECT_EQ(status, QX_STATUS_NULL_POINTER);
    // A stored node and line buffer are freed with the slot (ASan checks the leak).
    JPGCropInfo* slot = jpgQXSlot(ids[3]);
    ASSERT_NE(slot, nullptr);
    slot->pFirst = static_cast<JpgImage*>(GlobalAllocateMemory(sizeof(JpgImage)));
    memset(slot->pFirst, 0, sizeof(JpgImage));
    slot->pFirst->pMemory = static_cast<uint8_t*>(GlobalAllocateMemory(1024));
    slot->pLineBuffer = static_cast<uint8_t*>(GlobalAllocateMemory(64));
    jpgQXReset(&ids[3], 0);
    EXPECT_EQ(ids[3], 0);
    EXPECT_EQ(jpgQXSlot(4), nullptr);
    ASSERT_EQ(jpgQXAssignedImageId(&none, &status), 0);
    EXPECT_EQ(none, 4);
    // An id above 8 is left alone, and counted nowhere.
    uint8_t stray = 200;
    jpgQXReset(&stray, 0);
    EXPECT_EQ(stray, 200);
    EXPECT_EQ(qxInputCallAdd(200), 0);
    qxInputCallReset(200);
    jpgQXReset(nullptr, 1);
    EXPECT_EQ(jpgQXSlot(1), nullptr);
}

TEST(Lifecycle, CountAndFullReset) {
    while (qxInitializeCount() > 0) TerminateLib();
    uint8_t slot = 0;
    int32_t status = 0;
    EXPECT_EQ(InitializeLib(), 0);
    EXPECT_EQ(InitializeLib(), 0);
    ASSERT_EQ(jpgQXAssignedImageId(&slot, &status), 0);
    EXPECT_EQ(qxInputCallAdd(slot), 1);
    EXPECT_EQ(TerminateLib(), 0);
    EXPECT_EQ(qxInitializeCount(), 1);
    EXPECT_NE(jpgQXSlot(slot), nullptr);  // nothing reset
    EXPECT_EQ(qxInputCallCount(slot), 1);
    EXPECT_EQ(TerminateLib(), 0);
    EXPECT_EQ(qxInitializeCount(), 0);
    EXPECT_EQ(jpgQXSlot(slot), nullptr);  // everything reset
    EXPECT_EQ(qxInputCallCount(slot), 0);
    // A TerminateLib without InitializeLib also resets, and the count stays at 0.
    ASSERT_EQ(jpgQXAssignedImageId(&slot, &status), 0);
    TerminateLib();
    EXPECT_EQ(qxInitializeCount(), 0);
    EXPECT_EQ(jpgQXSlot(slot), nullptr);
}

TEST(CodecFront, ResultConversion) {
    struct Row {
        int32_t code, msg, status;
    } rows[] = {{1, 0, 0},          {7, 0, 0},          {-2, -4003, -1007}, {-3, -4001, -1012},
                {-4, -4002, -1007}, {-6, -4005, -1015}, {-301, 0, -1007},   {-302, -4005, -1007},
                {-8, -4000, -1007}};
    for (const Row& r : rows) {
        int32_t status = 99;
        EXPECT_EQ(jpgConvertResult(r.code, &status), r.msg) << r.code;
        EXPECT_EQ(status, r.status) << r.code;
    }
    uint8_t id = 5;
    int32_t taken = 0;
    jpgAssignImageId(&taken);
    id = static_cast<uint8_t>(taken);
    jpgReset(&id, 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(jpgImageIdContext(taken), nullptr);
}

// Two threads, as the driver's JPEG encode and decode threads: each id is handed out once at a
// time, and a thread's own coding runs while the other takes and releases.
TEST(Concurrency, TwoThreadsTakeAndReleaseIdsAndSlots) {
    std::atomic<int> owners[kJpgMaxImageId + 1];
    std::atomic<int> slotOwners[kQxMaxCropSlot + 1];
    for (auto& o : owners) o = 0;
    for (auto& o : slotOwners) o = 0;
    std::atomic<int> doubles{0};
    const qxtest::Image img = qxtest::makeImage(32, 16, 3);
    auto work = [&](int who) {
        for (int i = 0; i < 300; ++i) {
            int32_t id = 0;
            if (jpgAssignImageId(&id) == 1) {
                if (owners[id].exchange(who) != 0) ++doubles;
                owners[id] = 0;
                QXJPGResetJpeg(&id);
            }
            uint8_t slot = 0;
            int32_t status = 0;
            if (jpgQXAssignedImageId(&slot, &status) == 0) {
                if (slotOwners[slot].exchange(who) != 0) ++doubles;
                qxInputCallAdd(slot);
                slotOwners[slot] = 0;
                jpgQXReset(&slot, 0);
            }
            if (i % 20 == 0) {
                // A whole encode and decode over ids of this thread's own.
                const auto file = qxtest::ownEncode(img, 48, 72);
                EXPECT_FALSE(file.empty());
                EXPECT_EQ(qxtest::ownDecode(file, 3, 1, 16).result, 1);
            }
        }
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    EXPECT_EQ(doubles.load(), 0);
}

}  // namespace

namespace {
TEST(Buffers, GrowBuffer) {
    int32_t capacity = 0;
    uint8_t* p = jpgGrowBuffer(nullptr, 0, &capacity, 100, 50);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(capacity, 100);
    // More than `step` free: unchanged.
    EXPECT_EQ(jpgGrowBuffer(p, 49, &capacity, 100, 50), p);
    EXPECT_EQ(capacity, 100);
    // Not more than `step` free: grown by `step`, used + 1 bytes kept, the rest zero.
    for (int i = 0; i < 51; ++i) p[i] = static_cast<uint8_t>(i + 1);
    uint8_t* q = jpgGrowBuffer(p, 50, &capacity, 100, 50);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(capacity, 150);
    for (int i = 0; i < 51; ++i) EXPECT_EQ(q[i], i + 1);
    for (int i = 51; i < 154; ++i) EXPECT_EQ(q[i], 0);
    qxFree(q);
}
}  // namespace
