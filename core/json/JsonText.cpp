/*
 * Writes strings as JSON literals and turns foreign bytes into valid UTF-8 for them.
 * Utf8SequenceLength checks one sequence, IsValidUtf8 walks a text with it, and SanitizeUtf8
 * replaces each byte that starts no valid sequence with U+FFFD. AppendJsonText sanitizes only when
 * the check fails, then escapes through AppendJsonString.
 */
#include "core/json/JsonText.h"

#include <algorithm>
#include <cstdint>

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is malformed
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        return 1;
    }
    size_t length = 0;
    // Bounds of the second byte, narrowed for E0 and F0 to refuse overlong forms, for ED to refuse
    // surrogates and for F4 to refuse code points above U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) {
            low = 0xA0;
        } else if (b0 == 0xED) {
            high = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) {
            low = 0x90;
        } else if (b0 == 0xF4) {
            high = 0x8F;
        }
    } else {
        // Continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF never start a
        // sequence.
        return 0;
    }
    // A sequence cut short by the end of the text is malformed; this check also keeps the reads
    // below inside the text.
    if (i + length > text.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text)
{
    // Most paths and texts need no escaping at all; they are copied in one piece.
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        // DEL is counted here as it is in the loop's default case, so the quick check and the
        // escaping agree.
        return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == 0x7F;
    });
    out += '"';
    if (plain) {
        out += text;
        out += '"';
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            } else {
                // Bytes from 0x80 up are copied unchanged; making them valid UTF-8 is left to
                // AppendJsonText.
                out += c;
            }
        }
    }
    out += '"';
}

std::string JsonString(std::string_view text)
{
    std::string out;
    // Room for the two quotes; escapes may still grow the string.
    out.reserve(text.size() + 2);
    AppendJsonString(out, text);
    return out;
}

void AppendJsonText(std::string& out, std::string_view text)
{
    // Valid text is escaped directly, with no sanitized copy made.
    if (IsValidUtf8(text)) {
        AppendJsonString(out, text);
    } else {
        AppendJsonString(out, SanitizeUtf8(text));
    }
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            // One U+FFFD for each bad byte, and the scan advances by one. Example: E2 82 followed
            // by 'A' gives two replacement characters, then 'A'.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}
