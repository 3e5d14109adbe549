#include "core/analysis/Mp3Info.h"

#include "core/analysis/Mp3InfoInternal.h"
#include "core/json/JsonText.h"
#include "core/platform/Platform.h"
#include "core/util/Numbers.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// Rows indexed by the bitrate index of the header (0 free format and 15 are rejected earlier).
constexpr std::array<int32_t, 15> BitratesMpeg1 = {0,   32,  40,  48,  56,  64,  80, 96,
                                                   112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int32_t, 15> BitratesMpeg2 = {0,  8,  16, 24,  32,  40,  48, 56,
                                                   64, 80, 96, 112, 128, 144, 160};
// Rows indexed by the sample-rate index (3 is reserved and rejected earlier).
constexpr std::array<int32_t, 3> RatesMpeg1 = {44100, 48000, 32000};
constexpr std::array<int32_t, 3> RatesMpeg2 = {22050, 24000, 16000};
constexpr std::array<int32_t, 3> RatesMpeg25 = {11025, 12000, 8000};

// The frame search looks no further than this past the ID3v2 tag.
constexpr int64_t SearchWindow = 131072;
// The first read of the file; most files need nothing beyond it.
constexpr size_t FirstRead = 4096;
// Blocks in which a file without a VBR header is walked: every page is touched by that walk
// anyway (no frame is longer than a page), so fewer, larger reads cost the disk nothing more.
constexpr size_t WalkBlock = 65536;
constexpr int ProbeFrameLimit = 100;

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
    int32_t side = 0;
    if (header.version == 1) {
        side = header.channels == 1 ? 17 : 32;
    } else {
        side = header.channels == 1 ? 9 : 17;
    }
    return 4 + side + (header.hasCrc ? 2 : 0);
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
    int method = 0;
};

// The 256 bytes at the first frame; n of them came from the file, the rest are zero.
struct TFirstFrameBytes
{
    std::array<uint8_t, 256> data{};
    size_t n = 0;
};

TXingFields ReadXing(const TFirstFrameBytes& area, size_t x, TMp3Info& info)
{
    const uint8_t* buf = area.data.data();
    const size_t size = area.data.size();
    TXingFields fields;
    const uint32_t flags = mp3internal::ReadBE32(buf, size, x + 4);
    size_t c = x + 8;
    if (flags & 0x1) {
        fields.frames = mp3internal::ReadBE32(buf, size, c);
        c += 4;
    }
    if (flags & 0x2) {
        fields.bytes = mp3internal::ReadBE32(buf, size, c);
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
    }
    return fields;
}

void ApplyXing(const TFirstFrameBytes& area, size_t x, bool isInfo, const TFrameHeader& first,
               int64_t audioBytes, TMp3Info& info)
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
    if (info.mode != mmCBR) {
        const int64_t bytes = fields.bytes != 0 ? int64_t{fields.bytes} : audioBytes;
        info.bitrate = AverageKbps(bytes, info.duration);
    }
}

void ApplyVbri(const TFirstFrameBytes& area, const TFrameHeader& first, int64_t audioBytes,
               TMp3Info& info)
{
    const uint32_t bytes = mp3internal::ReadBE32(area.data.data(), area.data.size(), 46);
    const uint32_t frames = mp3internal::ReadBE32(area.data.data(), area.data.size(), 50);
    info.mode = mmVBR;
    if (frames == 0) {
        return;
    }
    info.duration = FramesToSeconds(frames, first);
    info.bitrate = AverageKbps(bytes != 0 ? int64_t{bytes} : audioBytes, info.duration);
}

