// A test with one crop slot of its own, on the own codec; every slot is free before and after.
#pragma once
#include <gtest/gtest.h>

#include "imaging/JPGCommon.h"
#include "imaging/JPGJpeg.h"
#include "imaging/JPGQXJpegCrop.h"

struct SlotTest : ::testing::Test {
    uint8_t id = 0;
    int32_t status = 0;
    void SetUp() override {
        jpgSetUseKit(false);
        jpgQXReset(nullptr, 1);
        ASSERT_EQ(jpgQXAssignedImageId(&id, &status), 0);
    }
    void TearDown() override {
        qxSetAllocFailHook(nullptr);
        jpgQXReset(nullptr, 1);
    }
    JPGCropInfo* slot() { return jpgQXSlot(id); }
};
