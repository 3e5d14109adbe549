#include "core/analysis/TrailingTags.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// APE tag: an optional 32-byte header, the items, a 32-byte footer. Header and footer, numbers
// little-endian:
//   0  "APETAGEX"   8 version (1000 or 2000)   12 size: items + footer   16 item count
//   20 flags: bit 31 the tag has a header, bit 29 this is the header    24 eight zero bytes
// Each item: value size (4), item flags (4), key (printable ASCII, NUL-terminated), value.
constexpr int64_t ApeFrameSize = 32;
constexpr uint32_t ApeHasHeader = 1u << 31;
constexpr uint32_t ApeIsHeader = 1u << 29;
// No real tag comes near this; a claim beyond it is a false footer, not a tag.
constexpr uint32_t ApeSizeLimit = 64u << 20;
constexpr std::size_t ApeKeyLimit = 255;
// Value size, item flags, the longest key and its NUL: enough to parse the head of any item.
constexpr std::size_t ApeItemHeadLimit = 8 + ApeKeyLimit + 1;
// The buffer through which the items of a tag are checked when it is found.
constexpr std::size_t ProbeBufferSize = 65536;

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

void WriteLE32(std::array<char, ApeFrameSize>& bytes, std::size_t pos, uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Reads exactly count bytes at offset into out: 1 done, -1 a read failed, 0 the file ended first.
int ReadExact(platform::TFile& file, int64_t offset, std::size_t count, char* out)
{
    const int64_t got = file.ReadAt(out, count, offset);
    if (got < 0) {
        return -1;
    }
    return got == static_cast<int64_t>(count) ? 1 : 0;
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

// A stretch of a file read in order through a buffer of fixed size.
class TTagReader
{
public:
    TTagReader(platform::TFile& file, std::size_t size)
        : file_(file), buffer_(std::max(size, ApeItemHeadLimit))
    {}

    // The bytes at offset: at most count (and no more than the buffer holds), never at or past
    // end; fewer when the file ends early. False when a read fails.
    bool Read(int64_t offset, std::size_t count, int64_t end, std::string_view& bytes)
    {
        const int64_t want = std::min(
            {static_cast<int64_t>(count), static_cast<int64_t>(buffer_.size()), end - offset});
        if (want <= 0) {
            bytes = std::string_view();
            return true;
        }
        if (offset < start_ || offset + want > start_ + static_cast<int64_t>(length_)) {
            const int64_t fill = std::min(static_cast<int64_t>(buffer_.size()), end - offset);
            const int64_t got =
                file_.ReadAt(buffer_.data(), static_cast<std::size_t>(fill), offset);
            if (got < 0) {
                length_ = 0;
                return false;
            }
            start_ = offset;
            length_ = static_cast<std::size_t>(got);
        }
        const auto at = static_cast<std::size_t>(offset - start_);
        bytes = std::string_view(buffer_.data() + at,
                                 std::min(static_cast<std::size_t>(want), length_ - at));
        return true;
    }

private:
    platform::TFile& file_;
    std::vector<char> buffer_;
    int64_t start_ = 0;
    std::size_t length_ = 0;
};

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

// Where the parts of an APE tag lie in the file.
struct TApeLayout
{
    bool hasHeader = false;
    int64_t itemsBegin = 0;
    int64_t itemsEnd = 0; // where the footer begins
    uint32_t count = 0;   // items, as the footer counts them
};

struct TApeItem
{
    int64_t offset = 0;
    int64_t size = 0;
    bool gain = false; // one of the items that describe gain changes
    std::string key;
};

enum TItemRead : int32_t
{
    irItems,      // every counted item parsed
    irNoItems,    // an item does not fit where the count puts it
    irReadFailed, // the file's LastError() says why
    irStopped     // the visitor stopped the walk
};

// The item at pos of an item area that ends at itemsEnd.
TItemRead ReadApeItem(TTagReader& reader, int64_t pos, int64_t itemsEnd, TApeItem& item)
{
    std::string_view head;
    if (!reader.Read(pos, ApeItemHeadLimit, itemsEnd, head)) {
        return irReadFailed;
    }
    if (head.size() < 9) {
        return irNoItems;
    }
    const uint32_t valueSize = ReadLE32(head, 0);
    const std::size_t keyEnd = head.find('\0', 8);
    if (keyEnd == std::string_view::npos || keyEnd == 8 || keyEnd - 8 > ApeKeyLimit) {
        return irNoItems;
    }
    const std::string_view key = head.substr(8, keyEnd - 8);
    if (std::any_of(key.begin(), key.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
        return irNoItems;
    }
    const int64_t valueStart = pos + static_cast<int64_t>(keyEnd) + 1;
    if (static_cast<int64_t>(valueSize) > itemsEnd - valueStart) {
        return irNoItems;
    }
    item.offset = pos;
    item.size = valueStart + valueSize - pos;
    item.gain = IsMp3GainItem(key);
    item.key.assign(key);
    return irItems;
}

// Reads the items the footer counts, in order, handing each to visit (false stops the walk);
// end receives the offset after the last of them.
template <typename TVisit>
TItemRead WalkApeItems(TTagReader& reader, const TApeLayout& layout, int64_t& end,
                       const TVisit& visit)
{
    int64_t pos = layout.itemsBegin;
    for (uint32_t k = 0; k < layout.count; ++k) {
        TApeItem item;
        const TItemRead read = ReadApeItem(reader, pos, layout.itemsEnd, item);
        if (read != irItems) {
            return read;
        }
        if (!visit(item)) {
            return irStopped;
        }
        pos += item.size;
    }
    end = pos;
    return irItems;
}

// Each probe looks for one kind of tag ending at end and starting no lower than floor: 1 found
// (tag filled in), 0 none, -1 a read failed.
int ProbeApe(platform::TFile& file, int64_t end, int64_t floor, TTrailingTag& tag)
{
    std::array<char, ApeFrameSize> bytes{};
    if (end - ApeFrameSize < floor) {
        return 0;
    }
    if (ReadExact(file, end - ApeFrameSize, bytes.size(), bytes.data()) != 1) {
        return -1;
    }
    TApeFrame footer;
    if (!ParseApeFrame(std::string_view(bytes.data(), bytes.size()), footer) ||
        (footer.flags & ApeIsHeader) != 0 || footer.size < ApeFrameSize ||
        footer.size > ApeSizeLimit || end - footer.size < floor) {
        return 0;
    }
    TApeLayout layout;
    layout.itemsEnd = end - ApeFrameSize;
    layout.itemsBegin = end - footer.size;
    layout.count = footer.count;
    int64_t start = layout.itemsBegin;
    TApeFrame header;
    if ((footer.flags & ApeHasHeader) != 0 && start - ApeFrameSize >= floor) {
        if (ReadExact(file, start - ApeFrameSize, bytes.size(), bytes.data()) != 1) {
            return -1;
        }
        if (ParseApeFrame(std::string_view(bytes.data(), bytes.size()), header) &&
            (header.flags & ApeIsHeader) != 0) {
            start -= ApeFrameSize;
            layout.hasHeader = true;
        }
    }
    // Every counted item must parse, so that a footer by chance is not taken for a tag.
    TTagReader reader(file, ProbeBufferSize);
    int64_t itemsEnd = 0;
    switch (WalkApeItems(reader, layout, itemsEnd, [](const TApeItem&) { return true; })) {
    case irReadFailed:
        return -1;
    case irItems:
        break;
    default:
        return 0;
    }
    tag.kind = ttApe;
    tag.offset = start;
    tag.size = end - start;
    return 1;
}

int ProbeLyrics3(platform::TFile& file, int64_t end, int64_t floor, TTrailingTag& tag)
{
    std::array<char, Lyrics3EndSize> tail{};
    if (end - Lyrics3EndSize - static_cast<int64_t>(Lyrics3Begin.size()) < floor) {
        return 0;
    }
    if (ReadExact(file, end - Lyrics3EndSize, tail.size(), tail.data()) != 1) {
        return -1;
    }
    const std::string_view text(tail.data(), tail.size());
    if (text.substr(6) != "LYRICS200" ||
        !std::all_of(text.begin(), text.begin() + 6, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    const int64_t size = std::stoll(std::string(text.substr(0, 6)));
    const int64_t start = end - Lyrics3EndSize - size;
    if (size < static_cast<int64_t>(Lyrics3Begin.size()) || start < floor) {
        return 0;
    }
    std::array<char, Lyrics3Begin.size()> begin{};
    if (ReadExact(file, start, begin.size(), begin.data()) != 1) {
        return -1;
    }
    if (std::string_view(begin.data(), begin.size()) != Lyrics3Begin) {
        return 0;
    }
    tag.kind = ttLyrics3;
    tag.offset = start;
    tag.size = end - start;
    return 1;
}

int ProbeId3v1(platform::TFile& file, int64_t end, int64_t floor, TTrailingTag& tag)
{
    std::array<char, 3> id{};
    if (end - Id3v1Size < floor) {
        return 0;
    }
    if (ReadExact(file, end - Id3v1Size, id.size(), id.data()) != 1) {
        return -1;
    }
    if (std::string_view(id.data(), id.size()) != "TAG") {
        return 0;
    }
    tag.kind = ttId3v1;
    tag.offset = end - Id3v1Size;
    tag.size = Id3v1Size;
    return 1;
}

// count bytes at offset to sink, a piece at a time.
TTagCopy CopyRange(platform::TFile& file, int64_t offset, int64_t count, std::vector<char>& piece,
                   const TTagSink& sink)
{
    while (count > 0) {
        const auto n =
            static_cast<std::size_t>(std::min(count, static_cast<int64_t>(piece.size())));
        const int64_t got = file.ReadAt(piece.data(), n, offset);
        if (got < 0) {
            return tcReadFailed;
        }
        if (got != static_cast<int64_t>(n)) {
            return tcChanged;
        }
        sink(piece.data(), n);
        offset += got;
        count -= got;
    }
    return tcCopied;
}

// A header or footer with the size and item count of the tag as copied.
TTagCopy CopyApeFrame(platform::TFile& file, int64_t offset, uint32_t size, uint32_t count,
                      const TTagSink& sink)
{
    std::array<char, ApeFrameSize> frame{};
    const int read = ReadExact(file, offset, frame.size(), frame.data());
    if (read != 1) {
        return read < 0 ? tcReadFailed : tcChanged;
    }
    WriteLE32(frame, 12, size);
    WriteLE32(frame, 16, count);
    sink(frame.data(), frame.size());
    return tcCopied;
}

// Where the items of an APE tag that FindTrailingTags found lie.
TTagCopy ReadApeLayout(platform::TFile& file, const TTrailingTag& tag, TApeLayout& layout)
{
    const int64_t end = tag.offset + tag.size;
    std::array<char, ApeFrameSize> bytes{};
    const int read = ReadExact(file, end - ApeFrameSize, bytes.size(), bytes.data());
    if (read != 1) {
        return read < 0 ? tcReadFailed : tcChanged;
    }
    TApeFrame footer;
    if (!ParseApeFrame(std::string_view(bytes.data(), bytes.size()), footer) ||
        footer.size < ApeFrameSize || footer.size > tag.size) {
        return tcChanged;
    }
    layout.itemsEnd = end - ApeFrameSize;
    layout.itemsBegin = end - footer.size;
    layout.count = footer.count;
    layout.hasHeader = layout.itemsBegin == tag.offset + ApeFrameSize;
    if (layout.itemsBegin != tag.offset && !layout.hasHeader) {
        return tcChanged;
    }
    return tcCopied;
}

TTagCopy CopyApeTag(platform::TFile& file, const TTrailingTag& tag, std::vector<char>& piece,
                    const TTagSink& sink)
{
    TApeLayout layout;
    if (const TTagCopy read = ReadApeLayout(file, tag, layout); read != tcCopied) {
        return read;
    }

    // First what is kept, for the sizes in header and footer; then the copy.
    TTagReader reader(file, piece.size());
    uint32_t kept = 0;
    int64_t keptBytes = 0;
    int64_t itemsEnd = 0;
    const auto countKept = [&](const TApeItem& item) {
        if (!item.gain) {
            ++kept;
            keptBytes += item.size;
        }
        return true;
    };
    const TItemRead counted = WalkApeItems(reader, layout, itemsEnd, countKept);
    if (counted != irItems) {
        return counted == irReadFailed ? tcReadFailed : tcChanged;
    }
    if (kept == layout.count) {
        return CopyRange(file, tag.offset, tag.size, piece, sink);
    }
    if (kept == 0) {
        return tcCopied;
    }
    // Anything after the counted items (rare padding) stays, as do header and footer, with the
    // size and count fields set to the new ones.
    const auto size =
        static_cast<uint32_t>(keptBytes + (layout.itemsEnd - itemsEnd) + ApeFrameSize);
    TTagCopy copied = tcCopied;
    if (layout.hasHeader) {
        copied = CopyApeFrame(file, tag.offset, size, kept, sink);
    }
    const auto copyKept = [&](const TApeItem& item) {
        if (!item.gain) {
            copied = CopyRange(file, item.offset, item.size, piece, sink);
        }
        return copied == tcCopied;
    };
    if (copied == tcCopied) {
        const TItemRead walked = WalkApeItems(reader, layout, itemsEnd, copyKept);
        if (walked == irReadFailed) {
            return tcReadFailed;
        }
        if (walked == irNoItems) {
            return tcChanged;
        }
    }
    if (copied == tcCopied) {
        copied = CopyRange(file, itemsEnd, layout.itemsEnd - itemsEnd, piece, sink);
    }
    if (copied == tcCopied) {
        copied = CopyApeFrame(file, layout.itemsEnd, size, kept, sink);
    }
    return copied;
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
        if (found.tags.size() == TrailingTagLimit) {
            found.overLimit = true;
            break;
        }
        found.start = tag.offset;
        found.tags.push_back(tag);
    }
    std::reverse(found.tags.begin(), found.tags.end());
    return true;
}

TTagCopy CopyTrailingTag(platform::TFile& file, const TTrailingTag& tag, std::size_t pieceSize,
                         const TTagSink& sink)
{
    std::vector<char> piece(static_cast<std::size_t>(std::clamp<int64_t>(
        tag.size, 1, static_cast<int64_t>(std::max<std::size_t>(pieceSize, 1)))));
    if (tag.kind == ttApe) {
        return CopyApeTag(file, tag, piece, sink);
    }
    return CopyRange(file, tag.offset, tag.size, piece, sink);
}

TTagCopy ApeItemKeys(platform::TFile& file, const TTrailingTag& tag, std::vector<std::string>& keys)
{
    keys.clear();
    TApeLayout layout;
    if (const TTagCopy read = ReadApeLayout(file, tag, layout); read != tcCopied) {
        return read;
    }
    TTagReader reader(file, ProbeBufferSize);
    int64_t itemsEnd = 0;
    const TItemRead walked = WalkApeItems(reader, layout, itemsEnd, [&](const TApeItem& item) {
        keys.push_back(item.key);
        return true;
    });
    if (walked == irItems) {
        return tcCopied;
    }
    return walked == irReadFailed ? tcReadFailed : tcChanged;
}

bool IsApeGainChangeItem(std::string_view key)
{
    return IsMp3GainItem(key);
}
