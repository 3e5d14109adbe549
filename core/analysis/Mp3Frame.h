// MPEG audio Layer III frames: the 4-byte header decoder, and the frame search that trusts a header
// only when another valid one sits where its length puts the next frame. The analysis finds the
// first frame with it; the converter walks the frames of a stream with it.
#pragma once

#include "core/analysis/Mp3Reader.h"

#include <cstddef>
#include <cstdint>

// The decoded form of one 4-byte frame header.
struct TFrameHeader
{
    int32_t version = 0; // 1, 2 or 25
    int32_t layer = 0;   // 3: no other layer is accepted
    int32_t bitrate = 0; // kbps
    int32_t sampleRate = 0;
    int32_t channels = 0;
    bool hasCrc = false;
    int32_t frameLength = 0; // bytes, header and padding slot included
    int32_t samplesPerFrame = 0;
};

// How far a frame search looks from where it starts.
constexpr int64_t FrameSearchWindow = 131072;

// The unsigned big-endian 32-bit number at pos; 0 when fewer than 4 bytes are left there.
uint32_t ReadBE32(const uint8_t* buffer, size_t size, size_t pos);

// Pure header decoding: false for anything but a valid Layer III header.
bool ParseFrameHeader(uint32_t header, TFrameHeader& out);

// Bytes of side information, which follows the header (and its CRC when there is one): MPEG-1
// 32 (17 mono), MPEG-2 and 2.5 17 (9 mono).
int32_t SideInfoLength(const TFrameHeader& header);

// False when offset is negative, offset + 4 is past the end, or 4 bytes cannot be read there;
// otherwise whether the 4 bytes there are a valid Layer III header.
bool ReadFrameHeaderAt(TMp3Reader& reader, int64_t offset, TFrameHeader& out);

// The first frame at or after from, starting before from + window, whose next header is valid
// too; a frame whose end reaches streamEnd needs no next header.
bool FindFrame(TMp3Reader& reader, int64_t from, int64_t window, int64_t streamEnd,
               int64_t& frameOffset, TFrameHeader& header);

// The first frame of a file: the search from startOffset (after the ID3v2 tag) over one window,
// where a frame that reaches the end of the file needs no next header.
bool FindFirstFrame(TMp3Reader& reader, int64_t startOffset, int64_t& frameOffset,
                    TFrameHeader& header);
