/*
 * Keeps the information block and a realloc-grown data buffer behind one mutex; each public method
 * holds the lock for its whole body, while FreeLocked expects the caller to hold it already.
 */
#include "device/send_image_hold.h"

#include <cstdlib>
#include <cstring>

#include "core/status.h"

// Zeroing means CopyBlock before any SetBlock yields 36 zero bytes.
SendImageHold::SendImageHold() { std::memset(block_, 0, sizeof block_); }

SendImageHold::~SendImageHold() { std::free(data_); }

void SendImageHold::SetBlock(const uint8_t block[kSendInfoBlockSize]) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(block_, block, kSendInfoBlockSize);
}

void SendImageHold::CopyBlock(uint8_t block[kSendInfoBlockSize]) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(block, block_, kSendInfoBlockSize);
}

void SendImageHold::FreeLocked() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void SendImageHold::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    FreeLocked();
}

int32_t SendImageHold::Append(const uint8_t* data, uint32_t size) {
    // An empty append succeeds even with a null pointer, and returns before locking.
    if (size == 0) return RZ_OK;
    if (!data) return RZ_ERR_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t total = uint64_t(size_) + size;
    // Summing in 64 bits keeps a near-full buffer from wrapping: 0xFFFFFF00 held plus 0x200
    // exceeds kMaxHeld and is refused.
    if (total > kMaxHeld) return RZ_ERR_PARAMETER;
    if (total > capacity_) {
        // Doubling keeps many small chunks linear in the total. A failed realloc leaves
        // the held data as it was; the exact size is tried before giving up.
        uint64_t want = std::min(std::max(total, uint64_t(capacity_) * 2), kMaxHeld);
        void* grown = std::realloc(data_, size_t(want));
        if (!grown && want != total) grown = std::realloc(data_, size_t(want = total));
        if (!grown) return RZ_ERR_NO_MEMORY;
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = size_t(want);
    }
    std::memcpy(data_ + size_, data, size);
    size_ = size_t(total);
    return RZ_OK;
}

uint64_t SendImageHold::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

std::vector<uint8_t> SendImageHold::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<uint8_t>(data_, data_ + size_);
}
