#include "core/analysis/Mp3Info.h"

#include "core/analysis/Mp3Frame.h"
#include "core/json/JsonText.h"
#include "core/platform/Platform.h"
#include "core/text/Formatting.h"
#include "core/util/Numbers.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// Blocks in which a file without a VBR header is walked: every page is touched by that walk
// anyway (no frame is longer than a page), so fewer, larger reads cost the disk nothing more.
constexpr size_t WalkBlock = 65536;
constexpr int ProbeFrameLimit = 100;
// Damage is sought at this many places spread over the audio, each a search of a small window for
// a frame: a hole longer than the spacing is found at the scan without reading the whole file.
// A shorter hole still fails the conversion, which counts every frame against the promise.
constexpr int DamageProbes = 16;
// Longer than any Layer III frame (1441 bytes), so that a window inside audio always holds the
// start of one; and with the next header, within the reader's first read.
constexpr int64_t DamageProbeWindow = 2048;

bool HasId(const uint8_t* bytes, const char* id)
{
    return std::memcmp(bytes, id, std::strlen(id)) == 0;
}

// Average bitrate in kbps of bytes over seconds.
int32_t AverageKbps(int64_t bytes, double seconds)
{
    return RoundToInt32(static_cast<double>(bytes) * 8.0 / seconds / 1000.0);
}

double FramesToSeconds(int64_t frames, const TFrameHeader& header)
{
    return static_cast<double>(frames) * static_cast<double>(header.samplesPerFrame) /
           static_cast<double>(header.sampleRate);
}

// Offset of a Xing/Info header within its frame: the 4-byte header, the side information, and the
// CRC when there is one.
int32_t VbrHeaderOffset(const TFrameHeader& header)
{
    return 4 + SideInfoLength(header) + (header.hasCrc ? 2 : 0);
}

std::string TrimEncoderText(const uint8_t* bytes, size_t count)
{
    size_t begin = 0;
    size_t end = count;
    while (begin < end && bytes[begin] <= 32) {
        ++begin;
    }
    while (end > begin && bytes[end - 1] <= 32) {
        --end;
    }
    return SanitizeUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes + begin), end - begin));
}

// What a Xing/Info header and its LAME extension say; frames and bytes 0 when absent.
struct TXingFields
{
    uint32_t frames = 0;
    uint32_t bytes = 0;
    uint32_t musicLength = 0; // the LAME tag's count of audio bytes
    int method = 0;
};

// The length and the audio bytes the headers promise; 0 when unknown.
struct TPromise
{
    double seconds = 0;
    int64_t bytes = 0;
};

// The 256 bytes at the first frame; n of them came from the file, the rest are zero.
struct TFirstFrameBytes
{
    std::array<uint8_t, 256> data{};
    size_t n = 0;
};

bool HasVbrHeaderAt(const TFirstFrameBytes& area, size_t x)
{
    const uint8_t* at = area.data.data() + x;
    return x + 8 < area.n && (HasId(at, "Xing") || HasId(at, "Info"));
}

// Offset of the Xing/Info identifier in the first frame, 0 when there is none. LAME writes the tag
// of a CRC-protected stream where a frame without CRC would have it, two bytes early, and other
// readers look for it there too; so that place is tried when the CRC's own offset holds nothing.
size_t FindVbrHeader(const TFirstFrameBytes& area, const TFrameHeader& first)
{
    const auto x = static_cast<size_t>(VbrHeaderOffset(first));
    if (HasVbrHeaderAt(area, x)) {
        return x;
    }
    if (first.hasCrc && HasVbrHeaderAt(area, x - 2)) {
        return x - 2;
    }
    return 0;
}

TXingFields ReadXing(const TFirstFrameBytes& area, size_t x, TMp3Info& info)
{
    const uint8_t* buf = area.data.data();
    const size_t size = area.data.size();
    TXingFields fields;
    const uint32_t flags = ReadBE32(buf, size, x + 4);
    size_t c = x + 8;
    if (flags & 0x1) {
        fields.frames = ReadBE32(buf, size, c);
        c += 4;
    }
    if (flags & 0x2) {
        fields.bytes = ReadBE32(buf, size, c);
        c += 4;
    }
    if (flags & 0x4) {
        c += 100; // table of contents
    }
    if (flags & 0x8) {
        c += 4; // quality indicator
    }
    // LAME extension: 9 bytes of encoder text, then revision/method, ..., delay and padding
    // packed as two 12-bit numbers in bytes 21 to 23.
    if (c + 24 <= area.n && buf[c] != 0) {
        info.encoder = TrimEncoderText(buf + c, 9);
        fields.method = buf[c + 9] & 0x0F;
        info.delay = buf[c + 21] * 16 + buf[c + 22] / 16;
        info.padding = (buf[c + 22] & 15) * 256 + buf[c + 23];
        if (c + 32 <= area.n) {
            fields.musicLength = ReadBE32(buf, size, c + 28);
        }
    }
    return fields;
}

