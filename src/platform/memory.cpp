#include "platform/memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace platform {

void memory_prefer_huge_pages(void* p, size_t len) {
    constexpr uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + len) & ~(HUGE_PAGE - 1);
#ifdef MADV_HUGEPAGE
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

} // namespace platform
