// Whole-file reads through TFile: the same on every system.
#include "core/platform/Platform.h"

#include <utility>

namespace platform {

bool ReadWholeFile(const std::string& path, std::string& content, std::string* errorText)
{
    TFile file;
    const auto fail = [&] {
        if (errorText != nullptr) {
            *errorText = file.LastError();
        }
        return false;
    };
    if (!file.OpenRead(path)) {
        return fail();
    }
    std::string result;
    char buffer[65536];
    for (;;) {
        const int64_t n = file.Read(buffer, sizeof buffer);
        if (n < 0) {
            return fail();
        }
        if (n == 0) {
            break;
        }
        result.append(buffer, static_cast<size_t>(n));
    }
    content = std::move(result);
    return true;
}

} // namespace platform
