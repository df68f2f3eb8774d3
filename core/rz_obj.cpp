#include "core/rz_obj.h"

namespace {
// The calling thread's latest last error and the object it was set on.
struct ThreadLastError {
    uint64_t object = 0;
    int32_t code = 0;
};
thread_local ThreadLastError t_last;
}  // namespace

uint64_t RZObj::NextId() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

int32_t RZObj::GetLastError() const {
    if (t_last.object == m_id) return t_last.code;
    return m_lLastError.load();
}

void RZObj::SetLastError(int32_t code) {
    t_last.object = m_id;
    t_last.code = code;
    m_lLastError.store(code);
}
