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
// text with the characters that could forge or disguise a line written out: the C0 controls and
// DEL (a newline as \n, a tab as \t, others as \xNN), the C1 controls, the line and paragraph
// separators and the bidirectional controls as \u{NNNN} (U+009B as \u{9b}), and a lone byte
// 0x80..0x9F outside UTF-8 as \xNN, so that a crafted file name can neither start a new line nor
// reorder or hide what follows it. Other text, invalid UTF-8 included, stays as it is.
std::string EscapeControlCharacters(const std::string& text);

// Why a result that saves less than minSavingPercent of the source is thrown away: "would save
// only 4.9 % (minimum 5 %): original kept". The saving is truncated to tenths, so that it never
// reads as the minimum itself.
std::string SavingTooSmallText(int64_t newSize, int64_t sourceSize, int32_t minSavingPercent);