void ApplyXing(const TFirstFrameBytes& area, size_t x, bool isInfo, const TFrameHeader& first,
               int64_t audioBytes, TMp3Info& info, TPromise& promise)
{
    const TXingFields fields = ReadXing(area, x, info);
    if (isInfo) {
        info.mode = mmCBR;
    } else {
        info.mode = (fields.method == 2 || fields.method == 9) ? mmABR : mmVBR;
    }
    if (fields.frames == 0) {
        return; // no length known: duration 0, the header's bitrate
    }
    info.duration = FramesToSeconds(fields.frames, first);
    promise.seconds = info.duration;
    promise.bytes = fields.bytes != 0 ? int64_t{fields.bytes} : int64_t{fields.musicLength};
    if (promise.bytes == 0 && isInfo) {
        // A constant bitrate turns the frame count into bytes.
        promise.bytes = static_cast<int64_t>(info.duration * first.bitrate * 125.0);
    }
    if (info.mode != mmCBR) {
        const int64_t bytes = fields.bytes != 0 ? int64_t{fields.bytes} : audioBytes;
        info.bitrate = AverageKbps(bytes, info.duration);
    }
}

void ApplyVbri(const TFirstFrameBytes& area, const TFrameHeader& first, int64_t audioBytes,
               TMp3Info& info, TPromise& promise)
{
    const uint32_t bytes = ReadBE32(area.data.data(), area.data.size(), 46);
    const uint32_t frames = ReadBE32(area.data.data(), area.data.size(), 50);
    info.mode = mmVBR;
    if (frames == 0) {
        return;
    }
    info.duration = FramesToSeconds(frames, first);
    info.bitrate = AverageKbps(bytes != 0 ? int64_t{bytes} : audioBytes, info.duration);
    promise.seconds = info.duration;
    promise.bytes = bytes;
}

// Whether a frame starts within a small window at offset.
bool FramesNear(TMp3Reader& reader, int64_t offset, int64_t streamEnd)
{
    int64_t at = 0;
    TFrameHeader header;
    return FindFrame(reader, offset, DamageProbeWindow, streamEnd, at, header);
}

// Narrows down where frames give way to junk or junk to frames between lo and hi (within a probe
// window): framesAtLo tells which side lo is on, hi being on the other. Returns the side of hi.
int64_t FindEdge(TMp3Reader& reader, int64_t lo, int64_t hi, bool framesAtLo, int64_t streamEnd)
{
    while (hi - lo > DamageProbeWindow) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (FramesNear(reader, mid, streamEnd) == framesAtLo) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return hi;
}

