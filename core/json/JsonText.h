// A small JSON writer: the two file formats and the CLI's output are laid out by hand, so only
// the escaping of strings needs a shared home.
#pragma once

#include <string>
#include <string_view>

// Appends text as a JSON string literal, quotes included: backslash, quote and control characters
// escaped, bytes >= 0x80 passed through unchanged (the text is UTF-8).
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);
// True when text is well-formed UTF-8 (a JSON string can carry it).
bool IsValidUtf8(std::string_view text);
// text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);
