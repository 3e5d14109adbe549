// The tags that follow the audio at the end of an MP3 file: APEv1/APEv2 (with or without their
// header), Lyrics3 v2 and ID3v1, in whatever order taggers stacked them. The converter copies them
// to the result; the audio ends where the first of them begins.
#pragma once

#include "core/platform/Platform.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TTrailingTagKind : int32_t
{
    ttApe,
    ttLyrics3,
    ttId3v1
};

struct TTrailingTag
{
    TTrailingTagKind kind = ttId3v1;
    int64_t offset = 0;
    std::string bytes; // the whole tag as it stands in the file
};

struct TTrailingTags
{
    int64_t start = 0;              // where the first tag begins; the file size when none
    std::vector<TTrailingTag> tags; // in file order
};

// Peels tags off the end of an open file of fileSize bytes, never reaching below audioStart.
// False, with the file's reason in its LastError(), when a read fails.
bool FindTrailingTags(platform::TFile& file, int64_t fileSize, int64_t audioStart,
                      TTrailingTags& found);

// An APE tag without the items that describe gain changes made to the old frames
// ("MP3GAIN_UNDO", "MP3GAIN_MINMAX"), which would be wrong for newly encoded ones: the same bytes
// when it holds neither, an empty string when nothing else is left in it.
std::string WithoutMp3GainItems(std::string_view apeTag);
