#include "core/text/Formatting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(Formatting, FormatSize)
{
    constexpr int64_t KB = 1024, MB = KB * KB, GB = MB * KB;
    const std::vector<std::tuple<int64_t, char32_t, std::string>> cases = {
        {0, U'.', "0.0 KB"},
        {-2048, U'.', "-2.0 KB"},
        {1, U'.', "0.0 KB"},
        {1536, U'.', "1.5 KB"},
        {MB - 1, U'.', "1024.0 KB"},
        {MB, U'.', "1.00 MB"},
        {5 * MB + MB / 2, U',', "5,50 MB"},
        {GB - 1, U'.', "1024.00 MB"},
        {GB, U'.', "1.00 GB"},
        {3 * GB + GB / 4, U'\u066B',
         "3\xD9\xAB"
         "25 GB"},
        {std::numeric_limits<int64_t>::max(), U'.', "8589934592.00 GB"},
    };
    for (const auto& [bytes, point, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(FormatSize(bytes, point), text);
    }
}

TEST(Formatting, FormatLength)
{
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00"},
        {59.4, "0:59"},
        {59.5, "1:00"},
        {60.5, "1:00"},
        {61.5, "1:02"},
        {3725.4, "62:05"},
        {-65, "-1:05"},
        {-0.4, "0:00"},
        {std::nan(""), "0:00"},
        {1e300, "35791394:07"},
        {-1e300, "-35791394:08"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(FormatLength(seconds), text);
    }
}

} // namespace
