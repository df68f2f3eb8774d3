// What the application has handed over for the send-image path: the information block
// and the image data, held until a send/read job sends them. The application's calls and
// the job's set-up may run on different threads, so one mutex guards both.
#pragma once
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "device/send_image_block.h"

class SendImageHold {
public:
    // Largest amount of held data: the length of the one transfer that sends it.
    static constexpr uint64_t kMaxHeld = 0xFFFFFFFFu;

    SendImageHold();
    ~SendImageHold();
    SendImageHold(const SendImageHold&) = delete;
    SendImageHold& operator=(const SendImageHold&) = delete;

    void SetBlock(const uint8_t block[kSendInfoBlockSize]);
    void CopyBlock(uint8_t block[kSendInfoBlockSize]) const;

    // Drops the held data and its memory.
    void Clear();
    // Appends size bytes: 0; RZ_ERR_PARAMETER for a null pointer with bytes or a total beyond kMaxHeld;
    // RZ_ERR_NO_MEMORY when there is no memory. A refusal leaves the held data as it was.
    int32_t Append(const uint8_t* data, uint32_t size);
    uint64_t Size() const;
    std::vector<uint8_t> Snapshot() const;

    // Runs send(block, data, size) on the held data when there is any and drops the data
    // when it returns true. Returns false only when send did; true with nothing held.
    template <class Send>
    bool SendHeld(Send&& send) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (size_ == 0) return true;
        uint8_t block[kSendInfoBlockSize];
        std::copy(block_, block_ + kSendInfoBlockSize, block);
        if (!send(block, data_, uint32_t(size_))) return false;
        FreeLocked();
        return true;
    }

private:
    void FreeLocked();

    mutable std::mutex mutex_;
    uint8_t block_[kSendInfoBlockSize];
    // A realloc'ed buffer: growth by doubling, and large blocks grow without a copy.
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
