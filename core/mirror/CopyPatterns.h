// The patterns that pick the files a mirror copies besides the songs: "*.jpg;*.cue", matched
// against the file name alone and without regard to ASCII letter case, since covers come as
// Cover.JPG as often as cover.jpg.
#pragma once

#include "core/convert/ConvertOptions.h"

#include <string>
#include <string_view>
#include <vector>

constexpr std::string_view DefaultCopyPatterns = OptionInfo(opMirrorPatterns).defaultText;

class TCopyPatterns
{
public:
    // Patterns separated by ";" (blanks around each are dropped; empty ones ignored). "*" stands
    // for any run of characters, "?" for one byte.
    explicit TCopyPatterns(std::string_view text);
    bool Matches(std::string_view fileName) const;
    bool Empty() const { return patterns_.empty(); }

private:
    std::vector<std::string> patterns_; // lower case
};
