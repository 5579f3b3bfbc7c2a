#include "platform/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>

#include "platform/video.h"

namespace platform {

namespace {
constexpr int HUGEPAGE = 14;       // MADV_HUGEPAGE
constexpr int POPULATE_WRITE = 23; // MADV_POPULATE_WRITE, newer than some headers
constexpr uintptr_t PAGE = 4096;
} // namespace

void memory_prefer_huge_pages(void* p, size_t len) {
    const uintptr_t start =
        (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE_SIZE - 1) & ~(uintptr_t{HUGE_PAGE_SIZE} - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + len) & ~(uintptr_t{HUGE_PAGE_SIZE} - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, HUGEPAGE);
}

// Declared with the video backends, whose choice it follows; defined here so that the
// tools that decode pictures without a screen do not take the X libraries with them.
// Without ORVELA_VIDEO the probe's choice decides: an installed frame on a PC or a Pi finds
// its X screen or /dev/fb0 by itself, and took the board's 1 MiB before, which refused its
// phones' pictures and large progressive ones.
namespace {
std::atomic<int> g_probed_board{1};
} // namespace

size_t video_decoder_memory() {
    const char* backend = getenv("ORVELA_VIDEO");
    const bool board =
        !backend || !*backend ? g_probed_board.load() != 0 : !strcmp(backend, "devmem");
    return board ? VIDEO_DECODER_MEMORY_BOARD : VIDEO_DECODER_MEMORY_LARGE;
}

void video_decoder_memory_follow(bool board) {
    g_probed_board = board ? 1 : 0;
}

void* memory_reserve(size_t len) {
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void memory_unreserve(void* p, size_t len) {
    if (p) munmap(p, len);
}

void memory_release(void* p, size_t len) {
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + PAGE - 1) & ~(PAGE - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + len) & ~(PAGE - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void memory_populate(void* p, size_t len) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(PAGE - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + len;
    if (len) madvise(reinterpret_cast<void*>(start), end - start, POPULATE_WRITE);
}

void memory_share_heaps(int arenas) {
    mallopt(M_ARENA_MAX, arenas);
}

} // namespace platform
