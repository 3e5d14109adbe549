/*
 * Fills a four-part version either from the platform's record for the program file or, when that
 * is unavailable, from dotted text. Text parsing splits at each dot and converts every part with
 * ParsePart. Missing trailing parts stay at zero, and any bad input throws std::invalid_argument
 * quoting the whole text.
 */
#include "ui/dialogs/VersionInfo.h"

#include "core/platform/Platform.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace {

uint16_t ParsePart(std::string_view part, const std::string& whole)
{
    unsigned value = 0;
    const char* end = part.data() + part.size();
    const auto [stop, error] = std::from_chars(part.data(), end, value, 10);
    // Rejects an empty part ("1..2"), a part with a sign or trailing characters ("2a" stops early)
    // and any value above 65535.
    if (part.empty() || error != std::errc() || stop != end || value > 0xFFFF) {
        throw std::invalid_argument("not a version number: \"" + whole + "\"");
    }
    return static_cast<uint16_t>(value);
}

} // namespace

TVersionInfo::TVersionInfo()
{
    std::array<uint16_t, 4> numbers{};
    if (platform::ProgramFileVersion(numbers)) {
        info_ = {numbers[0], numbers[1], numbers[2], numbers[3]};
    } else {
        LoadFromText(VT_VERSION);
    }
}

TVersionInfo::TVersionInfo(const std::string& versionText)
{
    LoadFromText(versionText);
}

void TVersionInfo::LoadFromText(const std::string& versionText)
{
    // Rows: the four numbers in the order they are written.
    std::array<uint16_t, 4> numbers{};
    std::string_view rest = versionText;
    size_t count = 0;
    while (true) {
        // This is checked before each part, so a fifth part, as in "1.2.3.4.5", throws; a single
        // part such as "7" fails the count check below.
        if (count == numbers.size()) {
            throw std::invalid_argument("not a version number: \"" + versionText + "\"");
        }
        const size_t dot = rest.find('.');
        numbers[count++] = ParsePart(rest.substr(0, dot), versionText);
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    if (count < 2) {
        throw std::invalid_argument("not a version number: \"" + versionText + "\"");
    }
    info_ = {numbers[0], numbers[1], numbers[2], numbers[3]};
}
