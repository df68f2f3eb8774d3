#include "job/sheet_ledger.h"

void SheetLedger::Fed(uint32_t pages) {
    std::lock_guard<std::mutex> g(m_);
    ++fed_;
    if (pages != 0) owed_.push_back(pages);
}

void SheetLedger::Taken(bool failed) {
    std::lock_guard<std::mutex> g(m_);
    // A page with no sheet owing one (an end written where nothing was fed) answers nothing.
    if (owed_.empty()) return;
    if (failed || --owed_.front() == 0) owed_.pop_front();
}

uint32_t SheetLedger::Owed() const {
    std::lock_guard<std::mutex> g(m_);
    uint32_t n = 0;
    for (uint32_t pages : owed_) n += pages;
    return n;
}

uint32_t SheetLedger::SheetsFed() const {
    std::lock_guard<std::mutex> g(m_);
    return fed_;
}
