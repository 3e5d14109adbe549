// Byte-level MP3 building blocks for tests: frame headers from their fields, whole frames,
// Xing/Info/VBRI frames with a LAME extension, ID3 tags, files made of these pieces, and real
// files encoded by the `lame` command from a generated PCM WAV file.
#pragma once

#include "support/TempDir.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mp3fix {

struct THeaderFields
{
    int mpeg = 1;           // 1, 2 or 25
    int bitrate = 128;      // kbps, must be in the table of that version
    int sampleRate = 44100; // Hz, must be in the table of that version
    bool padding = false;
    bool crc = false;  // protection bit 0: a 16-bit CRC follows the header
    bool mono = false; // channel mode 3
};

// The 32-bit header word of a Layer III frame with these fields.
uint32_t HeaderWord(const THeaderFields& fields);
// Four bytes, most significant first.
std::string BE32(uint32_t value);
// Length of a frame with these fields, padding slot included.
int FrameLength(const THeaderFields& fields);
// Offset of the Xing/Info header in such a frame: header, side information, CRC.
int VbrHeaderOffset(const THeaderFields& fields);
// A whole frame: the header, then body bytes of value fill up to the frame's length.
std::string Frame(const THeaderFields& fields, char fill = 0);
// count frames one after the other.
std::string Frames(const THeaderFields& fields, int count);

struct TLameExtension
{
    std::string encoder = "LAME3.100"; // written into 9 bytes, padded with zeros
    int method = 3;                    // low 4 bits of byte 9 (2 and 9 mean ABR)
    int delay = 576;                   // 12 bits
    int padding = 0;                   // 12 bits
};

// What a test writes into a Xing or Info header: which fields are present, and where it starts.
struct TXingHeaderLayout
{
    bool info = false;                    // "Info" instead of "Xing"
    std::optional<uint32_t> frames = {};  // flag 0x1
    std::optional<uint32_t> bytes = {};   // flag 0x2
    bool toc = false;                     // flag 0x4: 100 bytes
    std::optional<uint32_t> quality = {}; // flag 0x8
    std::optional<TLameExtension> lame = {};
    int offset = -1; // where the identifier goes; -1: VbrHeaderOffset
};

// A frame carrying a Xing or Info header (and a LAME extension when asked).
std::string XingFrame(const THeaderFields& fields, const TXingHeaderLayout& xing);
// A frame carrying a VBRI header at offset 36 with these byte and frame counts.
std::string VbriFrame(const THeaderFields& fields, uint32_t bytes, uint32_t frames);

// An ID3v2.major tag whose body has bodySize zero bytes; with footer, the flag is set and a
// 10-byte footer follows. Size in total: bodySize + 10 (+ 10).
std::string Id3v2(uint32_t bodySize, bool footer = false, uint8_t major = 4);
// A 128-byte ID3v1 tag.
std::string Id3v1(std::string_view title = "title");

// An APEv2 tag holding these key/value items, with its 32-byte header when header is set.
std::string ApeTag(const std::vector<std::pair<std::string, std::string>>& items,
                   bool header = true);
// A Lyrics3 v2 block with one lyrics field.
std::string Lyrics3v2(std::string_view lyrics);

// mp3 (frames from offset 0, as `lame` writes them) with the side information of every
// every-th frame from frame 20 on overwritten by fixed pseudo-random bytes: frames that LAME's
// decoder complains about ("big_values too large!") while the frame headers stay intact.
std::string DamageSideInfo(const std::string& mp3, int every);

// The concatenation of parts written to dir/name; returns the full path.
std::string WriteParts(const TTempDir& dir, std::string_view name,
                       std::initializer_list<std::string_view> parts);

// A 16-bit PCM WAV file of frames sample frames: a quiet tone with a little noise, so that the
// encoder has something to spend bits on.
std::string PcmWav(int sampleRate, int channels, int64_t frames);
// The same of softened noise, which is like itself at no shift but none: for finding the lag
// between two decodes of it.
std::string NoiseWav(int sampleRate, int channels, int64_t frames);

// Runs a command with arguments (no shell) and waits for it. Its stdout goes to output; its
// stderr goes to errors, or also to output when errors is null. Returns the exit status, or -1
// when it could not be started or did not exit normally.
int RunCommand(const std::vector<std::string>& args, std::string* output = nullptr,
               std::string* errors = nullptr);

// A run's "Done:" line without the time the run took (" in 0:03"), which no test can know.
std::string WithoutRunTime(const std::string& line);

} // namespace mp3fix
