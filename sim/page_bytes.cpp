#include "sim/page_bytes.h"

#include <sys/mman.h>

namespace sim {
void* MapPageBytes(size_t n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void UnmapPageBytes(void* p, size_t n) {
    if (p) munmap(p, n);
}
}  // namespace sim
