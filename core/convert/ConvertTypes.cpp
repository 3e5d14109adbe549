#include "core/convert/ConvertTypes.h"

#include "core/platform/Platform.h"

#include <algorithm>

TConvertOptions DefaultConvertOptions()
{
    // The defaults sit on the record's members.
    return TConvertOptions{};
}

int32_t DefaultJobs()
{
    return std::clamp(platform::OnlineProcessorCount(), MinJobs, MaxJobs);
}
