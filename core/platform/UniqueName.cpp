// The names of unique working files, drawn the same way on every system.
#include "core/platform/LayerSupport.h"

namespace platform::layer {

std::string UniqueCandidate(std::string_view folder, std::string_view prefix,
                            const TRandomPart& random, std::string_view suffix)
{
    static constexpr char Letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string path(folder);
    path += prefix;
    for (const unsigned char byte : random) {
        path += Letters[byte % 36];
    }
    path += suffix;
    return path;
}

} // namespace platform::layer
