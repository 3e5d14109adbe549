// Heap growth for short-lived runs that build many small blocks.
#include "core/platform/Platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void GrowHeapInLargePages(size_t bytes)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    // Each first touch of a 4 KB page is a fault, and faults are slow where the system is a
    // virtual machine (about 11 us each, measured): a rescan of 10,000 files touches some 2,000
    // pages. Where transparent huge pages are granted on request, one fault maps 2 MB instead.
    // malloc grows the heap with brk; a grown part is a new mapping without the request, so the
    // heap is grown once by bytes here, asked for large pages, and kept at that size.
    constexpr size_t largePage = size_t{2} << 20;
    if (bytes < 2 * largePage || mallopt(M_TOP_PAD, static_cast<int>(bytes)) == 0 ||
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes)) == 0) {
        return;
    }
    // Blocks up to the heap's growth come from the heap, not from mappings of their own (which
    // would fault page by page again). The largest threshold glibc takes is 32 MB.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<size_t>(bytes, size_t{32} << 20)));
    auto* const before = static_cast<char*>(sbrk(0));
    // A block just larger than the free top of the heap makes malloc grow it by the pad now
    // (volatile: the compiler may drop an allocation that is freed unused).
    void* volatile grow = std::malloc(mallinfo2().keepcost + 64);
    std::free(grow);
    auto* const after = static_cast<char*>(sbrk(0));
    const auto first = (reinterpret_cast<uintptr_t>(before) + largePage - 1) & ~(largePage - 1);
    const auto last = reinterpret_cast<uintptr_t>(after) & ~(largePage - 1);
    if (before != reinterpret_cast<char*>(-1) && last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)bytes;
#endif
}

} // namespace platform
