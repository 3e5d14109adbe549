#include "core/analysis/Mp3Frame.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// Whether a valid header follows a candidate frame, at q. The cache grows past the window to
// reach it: a streaming reader asked for bytes it lacks would start a new cache at q and lose
// the window being searched, with every frame in the rest of it.
bool NextHeaderValid(TMp3Reader& reader, int64_t startOffset, int64_t windowEnd, int64_t q,
                     TFrameHeader& next)
{
    reader.SetGrowLimit(std::max(windowEnd, q + 4));
    (void)reader.Available(startOffset, static_cast<size_t>(q + 4 - startOffset));
    const bool valid = ReadFrameHeaderAt(reader, q, next);
    reader.SetGrowLimit(windowEnd);
    return valid;
}

} // namespace

uint32_t ReadBE32(const uint8_t* buffer, size_t size, size_t pos)
{
    if (pos > size || size - pos < 4) {
        return 0;
    }
    return (uint32_t{buffer[pos]} << 24) | (uint32_t{buffer[pos + 1]} << 16) |
           (uint32_t{buffer[pos + 2]} << 8) | uint32_t{buffer[pos + 3]};
}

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
    h.layer = 3;
    h.channels = channelMode == 3 ? 1 : 2;
    h.hasCrc = protection == 0;
    out = h;
    return true;
}

int32_t SideInfoLength(const TFrameHeader& header)
{
    if (header.version == 1) {
        return header.channels == 1 ? 17 : 32;
    }
    return header.channels == 1 ? 9 : 17;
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

bool FindFrame(TMp3Reader& reader, int64_t startOffset, int64_t window, int64_t streamEnd,
               int64_t& frameOffset, TFrameHeader& header)
{
    const int64_t size = reader.Size();
    if (startOffset < 0 || startOffset >= size || window <= 0) {
        return false;
    }
    // The window [startOffset, startOffset + window) is read piece by piece as the search
    // goes on; a frame found early spares the rest. Index i is examined while i < n - 4, where n
    // is what one read of the whole window would give (index 0 whenever n >= 4).
    const int64_t windowEnd = startOffset + window;
    if (!reader.Covers(startOffset)) {
        reader.Anchor(startOffset, TMp3Reader::FirstRead, windowEnd);
    } else {
        // A search that follows another starts its cache afresh, so the cache of a walk over a
        // long run of zeros never grows with the run.
        reader.DropBefore(startOffset);
        reader.SetGrowLimit(windowEnd);
    }
    int64_t i = 0;
    for (;;) {
        const auto need = static_cast<size_t>(i == 0 ? 4 : i + 5);
        // The cache may hold bytes past the window (its first read is a whole page).
        const size_t have =
            std::min(reader.Available(startOffset, need), static_cast<size_t>(window));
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
            if (q >= streamEnd || NextHeaderValid(reader, startOffset, windowEnd, q, next)) {
                frameOffset = p;
                header = candidate;
                return true;
            }
        }
        ++i;
    }
}

bool FindFirstFrame(TMp3Reader& reader, int64_t startOffset, int64_t& frameOffset,
                    TFrameHeader& header)
{
    return FindFrame(reader, startOffset, FrameSearchWindow, reader.Size(), frameOffset, header);
}
