#include "core/analysis/TrailingTags.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// APE tag: an optional 32-byte header, the items, a 32-byte footer. Header and footer, numbers
// little-endian:
//   0  "APETAGEX"   8 version (1000 or 2000)   12 size: items + footer   16 item count
//   20 flags: bit 31 the tag has a header, bit 29 this is the header    24 eight zero bytes
// Each item: value size (4), item flags (4), key (printable ASCII, NUL-terminated), value.
constexpr int64_t ApeFrameSize = 32;
constexpr uint32_t ApeHasHeader = 1u << 31;
constexpr uint32_t ApeIsHeader = 1u << 29;
// No real tag comes near this; a claim beyond it is a false footer, not a tag to load.
constexpr uint32_t ApeSizeLimit = 64u << 20;
constexpr std::size_t ApeKeyLimit = 255;

// Lyrics3 v2: "LYRICSBEGIN", fields, then six decimal digits giving the size of everything
// before them, then "LYRICS200".
constexpr int64_t Lyrics3EndSize = 15;
constexpr std::string_view Lyrics3Begin = "LYRICSBEGIN";

constexpr int64_t Id3v1Size = 128;

// Items that describe changes made to the old frames' gain, wrong for new frames.
constexpr std::array<std::string_view, 2> Mp3GainItemKeys = {"MP3GAIN_UNDO", "MP3GAIN_MINMAX"};

uint32_t ReadLE32(std::string_view bytes, std::size_t pos)
{
    const auto b = [&](std::size_t i) { return uint32_t{static_cast<uint8_t>(bytes[pos + i])}; };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

void WriteLE32(std::string& bytes, std::size_t pos, uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

struct TApeFrame
{
    uint32_t version = 0;
    uint32_t size = 0;
    uint32_t count = 0;
    uint32_t flags = 0;
};

bool ParseApeFrame(std::string_view bytes, TApeFrame& frame)
{
    if (bytes.size() < ApeFrameSize || bytes.substr(0, 8) != "APETAGEX") {
        return false;
    }
    frame.version = ReadLE32(bytes, 8);
    frame.size = ReadLE32(bytes, 12);
    frame.count = ReadLE32(bytes, 16);
    frame.flags = ReadLE32(bytes, 20);
    return frame.version == 1000 || frame.version == 2000;
}

struct TApeItem
{
    std::size_t offset = 0;
    std::size_t size = 0;
    std::string_view key;
};

// The item at pos of the item area; false when it does not fit there.
bool ParseApeItem(std::string_view area, std::size_t pos, TApeItem& item)
{
    if (pos > area.size() || area.size() - pos < 9) {
        return false;
    }
    const uint32_t valueSize = ReadLE32(area, pos);
    const std::size_t keyStart = pos + 8;
    const std::size_t keyEnd = area.find('\0', keyStart);
    if (keyEnd == std::string_view::npos || keyEnd == keyStart || keyEnd - keyStart > ApeKeyLimit) {
        return false;
    }
    const std::string_view key = area.substr(keyStart, keyEnd - keyStart);
    if (std::any_of(key.begin(), key.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
        return false;
    }
    if (valueSize > area.size() - keyEnd - 1) {
        return false;
    }
    item.offset = pos;
    item.size = keyEnd + 1 + valueSize - pos;
    item.key = key;
    return true;
}

// The whole tag's layout: where its items lie within it, and the items themselves.
struct TApeLayout
{
    bool hasHeader = false;
    std::size_t itemsBegin = 0;
    std::size_t itemsEnd = 0;
    std::vector<TApeItem> items;
};

// tag holds header (when present), items and footer. False unless the footer's count of items
// parses within the item area.
bool ParseApeTag(std::string_view tag, TApeLayout& layout)
{
    TApeFrame footer;
    if (tag.size() < ApeFrameSize ||
        !ParseApeFrame(tag.substr(tag.size() - ApeFrameSize), footer)) {
        return false;
    }
    layout.itemsEnd = tag.size() - ApeFrameSize;
    if (footer.size < ApeFrameSize || footer.size > tag.size()) {
        return false;
    }
    layout.itemsBegin = tag.size() - footer.size;
    layout.hasHeader = layout.itemsBegin == ApeFrameSize;
    if (layout.itemsBegin != 0 && !layout.hasHeader) {
        return false;
    }
    const std::string_view area = tag.substr(0, layout.itemsEnd);
    std::size_t pos = layout.itemsBegin;
    for (uint32_t k = 0; k < footer.count; ++k) {
        TApeItem item;
        if (!ParseApeItem(area, pos, item)) {
            return false;
        }
        layout.items.push_back(item);
        pos += item.size;
    }
    return true;
}

bool IsMp3GainItem(std::string_view key)
{
    // APE keys compare without regard to ASCII case.
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
                   return up(x) == up(y);
               });
    };
    return std::any_of(Mp3GainItemKeys.begin(), Mp3GainItemKeys.end(),
                       [&](std::string_view name) { return same(key, name); });
}

// Reads exactly count bytes at offset; false on a failed or short read.
bool ReadExact(platform::TFile& file, int64_t offset, int64_t count, std::string& bytes)
{
    bytes.resize(static_cast<std::size_t>(count));
    return file.ReadAt(bytes.data(), bytes.size(), offset) == count;
}

