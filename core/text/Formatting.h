// Text forms of sizes and lengths shared by the window, the log and the CLI.
#pragma once

#include <cstdint>
#include <string>

// "%.2f GB" from 2^30 bytes, "%.2f MB" from 2^20, else "%.1f KB" (zero and negatives included),
// with decimalPoint as the decimal separator.
std::string FormatSize(int64_t bytes, char32_t decimalPoint = U'.');
// value with decimals digits after decimalPoint ("%.1f" with the locale's separator).
std::string FormatFixed(double value, int decimals, char32_t decimalPoint = U'.');
// "%d:%.2d" of the seconds rounded half to even; no hour part (3725.4 s gives "62:05").
std::string FormatLength(double seconds);
// text with its control characters written out (a newline as \n, a tab as \t, others as
// \xNN), so that a crafted file name cannot forge a line of the log.
std::string EscapeControlCharacters(const std::string& text);
