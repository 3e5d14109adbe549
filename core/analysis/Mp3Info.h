// Analysis of one MP3 file's MPEG audio stream: version, bitrate, mode, rate, channels, length,
// ID3 tag areas and the LAME tag. A fast, bounded reading of the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

enum TMp3Mode : int32_t
{
    mmUnknown,
    mmCBR,
    mmVBR,
    mmABR
};

// Text forms, indexed by TMp3Mode.
constexpr std::array<const char*, 4> Mp3ModeNames = {"?", "CBR", "VBR", "ABR"};
static_assert(Mp3ModeNames.size() == mmABR + 1);

// A fresh record reads as "nothing found": delay and padding -1, everything else zero or empty.
struct TMp3Info
{
    bool valid = false;
    std::string error;
    int32_t mpeg = 0;    // 1, 2 or 25
    int32_t bitrate = 0; // kbps
    TMp3Mode mode = mmUnknown;
    int32_t sampleRate = 0; // Hz
    int32_t channels = 0;
    double duration = 0; // seconds
    int64_t id3v2 = 0;   // tag size in bytes, header and footer included
    bool id3v1 = false;
    int64_t audioStart = 0;
    int64_t audioEnd = 0;
    int32_t delay = -1;
    int32_t padding = -1;
    std::string encoder;
};

class TMp3Reader;

// Never fails by exception: an unreadable file or one without frames comes back with valid false
// and the reason in error. Reads through one reader per thread, kept for the thread's next file.
TMp3Info AnalyzeMp3(const std::string& fileName);
// The same through a reader of the caller's.
TMp3Info AnalyzeMp3(const std::string& fileName, TMp3Reader& reader);

// The first of the four text forms equal to text, ignoring ASCII case; mmUnknown when none is.
TMp3Mode Mp3ModeFromName(std::string_view text);
