// JSON strings: escaping, and making text from outside UTF-8 so that a JSON reader accepts it.
#pragma once

#include <string>
#include <string_view>

// Appends text as a JSON string literal, quotes included: backslash, quote and control characters
// escaped, bytes >= 0x80 passed through unchanged (the text is UTF-8).
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);
// As AppendJsonString, with every invalid UTF-8 sequence replaced by U+FFFD first: for strings from
// the file system or a file's own bytes, which a JSON reader would otherwise refuse, and with them
// the whole line or file.
void AppendJsonText(std::string& out, std::string_view text);
// True when text is well-formed UTF-8 (a JSON string can carry it).
bool IsValidUtf8(std::string_view text);
// text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);
