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
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        }
    }
    return out;
}
