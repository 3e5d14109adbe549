/*
 * Checks the text helpers behind sizes, song lengths, escaped file names and the too-small-saving
 * message, each against a table of inputs and the exact text expected. Every test loops over its
 * rows under SCOPED_TRACE, so a failure names the row that broke. The tables fix rounding, sign,
 * limits and odd input, not just ordinary values.
 */
#include "core/text/Formatting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(Formatting, FormatSize)
{
    // Below one MB a size stays in KB with one decimal, even where it rounds to 1024.0; from one
    // MB up it has two decimals. 1536 bytes is 1536 / 1024 = 1.5 KB.
    constexpr int64_t KB = 1024, MB = KB * KB, GB = MB * KB;
    // The point is given as a code point and written out as UTF-8, so U+066B takes two bytes in
    // the expected text. The int64 maximum over 2^30 is about 2^33 = 8589934592 GB.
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
    // Halves round to the even second: 59.5 and 60.5 both give 1:00, while 61.5 gives 1:02. A
    // small negative such as -0.4 rounds to zero and shows no sign. NaN also shows as zero.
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

// What could start a line or change how the rest of it shows is written out; everything else,
// other languages and invalid UTF-8 included, stays as it is.
TEST(Formatting, EscapeControlCharacters)
{
    struct TCase
    {
        const char* name;
        std::string text;
        std::string shown;
    };
    const TCase cases[] = {
        {"plain", "Song - Title.mp3", "Song - Title.mp3"},
        {"newline, return, tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"escape and DEL", "\x1b[2Jx\x7f", "\\x1b[2Jx\\x7f"},
        {"C1 CSI (U+009B)",
         "a\xc2\x9b"
         "31mred",
         "a\\u{9b}31mred"},
        {"C1 next line (U+0085)",
         "a\xc2\x85"
         "b",
         "a\\u{85}b"},
        {"right-to-left override (U+202E)",
         "evil\xe2\x80\xae"
         "3pm.exe",
         "evil\\u{202e}3pm.exe"},
        {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u{200e}\\u{200f}\\u{61c}"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u{2028}b\\u{2029}"},
        {"neighbours stay", "\xc2\xa0\xe2\x80\x9b\xe2\x80\xa7\xe2\x81\xa5\xe2\x81\xaa",
         "\xc2\xa0\xe2\x80\x9b\xe2\x80\xa7\xe2\x81\xa5\xe2\x81\xaa"},
        {"other scripts", "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f \xe6\xad\x8c \xf0\x9f\x8e\xb5",
         "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f \xe6\xad\x8c \xf0\x9f\x8e\xb5"},
        {"Latin-1 letters stay", "caf\xe9.mp3", "caf\xe9.mp3"},
        {"a lone C1 byte",
         "a\x9b"
         "31m",
         "a\\x9b31m"},
        {"a cut sequence before a C1 byte",
         "\xe2\x9b"
         "x",
         "\xe2\\x9bx"},
        {"overlong form of CSI", "\xc0\x9b", "\xc0\\x9b"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EscapeControlCharacters(row.text), row.shown);
    }
}

TEST(Formatting, SavingTooSmallText)
{
    struct TCase
    {
        int64_t newSize;
        int64_t sourceSize;
        int32_t minimum;
        const char* text;
    };
    // A saving of 3561583 against 3745706 is 1 - 0.95084, or about 4.92 %, shown as 4.9. Sizes are
    // int64, so 6000000000 bytes, past the int32 range, still gives 20.0 %.
    const TCase cases[] = {
        {3561583, 3745706, 5, "would save only 4.9 % (minimum 5 %): original kept"},
        // Truncated, so that it never reads as the minimum it falls short of.
        {950001, 1000000, 5, "would save only 4.9 % (minimum 5 %): original kept"},
        {900001, 1000000, 10, "would save only 9.9 % (minimum 10 %): original kept"},
        {999999, 1000000, 5, "would save less than 0.1 % (minimum 5 %): original kept"},
        {1000000, 1000000, 5, "would save nothing (minimum 5 %): original kept"},
        {1000001, 1000000, 0, "would be 0.1 % larger (minimum saving 0 %): original kept"},
        {1250000, 1000000, 5, "would be 25.0 % larger (minimum saving 5 %): original kept"},
        {6000000000, 5000000000, 5, "would be 20.0 % larger (minimum saving 5 %): original kept"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(std::to_string(row.newSize) + " of " + std::to_string(row.sourceSize));
        EXPECT_EQ(SavingTooSmallText(row.newSize, row.sourceSize, row.minimum), row.text);
    }
}

} // namespace