// Compares the frames that are there with what the headers promise, and looks for runs without
// frames inside the audio. Reads nothing more than a few small windows for an undamaged file.
void CheckDamage(TMp3Reader& reader, const TPromise& promise, TMp3Info& info)
{
    const bool promised = promise.seconds > 0 && promise.bytes > 0;
    const double bytesPerSecond = promised ? static_cast<double>(promise.bytes) / promise.seconds
                                           : static_cast<double>(info.bitrate) * 125.0;
    if (promise.seconds > 0) {
        info.promisedSeconds = promise.seconds;
    }
    if (bytesPerSecond <= 0) {
        return;
    }
    const auto secondsAt = [&](int64_t offset) {
        return static_cast<double>(offset - info.audioStart) / bytesPerSecond;
    };
    // Some writers count the ID3v2 tag into the stream's bytes: the tag is given the benefit of
    // the doubt, so that a whole file is never taken for a cut one.
    if (promised && FallsShortOfPromise(secondsAt(info.audioEnd + info.id3v2), promise.seconds)) {
        info.damage = mdCutShort;
        info.duration = secondsAt(info.audioEnd);
        return;
    }
    const int64_t span = info.audioEnd - info.audioStart;
    if (span < int64_t{DamageProbes + 1} * DamageProbeWindow * 2) {
        return; // too short for a hole worth the name between probes
    }
    reader.StreamFrom(0);
    std::array<int64_t, DamageProbes> at{};
    std::array<bool, DamageProbes> frames{};
    int firstJunk = -1;
    int resumed = -1;
    for (int k = 0; k < DamageProbes && resumed < 0; ++k) {
        at[k] = info.audioStart + span * (k + 1) / (DamageProbes + 1);
        frames[k] = FramesNear(reader, at[k], info.audioEnd);
        if (!frames[k] && firstJunk < 0) {
            firstJunk = k;
        } else if (frames[k] && firstJunk >= 0) {
            resumed = k;
        }
    }
    if (firstJunk < 0) {
        return;
    }
    const int64_t before = firstJunk > 0 ? at[firstJunk - 1] : info.audioStart;
    const int64_t junkStart = FindEdge(reader, before, at[firstJunk], true, info.audioEnd);
    if (resumed < 0) {
        // Frames that stop for good inside the promised bytes: a download filled up with zeros.
        // Past them, or in a file that promises nothing, the run is a tag or padding.
        const bool insidePromise =
            promised && junkStart < info.audioStart + promise.bytes - info.id3v2;
        if (insidePromise && FallsShortOfPromise(secondsAt(junkStart), promise.seconds)) {
            info.damage = mdCutShort;
            info.duration = secondsAt(junkStart);
        }
        return;
    }
    const int64_t junkEnd = FindEdge(reader, at[resumed - 1], at[resumed], false, info.audioEnd);
    const double junkSeconds = static_cast<double>(junkEnd - junkStart) / bytesPerSecond;
    // Junk put between whole frames takes nothing away; junk in place of frames does.
    const double held = promised ? secondsAt(info.audioEnd + info.id3v2) - junkSeconds
                                 : secondsAt(info.audioEnd) - junkSeconds;
    const double whole = promised ? promise.seconds : secondsAt(info.audioEnd);
    if (!FallsShortOfPromise(held, whole)) {
        return;
    }
    info.damage = mdHole;
    info.holeStart = secondsAt(junkStart);
    info.holeEnd = secondsAt(junkEnd);
    if (promised) {
        info.duration = std::min(info.duration, secondsAt(info.audioEnd) - junkSeconds);
    }
}

// No VBR header: the first frames decide between constant and variable bitrate.
void RunFrameProbe(TMp3Reader& reader, const TFrameHeader& first, TMp3Info& info)
{
    bool variable = false;
    int64_t offset = info.audioStart;
    TFrameHeader header;
    for (int k = 0; k < ProbeFrameLimit && !variable; ++k) {
        if (!ReadFrameHeaderAt(reader, offset, header)) {
            break;
        }
        variable = header.bitrate != first.bitrate;
        offset += header.frameLength;
    }
    const int64_t audioBytes = info.audioEnd - info.audioStart;
    if (!variable) {
        info.mode = mmCBR;
        info.duration =
            static_cast<double>(audioBytes) * 8.0 / (static_cast<double>(first.bitrate) * 1000.0);
        return;
    }
    info.mode = mmVBR;
    reader.StreamFrom(WalkBlock);
    int64_t count = 0;
    int64_t total = 0;
    offset = info.audioStart;
    while (offset < info.audioEnd && ReadFrameHeaderAt(reader, offset, header)) {
        ++count;
        total += header.frameLength;
        offset += header.frameLength;
    }
    if (count > 0) {
        info.duration = FramesToSeconds(count, first);
        info.bitrate = AverageKbps(total, info.duration);
    }
}

// Size of an ID3v2 tag at offset 0, header and footer included; 0 when there is none.
int64_t Id3v2TagSize(TMp3Reader& reader)
{
    const int64_t size = reader.Size();
    if (size < 10) {
        return 0;
    }
    // Most files need the first page anyway: for the tag's header, or as the start of the search.
    reader.Anchor(0, TMp3Reader::FirstRead, 0);
    uint8_t h[10];
    if (reader.ReadAt(h, 10, 0) != 10) {
        return 0;
    }
    // "ID3", major version, revision, flags, four synchsafe size bytes (7 bits each).
    if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) {
        return 0;
    }
    if (h[6] >= 0x80 || h[7] >= 0x80 || h[8] >= 0x80 || h[9] >= 0x80) {
        return 0;
    }
    int64_t tagSize = (int64_t{h[6]} << 21) | (int64_t{h[7]} << 14) | (int64_t{h[8]} << 7) | h[9];
    tagSize += 10;
    if (h[5] & 0x10) {
        tagSize += 10; // footer
    }
    return tagSize > size ? 0 : tagSize;
}

