#include "core/text/Formatting.h"

#include "core/util/Numbers.h"

#include <charconv>

namespace {

// The UTF-8 bytes of one code point (an invalid one becomes U+FFFD).
std::string Utf8Of(char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Lower-case hexadecimal digits of value, at least width of them.
std::string Hex(uint32_t value, size_t width)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), Digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    if (out.size() < width) {
        out.insert(0, width - out.size(), '0');
    }
    return out;
}

// The length of the well-formed UTF-8 sequence at text[at] and its code point in c; 0 when the
// bytes there are not one (a stray continuation byte, a cut sequence, an overlong form, a
// surrogate, beyond U+10FFFF).
size_t DecodeUtf8(const std::string& text, size_t at, char32_t& c)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    char32_t min = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        c = lead & 0x1f;
        min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        c = lead & 0x0f;
        min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        c = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xc0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (next & 0x3f);
    }
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
        return 0;
    }
    return length;
}

// Characters that act on how the rest of a line is shown rather than being shown: the C1
// controls (U+009B starts a terminal command like ESC [), the line and paragraph separators,
// and the marks, embeddings, overrides and isolates of bidirectional text.
bool Disguising(char32_t c)
{
    return (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string FormatFixed(double value, int decimals, char32_t decimalPoint)
{
    // to_chars ignores the C locale, so the separator is ours to choose.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string number(buffer, result.ptr);
    const auto dot = number.find('.');
    if (dot != std::string::npos && decimalPoint != U'.') {
        number.replace(dot, 1, Utf8Of(decimalPoint));
    }
    return number;
}

std::string FormatSize(int64_t bytes, char32_t decimalPoint)
{
    constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    const auto value = static_cast<double>(bytes);
    std::string number, unit;
    if (bytes >= GB) {
        number = FormatFixed(value / static_cast<double>(GB), 2, decimalPoint);
        unit = " GB";
    } else if (bytes >= MB) {
        number = FormatFixed(value / static_cast<double>(MB), 2, decimalPoint);
        unit = " MB";
    } else {
        number = FormatFixed(value / static_cast<double>(KB), 1, decimalPoint);
        unit = " KB";
    }
    return number + unit;
}

std::string FormatLength(double seconds)
{
    // Rounded half to even and saturated, so a damaged length never overflows the conversion.
    const int64_t total = RoundToInt32(seconds);
    const bool negative = total < 0;
    const int64_t magnitude = negative ? -total : total;
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / 60);
    out += ':';
    const int64_t rest = magnitude % 60;
    if (rest < 10) {
        out += '0';
    }
    out += std::to_string(rest);
    return out;
}

std::string EscapeControlCharacters(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte >= 0x20 && byte != 0x7f) {
                out += text[i];
            } else if (byte == '\n') {
                out += "\\n";
            } else if (byte == '\r') {
                out += "\\r";
            } else if (byte == '\t') {
                out += "\\t";
            } else {
                out += "\\x" + Hex(byte, 2);
            }
            ++i;
            continue;
        }
        char32_t c = 0;
        const size_t length = DecodeUtf8(text, i, c);
        if (length == 0) {
            // A terminal that reads bytes as Latin-1 takes 0x80..0x9F for C1 controls.
            out += byte <= 0x9f ? "\\x" + Hex(byte, 2) : std::string(1, text[i]);
            ++i;
        } else {
            out += Disguising(c) ? "\\u{" + Hex(c, 0) + "}" : text.substr(i, length);
            i += length;
        }
    }
    return out;
}

std::string SavingTooSmallText(int64_t newSize, int64_t sourceSize, int32_t minSavingPercent)
{
    const std::string minimum = std::to_string(minSavingPercent) + " %";
    const auto tenths = [](int64_t value) {
        return std::to_string(value / 10) + "." + std::to_string(value % 10) + " %";
    };
    std::string saving;
    if (sourceSize <= 0 || newSize == sourceSize) {
        saving = "would save nothing (minimum " + minimum + ")";
    } else if (newSize < sourceSize) {
        // Truncated: 4.96 % must not read as 5.0 % beside a minimum of 5 %.
        const int64_t saved = (sourceSize - newSize) * 1000 / sourceSize;
        saving = (saved == 0 ? std::string("would save less than 0.1 %")
                             : "would save only " + tenths(saved)) +
                 " (minimum " + minimum + ")";
    } else {
        // Rounded up: any growth reads as at least 0.1 %.
        const int64_t grown = ((newSize - sourceSize) * 1000 + sourceSize - 1) / sourceSize;
        saving = "would be " + tenths(grown) + " larger (minimum saving " + minimum + ")";
    }
    return saving + ": original kept";
}
