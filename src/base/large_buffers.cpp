#include "base/large_buffers.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace torvane {

void AdviseHugePages(const void* p, std::size_t bytes, bool populate)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (p == nullptr || bytes < (populate ? kPopulateBufferBytes : kLargeBufferBytes))
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHuge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);   // advice only: failure is harmless
#if defined(MADV_POPULATE_WRITE)
    if (!populate)
        return;
    // The table is about to be filled front to back: its pages are mapped
    // rather than faulted in one at a time (a fault costs microseconds on a
    // virtual machine). Older kernels refuse the advice; the faults then
    // come as before. A call holds the process's memory-map lock while the
    // kernel clears the pages it maps, and every other thread's mmap or
    // munmap (the GUI thread's malloc of a large block) waits for it: the
    // range is mapped 2 MiB per call, so none waits for more than the
    // clearing of one huge page.
    const std::uintptr_t pfirst = (start + 4095) & ~std::uintptr_t{4095};
    const std::uintptr_t plast = (start + bytes) & ~std::uintptr_t{4095};
    for (std::uintptr_t at = pfirst; at < plast;) {
        const std::uintptr_t end = std::min(plast, (at + kHuge) & ~(kHuge - 1));
        if (::madvise(reinterpret_cast<void*>(at), end - at, MADV_POPULATE_WRITE) != 0)
            break;  // refused (an older kernel) or short of memory: the pages come by faults
        at = end;
    }
#endif
#else
    (void)p;
    (void)bytes;
    (void)populate;
#endif
}

}  // namespace torvane