void AnalyzeOpenFile(TMp3Reader& reader, TMp3Info& info)
{
    const int64_t size = reader.Size();
    info.id3v2 = Id3v2TagSize(reader);
    if (size >= info.id3v2 + 128) {
        uint8_t tag[3];
        if (reader.ReadAt(tag, 3, size - 128) == 3 && std::memcmp(tag, "TAG", 3) == 0) {
            info.id3v1 = true;
        }
    }
    info.audioEnd = info.id3v1 ? size - 128 : size;

    int64_t frameOffset = 0;
    TFrameHeader first;
    // A frame inside the ID3v1 tag is no audio: the tag's own bytes can look like a header.
    if (!FindFirstFrame(reader, info.id3v2, frameOffset, first) || frameOffset >= info.audioEnd) {
        info.error = "no MPEG audio frames";
        return;
    }
    info.audioStart = frameOffset;
    info.mpeg = first.version;
    info.sampleRate = first.sampleRate;
    info.channels = first.channels;
    info.bitrate = first.bitrate;
    const int64_t audioBytes = info.audioEnd - info.audioStart;

    TFirstFrameBytes area;
    const int64_t got = reader.ReadAt(area.data.data(), area.data.size(), info.audioStart);
    area.n = got > 0 ? static_cast<size_t>(got) : 0;

    TPromise promise;
    const size_t x = FindVbrHeader(area, first);
    if (x != 0) {
        ApplyXing(area, x, HasId(area.data.data() + x, "Info"), first, audioBytes, info, promise);
    } else if (area.n >= 54 && HasId(area.data.data() + 36, "VBRI")) {
        ApplyVbri(area, first, audioBytes, info, promise);
    } else {
        RunFrameProbe(reader, first, info);
    }
    CheckDamage(reader, promise, info);
    info.valid = true;
}

} // namespace

TMp3Mode Mp3ModeFromName(std::string_view text)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t k = 0; k < Mp3ModeNames.size(); ++k) {
        const std::string_view name = Mp3ModeNames[k];
        if (name.size() == text.size() &&
            std::equal(name.begin(), name.end(), text.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); })) {
            return static_cast<TMp3Mode>(k);
        }
    }
    return mmUnknown;
}

TMp3Damage Mp3DamageFromName(std::string_view text)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t k = 1; k < Mp3DamageNames.size(); ++k) {
        const std::string_view name = Mp3DamageNames[k];
        if (name.size() == text.size() &&
            std::equal(name.begin(), name.end(), text.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); })) {
            return static_cast<TMp3Damage>(k);
        }
    }
    return mdNone;
}

bool FallsShortOfPromise(double heldSeconds, double promisedSeconds)
{
    // A second, or half a percent of a long mix: more than encoders' and taggers' slack, less
    // than any cut a listener would miss.
    return promisedSeconds - heldSeconds > std::max(1.0, promisedSeconds * 0.005);
}

std::string DamageText(const TMp3Info& info)
{
    switch (info.damage) {
    case mdCutShort:
        return "cut short: the header promises " + FormatLength(info.promisedSeconds) +
               ", the frames hold " + FormatLength(info.duration);
    case mdHole:
        return "hole: no frames from " + FormatLength(info.holeStart) + " to " +
               FormatLength(info.holeEnd);
    default:
        return std::string();
    }
}

std::string DamageNote(const TMp3Info& info)
{
    switch (info.damage) {
    case mdCutShort:
        return "(the source was cut short: " + FormatLength(info.duration) + " of " +
               FormatLength(info.promisedSeconds) + ")";
    case mdHole:
        return "(the source has a hole: no frames from " + FormatLength(info.holeStart) + " to " +
               FormatLength(info.holeEnd) + ")";
    default:
        return std::string();
    }
}

TMp3Info AnalyzeMp3(const std::string& fileName, TMp3Reader& reader)
{
    TMp3Info info;
    try {
        if (reader.Open(fileName)) {
            AnalyzeOpenFile(reader, info);
        } else {
            info.error = reader.LastError();
        }
    } catch (const std::exception& e) {
        // Only allocation can throw here; the caller still gets a record, never an exception.
        TMp3Info failed;
        failed.error = e.what();
        reader.Close();
        return failed;
    }
    reader.Close();
    return info;
}

TMp3Info AnalyzeMp3(const std::string& fileName)
{
    static platform::TPerThread<TMp3Reader> readers;
    return AnalyzeMp3(fileName, readers.Get());
}