// No VBR header: the first frames decide between constant and variable bitrate.
void RunFrameProbe(mp3internal::TMp3Reader& reader, const TFrameHeader& first, TMp3Info& info)
{
    bool variable = false;
    int64_t offset = info.audioStart;
    TFrameHeader header;
    for (int k = 0; k < ProbeFrameLimit && !variable; ++k) {
        if (!mp3internal::ReadFrameHeaderAt(reader, offset, header)) {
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
    while (offset < info.audioEnd && mp3internal::ReadFrameHeaderAt(reader, offset, header)) {
        ++count;
        total += header.frameLength;
        offset += header.frameLength;
    }
    if (count > 0) {
        info.duration = FramesToSeconds(count, first);
        info.bitrate = AverageKbps(total, info.duration);
    }
}

void AnalyzeOpenFile(mp3internal::TMp3Reader& reader, TMp3Info& info)
{
    const int64_t size = reader.Size();
    info.id3v2 = mp3internal::Id3v2TagSize(reader);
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
    if (!mp3internal::FindFirstFrame(reader, info.id3v2, frameOffset, first) ||
        frameOffset >= info.audioEnd) {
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

    const auto x = static_cast<size_t>(VbrHeaderOffset(first));
    const uint8_t* at = area.data.data() + x;
    const bool tagged = x + 8 < area.n;
    if (tagged && (HasId(at, "Xing") || HasId(at, "Info"))) {
        ApplyXing(area, x, HasId(at, "Info"), first, audioBytes, info);
    } else if (area.n >= 54 && HasId(area.data.data() + 36, "VBRI")) {
        ApplyVbri(area, first, audioBytes, info);
    } else {
        RunFrameProbe(reader, first, info);
    }
    info.valid = true;
}

} // namespace

namespace mp3internal {

uint32_t ReadBE32(const uint8_t* buffer, size_t size, size_t pos)
{
    if (pos > size || size - pos < 4) {
        return 0;
    }
    return (uint32_t{buffer[pos]} << 24) | (uint32_t{buffer[pos + 1]} << 16) |
           (uint32_t{buffer[pos + 2]} << 8) | uint32_t{buffer[pos + 3]};
}

bool TMp3Reader::Open(const std::string& path)
{
    if (!file_.OpenRead(path)) {
        return false;
    }
    size_ = file_.Size();
    if (size_ < 0) {
        size_ = 0;
        return false;
    }
    return true;
}

const std::string& TMp3Reader::LastError() const
{
    return file_.LastError();
}

void TMp3Reader::Reserve(size_t length)
{
    if (length <= capacity_) {
        return;
    }
    size_t grown = std::max(capacity_ * 2, FirstRead);
    while (grown < length) {
        grown *= 2;
    }
    std::unique_ptr<uint8_t[]> fresh(new uint8_t[grown]); // no zeroing: every byte is read in
    if (cacheLen_ > 0) {
        std::memcpy(fresh.get(), cache_.get(), cacheLen_);
    }
    cache_ = std::move(fresh);
    capacity_ = grown;
}

void TMp3Reader::Anchor(int64_t offset, size_t firstRead, int64_t growLimit)
{
    cacheStart_ = offset;
    cacheLen_ = 0;
    growLimit_ = growLimit;
    Fill(offset + static_cast<int64_t>(firstRead));
}

void TMp3Reader::Fill(int64_t end)
{
    end = std::min(end, size_);
    const int64_t cacheEnd = cacheStart_ + static_cast<int64_t>(cacheLen_);
    if (end <= cacheEnd) {
        return;
    }
    const auto want = static_cast<size_t>(end - cacheStart_);
    Reserve(want);
    const int64_t got =
        file_.ReadAt(cache_.get() + cacheLen_, want - cacheLen_, cacheStart_ + int64_t(cacheLen_));
    if (got > 0) {
        cacheLen_ += static_cast<size_t>(got);
    }
}

size_t TMp3Reader::Available(int64_t offset, size_t need)
{
    if (offset < cacheStart_) {
        return 0;
    }
    const int64_t end = offset + static_cast<int64_t>(need);
    const int64_t cacheEnd = cacheStart_ + static_cast<int64_t>(cacheLen_);
    if (end > cacheEnd && cacheEnd < growLimit_ && offset < growLimit_) {
        // Grow at least by doubling, so that a search over the whole window takes few reads.
        const int64_t doubled = cacheStart_ + 2 * static_cast<int64_t>(cacheLen_);
        Fill(std::min(std::max(end, doubled), growLimit_));
    }
    const int64_t filledEnd = cacheStart_ + static_cast<int64_t>(cacheLen_);
    return offset < filledEnd ? static_cast<size_t>(filledEnd - offset) : 0;
}

const uint8_t* TMp3Reader::CacheAt(int64_t offset) const
{
    return cache_.get() + (offset - cacheStart_);
}

int64_t TMp3Reader::ReadAt(uint8_t* buffer, size_t count, int64_t offset)
{
    if (offset < 0) {
        return -1;
    }
    if (offset >= size_) {
        return 0;
    }
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
    size_t have = Available(offset, count);
    if (have < count && streamBlock_ > 0) {
        Anchor(offset, streamBlock_, offset);
        have = Available(offset, count);
    }
    if (have >= count) {
        std::memcpy(buffer, CacheAt(offset), count);
        return static_cast<int64_t>(count);
    }
    return file_.ReadAt(buffer, count, offset);
}

void TMp3Reader::StreamFrom(size_t block)
{
    streamBlock_ = block;
}

bool ReadFrameHeaderAt(TMp3Reader& reader, int64_t offset, TFrameHeader& out)
{
    if (offset < 0 || offset > reader.Size() - 4) {
        return false;
    }
    uint8_t bytes[4];
    if (reader.ReadAt(bytes, 4, offset) != 4) {
        return false;
    }
    return ParseFrameHeader(ReadBE32(bytes, 4, 0), out);
}

int64_t Id3v2TagSize(TMp3Reader& reader)
{
    const int64_t size = reader.Size();
    if (size < 10) {
        return 0;
    }
    // Most files need the first page anyway: for the tag's header, or as the start of the search.
    reader.Anchor(0, FirstRead, 0);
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

bool FindFirstFrame(TMp3Reader& reader, int64_t startOffset, int64_t& frameOffset,
                    TFrameHeader& header)
{
    const int64_t size = reader.Size();
    if (startOffset < 0 || startOffset >= size) {
        return false;
    }
    // The window [startOffset, startOffset + SearchWindow) is read piece by piece as the search
    // goes on; a frame found early spares the rest. Index i is examined while i < n - 4, where n
    // is what one read of the whole window would give (index 0 whenever n >= 4).
    const int64_t windowEnd = startOffset + SearchWindow;
    if (!reader.Covers(startOffset)) {
        reader.Anchor(startOffset, FirstRead, windowEnd);
    } else {
        reader.SetGrowLimit(windowEnd);
    }
    int64_t i = 0;
    for (;;) {
        const auto need = static_cast<size_t>(i == 0 ? 4 : i + 5);
        const size_t have = reader.Available(startOffset, need);
        if (have < need) {
            return false;
        }
        // Indexes below limit can be examined with the bytes read so far; jump to the next 0xFF.
        const uint8_t* base = reader.CacheAt(startOffset);
        const size_t limit = std::max<size_t>(have - 4, 1);
        const auto from = static_cast<size_t>(i);
        const void* hit = std::memchr(base + from, 0xFF, limit - from);
        if (hit == nullptr) {
            i = static_cast<int64_t>(limit);
            continue;
        }
        i = static_cast<const uint8_t*>(hit) - base;
        TFrameHeader candidate;
        if (ParseFrameHeader(ReadBE32(base + i, 4, 0), candidate)) {
            const int64_t p = startOffset + i;
            const int64_t q = p + candidate.frameLength;
            TFrameHeader next;
            if (q >= size || ReadFrameHeaderAt(reader, q, next)) {
                frameOffset = p;
                header = candidate;
                return true;
            }
        }
        ++i;
    }
}

} // namespace mp3internal

// Frame header, first byte most significant:
//
//   byte 0   byte 1   byte 2   byte 3
//  AAAAAAAA AAABBCCD EEEEFFGH IIJJKLMM
//
//  A (31-21) sync, all set      E (15-12) bitrate index      I (7-6) channel mode, 3 = mono
//  B (20-19) version: 3 MPEG-1, F (11-10) sample-rate index  J (5-4) mode extension
//            2 MPEG-2, 0 MPEG-2.5, 1 reserved                K (3) copyright, L (2) original
//  C (18-17) layer: 1 = Layer III G (9) padding slot          M (1-0) emphasis
//  D (16)    protection: 0 = CRC follows   H (8) private
bool ParseFrameHeader(uint32_t header, TFrameHeader& out)
{
    const uint32_t version = (header >> 19) & 3;
    const uint32_t layer = (header >> 17) & 3;
    const uint32_t bitrateIndex = (header >> 12) & 15;
    const uint32_t rateIndex = (header >> 10) & 3;
    const uint32_t padding = (header >> 9) & 1;
    const uint32_t protection = (header >> 16) & 1;
    const uint32_t channelMode = (header >> 6) & 3;
    if ((header & 0xFFE00000u) != 0xFFE00000u || version == 1 || layer != 1 || bitrateIndex == 0 ||
        bitrateIndex == 15 || rateIndex == 3) {
        return false;
    }
    TFrameHeader h;
    int64_t slotsPerKbps = 0;
    if (version == 3) {
        h.version = 1;
        h.bitrate = BitratesMpeg1[bitrateIndex];
        h.sampleRate = RatesMpeg1[rateIndex];
        h.samplesPerFrame = 1152;
        slotsPerKbps = 144000;
    } else {
        h.version = version == 2 ? 2 : 25;
        h.bitrate = BitratesMpeg2[bitrateIndex];
        h.sampleRate = version == 2 ? RatesMpeg2[rateIndex] : RatesMpeg25[rateIndex];
        h.samplesPerFrame = 576;
        slotsPerKbps = 72000;
    }
    h.frameLength = static_cast<int32_t>(slotsPerKbps * h.bitrate / h.sampleRate + padding);
    h.channels = channelMode == 3 ? 1 : 2;
    h.hasCrc = protection == 0;
    out = h;
    return true;
}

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

TMp3Info AnalyzeMp3(const std::string& fileName)
{
    TMp3Info info;
    try {
        mp3internal::TMp3Reader reader;
        if (!reader.Open(fileName)) {
            info.error = reader.LastError();
            return info;
        }
        AnalyzeOpenFile(reader, info);
    } catch (const std::exception& e) {
        // Only allocation can throw here; the caller still gets a record, never an exception.
        TMp3Info failed;
        failed.error = e.what();
        return failed;
    }
    return info;
}
