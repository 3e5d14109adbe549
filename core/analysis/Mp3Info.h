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

// What is wrong with a stream whose frames do not hold what its headers promise.
enum TMp3Damage : int32_t
{
    mdNone,
    mdCutShort, // the frames end early: a download that stopped, a copy that was cut off
    mdHole      // a run without frames inside the audio, where frames are missing
};

// Text forms, indexed by TMp3Damage; the cache and the command line's JSON use them.
constexpr std::array<const char*, 3> Mp3DamageNames = {"", "cut short", "hole"};
static_assert(Mp3DamageNames.size() == mdHole + 1);

// A fresh record reads as "nothing found": delay and padding -1, everything else zero or empty.
// Members are ordered by size, so that a collection's million records carry no padding.
struct TMp3Info
{
    std::string error;
    std::string encoder;
    double duration = 0; // seconds
    // The length the headers promise (Xing/Info or VBRI frame count, checked against the byte
    // counts there and in the LAME tag); 0 when they promise none.
    double promisedSeconds = 0;
    // Where a hole lies, in seconds of audio from the start; 0 for other streams.
    double holeStart = 0;
    double holeEnd = 0;
    int64_t id3v2 = 0; // tag size in bytes, header and footer included
    int64_t audioStart = 0;
    int64_t audioEnd = 0;
    int32_t mpeg = 0;    // 1, 2 or 25
    int32_t bitrate = 0; // kbps
    TMp3Mode mode = mmUnknown;
    int32_t sampleRate = 0; // Hz
    int32_t channels = 0;
    int32_t delay = -1;
    int32_t padding = -1;
    // A damaged stream's duration is what its frames hold, not what was promised.
    TMp3Damage damage = mdNone;
    bool valid = false;
    bool id3v1 = false;
};

class TMp3Reader;

// Never fails by exception: an unreadable file or one without frames comes back with valid false
// and the reason in error. Reads through one reader per thread, kept for the thread's next file.
TMp3Info AnalyzeMp3(const std::string& fileName);
// The same through a reader of the caller's.
TMp3Info AnalyzeMp3(const std::string& fileName, TMp3Reader& reader);

// The damage kind of a text form, ignoring ASCII case; mdNone for any other text.
TMp3Damage Mp3DamageFromName(std::string_view text);

// Whether frames that hold heldSeconds fall short of promisedSeconds by more than the few frames
// that encoders and tag tools leave out or count differently.
bool FallsShortOfPromise(double heldSeconds, double promisedSeconds);

// Why a damaged file is left alone, for the user: "cut short: the header promises 1:51, the
// frames hold 0:44"; empty for an undamaged one.
std::string DamageText(const TMp3Info& info);
// The note on a damaged source's conversion: "(the source was cut short: 0:44 of 1:51)".
std::string DamageNote(const TMp3Info& info);

// The first of the four text forms equal to text, ignoring ASCII case; mmUnknown when none is.
TMp3Mode Mp3ModeFromName(std::string_view text);
