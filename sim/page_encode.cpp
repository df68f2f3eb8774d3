#include "sim/page_encode.h"

#include <algorithm>

namespace sim {
PageEncode::PageEncode(std::unique_ptr<PageImage> image, const ScanWindow& w, const JpegTables& tables,
                       const JpegForm& form)
    : image_(std::move(image)), window_(w), tables_(tables), form_(form) {
    components_ = JpegComponents(w);
    lines_ = PageLines(w, *image_);
    possible_ = JpegEncodable(w.pixelNum, lines_, components_);
    PageFacts& f = result_.facts;
    f.width = w.pixelNum;
    f.height = lines_;
    f.bytesPerLine = w.pixelNum * components_;
    f.scanMode = w.imageType;
}

void PageEncode::Encode() {
    Result& r = result_;
    r.ok = possible_ && EncodeJpegPage(*image_, window_.pixelNum, lines_, components_, window_.subFormat, tables_,
                                       &r.bytes, &abandoned_);
    if (!r.ok) r.bytes.clear();
    if (r.ok && form_.headerless)
        r.bytes.erase(r.bytes.begin(), r.bytes.begin() + EntropyDataOffset(r.bytes.data(), r.bytes.size()));
    if (r.ok && form_.cutPercent)
        r.bytes.resize(r.bytes.size() - r.bytes.size() * std::min(form_.cutPercent, 99u) / 100);
    r.facts.size = uint32_t(r.bytes.size());
    image_.reset();  // the page's caches go with it
}

void PageEncode::RunQueued() {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (state_ != State::Pending || abandoned_.load(std::memory_order_relaxed)) return;
        state_ = State::Running;
    }
    Encode();
    std::lock_guard<std::mutex> g(mu_);
    state_ = State::Done;
    done_.notify_all();
}

const PageEncode::Result& PageEncode::Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    if (state_ == State::Pending) {
        state_ = State::Running;
        lock.unlock();
        Encode();
        lock.lock();
        state_ = State::Done;
        done_.notify_all();
    }
    done_.wait(lock, [this] { return state_ == State::Done; });
    return result_;
}
}  // namespace sim
