// The tags that follow the audio at the end of an MP3 file: APEv1/APEv2 (with or without their
// header), Lyrics3 v2 and ID3v1, in whatever order taggers stacked them. The converter copies them
// to the result; the audio ends where the first of them begins. Tags are found and copied through
// small buffers: a tag is never held whole, however large it claims to be.
#pragma once

#include "core/platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum TTrailingTagKind : int32_t
{
    ttApe,
    ttLyrics3,
    ttId3v1
};

// Where one tag stands in the file.
struct TTrailingTag
{
    TTrailingTagKind kind = ttId3v1;
    int64_t offset = 0;
    int64_t size = 0;
};

// More tags than any tagger stacks: a file that holds more is made to look like tags.
constexpr std::size_t TrailingTagLimit = 256;

struct TTrailingTags
{
    int64_t start = 0;              // where the first tag begins; the file size when none
    std::vector<TTrailingTag> tags; // in file order
    bool overLimit = false;         // more than TrailingTagLimit tags: the search stopped there
};

// Peels tags off the end of an open file of fileSize bytes, never reaching below audioStart, and
// no more than TrailingTagLimit of them. False, with the file's reason in its LastError(), when a
// read fails.
bool FindTrailingTags(platform::TFile& file, int64_t fileSize, int64_t audioStart,
                      TTrailingTags& found);

// Receives a copied tag piece by piece, in order; it may throw to abandon the copy.
using TTagSink = std::function<void(const char* data, std::size_t count)>;

enum TTagCopy : int32_t
{
    tcCopied,
    tcReadFailed, // the file's LastError() says why
    tcChanged     // the file ended early or the tag no longer reads as it did when found
};

// Copies a tag that FindTrailingTags found in file to sink, in pieces of at most pieceSize bytes
// (an APE tag's 32-byte header and footer whole), byte for byte; an APE tag loses only the items
// that describe gain changes made to the old frames ("MP3GAIN_UNDO", "MP3GAIN_MINMAX"), which would
// be wrong for newly encoded ones, and nothing at all of it is copied when no other item is left.
TTagCopy CopyTrailingTag(platform::TFile& file, const TTrailingTag& tag, std::size_t pieceSize,
                         const TTagSink& sink);

// The keys of the items of an APE tag that FindTrailingTags found, in file order; tcCopied when
// every counted item was read.
TTagCopy ApeItemKeys(platform::TFile& file, const TTrailingTag& tag,
                     std::vector<std::string>& keys);

// Whether an APE item is one that CopyTrailingTag leaves out (ASCII case ignored).
bool IsApeGainChangeItem(std::string_view key);
