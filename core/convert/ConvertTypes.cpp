#include "core/convert/ConvertTypes.h"

TConvertOptions DefaultConvertOptions()
{
    // The defaults sit on the record's members.
    return TConvertOptions{};
}
