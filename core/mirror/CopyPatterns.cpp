/*
 * Splits a ";"-separated list into trimmed, lower-cased globs and tests a file name against each
 * glob in turn. The name's ASCII letters are lowered during the comparison, so letter case never
 * decides a match.
 */
#include "core/mirror/CopyPatterns.h"

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Glob matching with one backtracking point: the last "*" seen absorbs one more character each
// time the rest fails, which is linear enough for file names.
bool GlobMatches(std::string_view pattern, std::string_view name)
{
    size_t p = 0, n = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        // The pattern is lower case already, so only the name's character is lowered; "?" takes
        // any one byte, including a multi-byte character's single byte.
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // Backtracking example, "*.jpg" against "a.b.jpg": the star first takes nothing and
            // "." fails at "a". Resume then moves one byte at a time; the first "." fails on "b",
            // and the match finally goes through from the second ".".
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "cover*" matches "cover".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace

TCopyPatterns::TCopyPatterns(std::string_view text)
{
    while (!text.empty()) {
        // For the last piece find gives npos and substr takes the rest; a trailing ";" leaves an
        // empty text, which ends the loop.
        const size_t end = text.find(';');
        std::string_view piece = text.substr(0, end);
        while (!piece.empty() && IsBlank(piece.front())) {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && IsBlank(piece.back())) {
            piece.remove_suffix(1);
        }
        if (!piece.empty()) {
            std::string lower;
            for (const char c : piece) {
                lower += Lower(c);
            }
            patterns_.push_back(std::move(lower));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

bool TCopyPatterns::Matches(std::string_view fileName) const
{
    for (const std::string& pattern : patterns_) {
        if (GlobMatches(pattern, fileName)) {
            return true;
        }
    }
    return false;
}
