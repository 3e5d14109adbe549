// Heap growth: nothing to do on Windows, whose heap manager commits in large steps itself.
#include "core/platform/Platform.h"

namespace platform {

void GrowHeapInLargePages(size_t bytes)
{
    (void)bytes;
}

} // namespace platform