// Each probe looks for one kind of tag ending at end and starting no lower than floor: 1 found
// (tag filled in), 0 none, -1 a read failed.
int ProbeApe(platform::TFile& file, int64_t end, int64_t floor, TTrailingTag& tag)
{
    std::string footerBytes;
    if (end - ApeFrameSize < floor) {
        return 0;
    }
    if (!ReadExact(file, end - ApeFrameSize, ApeFrameSize, footerBytes)) {
        return -1;
    }
    TApeFrame footer;
    if (!ParseApeFrame(footerBytes, footer) || (footer.flags & ApeIsHeader) != 0 ||
        footer.size < ApeFrameSize || footer.size > ApeSizeLimit || end - footer.size < floor) {
        return 0;
    }
    int64_t start = end - footer.size;
    std::string headerBytes;
    TApeFrame header;
    if ((footer.flags & ApeHasHeader) != 0 && start - ApeFrameSize >= floor) {
        if (!ReadExact(file, start - ApeFrameSize, ApeFrameSize, headerBytes)) {
            return -1;
        }
        if (ParseApeFrame(headerBytes, header) && (header.flags & ApeIsHeader) != 0) {
            start -= ApeFrameSize;
        }
    }
    if (!ReadExact(file, start, end - start, tag.bytes)) {
        return -1;
    }
    TApeLayout layout;
    if (!ParseApeTag(tag.bytes, layout)) {
        return 0;
    }
    tag.kind = ttApe;
    tag.offset = start;
    return 1;
}

int ProbeLyrics3(platform::TFile& file, int64_t end, int64_t floor, TTrailingTag& tag)
{
    std::string tail;
    if (end - Lyrics3EndSize - static_cast<int64_t>(Lyrics3Begin.size()) < floor) {
        return 0;
    }
    if (!ReadExact(file, end - Lyrics3EndSize, Lyrics3EndSize, tail)) {
        return -1;
    }
    if (tail.substr(6) != "LYRICS200" ||
        !std::all_of(tail.begin(), tail.begin() + 6, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    const int64_t size = std::stoll(tail.substr(0, 6));
    const int64_t start = end - Lyrics3EndSize - size;
    if (size < static_cast<int64_t>(Lyrics3Begin.size()) || start < floor) {
        return 0;
    }
    if (!ReadExact(file, start, end - start, tag.bytes)) {
        return -1;
    }
    if (std::string_view(tag.bytes).substr(0, Lyrics3Begin.size()) != Lyrics3Begin) {
        return 0;
    }
    tag.kind = ttLyrics3;
    tag.offset = start;
    return 1;
}

int ProbeId3v1(platform::TFile& file, int64_t end, int64_t floor, TTrailingTag& tag)
{
    if (end - Id3v1Size < floor) {
        return 0;
    }
    if (!ReadExact(file, end - Id3v1Size, Id3v1Size, tag.bytes)) {
        return -1;
    }
    if (tag.bytes.compare(0, 3, "TAG") != 0) {
        return 0;
    }
    tag.kind = ttId3v1;
    tag.offset = end - Id3v1Size;
    return 1;
}

} // namespace

bool FindTrailingTags(platform::TFile& file, int64_t fileSize, int64_t audioStart,
                      TTrailingTags& found)
{
    using TProbe = int (*)(platform::TFile&, int64_t, int64_t, TTrailingTag&);
    // APE first: its items are checked in full, so a footer by chance is not taken for one.
    constexpr std::array<TProbe, 3> Probes = {ProbeApe, ProbeLyrics3, ProbeId3v1};
    found = TTrailingTags();
    found.start = fileSize;
    for (;;) {
        int result = 0;
        TTrailingTag tag;
        for (const TProbe probe : Probes) {
            result = probe(file, found.start, audioStart, tag);
            if (result != 0) {
                break;
            }
        }
        if (result < 0) {
            return false;
        }
        if (result == 0) {
            break;
        }
        found.start = tag.offset;
        found.tags.insert(found.tags.begin(), std::move(tag));
    }
    return true;
}

std::string WithoutMp3GainItems(std::string_view apeTag)
{
    TApeLayout layout;
    if (!ParseApeTag(apeTag, layout)) {
        return std::string(apeTag);
    }
    std::string kept;
    uint32_t keptCount = 0;
    for (const TApeItem& item : layout.items) {
        if (!IsMp3GainItem(item.key)) {
            kept += apeTag.substr(item.offset, item.size);
            ++keptCount;
        }
    }
    if (keptCount == layout.items.size()) {
        return std::string(apeTag);
    }
    if (keptCount == 0) {
        return std::string();
    }
    // Anything after the counted items (rare padding) stays, as do header and footer, with the
    // size and count fields set to the new ones.
    const std::size_t itemsEnd = layout.items.back().offset + layout.items.back().size;
    kept += apeTag.substr(itemsEnd, layout.itemsEnd - itemsEnd);
    std::string footer(apeTag.substr(layout.itemsEnd));
    const auto size = static_cast<uint32_t>(kept.size() + ApeFrameSize);
    std::string tag;
    if (layout.hasHeader) {
        std::string header(apeTag.substr(0, ApeFrameSize));
        WriteLE32(header, 12, size);
        WriteLE32(header, 16, keptCount);
        tag += header;
    }
    WriteLE32(footer, 12, size);
    WriteLE32(footer, 16, keptCount);
    return tag + kept + footer;
}
