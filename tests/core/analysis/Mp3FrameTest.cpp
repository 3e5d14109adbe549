// The frame header decoder and the frame search that the analysis and the converter share.
#include "core/analysis/Mp3Frame.h"

#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <string>

using namespace mp3fix;

namespace {

// Default THeaderFields give this frame: 144 * 128000 / 44100 = 417.96 is rounded down to 417 when
// no padding byte is added.
const THeaderFields Cbr128{}; // MPEG-1 44.1 kHz, 417 bytes

} // namespace

TEST(ParseFrameHeader, RejectsEachInvalidField)
{
    // Each row below clears or sets one field of this known-good word, so each rejection can be
    // pinned to that one field.
    const uint32_t valid = HeaderWord(Cbr128); // 0xFFFB9000

    // clang-format off
    struct Row
    {
        const char* name;
        uint32_t header;
    } rows[] = {
        {"sync bit 21 clear",           valid & ~(1u << 21)     },
        {"sync byte 0 not 0xFF",        valid & 0x7FFFFFFF      },
        {"reserved version",            (valid & ~(3u << 19)) | (1u << 19)},
        {"layer bits 0 (reserved)",     valid & ~(3u << 17)     },
        {"Layer II",                    (valid & ~(3u << 17)) | (2u << 17)},
        {"Layer I",                     valid | (3u << 17)      },
        {"free-format bitrate index 0", valid & ~(15u << 12)    },
        {"bitrate index 15",            valid | (15u << 12)     },
        {"sample-rate index 3",         valid | (3u << 10)      },
        {"all zeros",                   0                       },
    };
    // clang-format on
    TFrameHeader header;
    // The untouched word is checked first, so that each later failure comes from the edited field
    // and not from a broken base word.
    ASSERT_TRUE(ParseFrameHeader(valid, header));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameHeader out;
        // The seeded 777 is never checked afterwards: only the false return is asserted, not what
        // a failed parse leaves in out.
        out.bitrate = 777;
        EXPECT_FALSE(ParseFrameHeader(row.header, out));
    }
}

TEST(ParseFrameHeader, DecodesVersionsRatesAndFrameLengths)
{
    // clang-format off
    struct Row
    {
        THeaderFields fields;
        // The expected decoded version, with 25 for MPEG-2.5 as in THeaderFields, then samples per
        // frame and the frame length in bytes.
        int version, samples, length;
    } rows[] = {
        {{.mpeg = 1, .bitrate = 128, .sampleRate = 44100},                  1,  1152, 417},
        {{.mpeg = 1, .bitrate = 128, .sampleRate = 44100, .padding = true}, 1,  1152, 418},
        {{.mpeg = 1, .bitrate = 320, .sampleRate = 48000},                  1,  1152, 960},
        {{.mpeg = 1, .bitrate = 320, .sampleRate = 32000, .padding = true}, 1,  1152, 1441},
        {{.mpeg = 1, .bitrate = 32, .sampleRate = 32000},                   1,  1152, 144},
        {{.mpeg = 2, .bitrate = 64, .sampleRate = 22050},                   2,  576,  208},
        {{.mpeg = 2, .bitrate = 64, .sampleRate = 22050, .padding = true},  2,  576,  209},
        {{.mpeg = 2, .bitrate = 160, .sampleRate = 24000},                  2,  576,  480},
        {{.mpeg = 2, .bitrate = 8, .sampleRate = 16000},                    2,  576,  36 },
        {{.mpeg = 25, .bitrate = 8, .sampleRate = 8000},                    25, 576,  72 },
        {{.mpeg = 25, .bitrate = 8, .sampleRate = 8000, .padding = true},   25, 576,  73 },
        {{.mpeg = 25, .bitrate = 64, .sampleRate = 11025},                  25, 576,  417},
        {{.mpeg = 25, .bitrate = 160, .sampleRate = 12000, .padding = true},25, 576,  961},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.fields.mpeg) + " " + std::to_string(row.fields.bitrate) +
                     " " + std::to_string(row.fields.sampleRate));
        TFrameHeader h;
        // Lengths follow 144 * bitrate / rate for MPEG-1 and 72 * bitrate / rate for MPEG-2 and
        // 2.5, rounded down, plus one padding byte: 64 kbps at 22050 Hz gives 208.98, so 208, or
        // 209 padded; 320 kbps at 32000 Hz padded gives 1440 + 1 = 1441.
        ASSERT_TRUE(ParseFrameHeader(HeaderWord(row.fields), h));
        EXPECT_EQ(h.version, row.version);
        EXPECT_EQ(h.bitrate, row.fields.bitrate);
        EXPECT_EQ(h.sampleRate, row.fields.sampleRate);
        EXPECT_EQ(h.samplesPerFrame, row.samples);
        EXPECT_EQ(h.frameLength, row.length);
        // HeaderWord defaults to stereo without CRC, so every table row must decode two channels
        // and no CRC; the mono and CRC bits are checked after the loop.
        EXPECT_EQ(h.channels, 2);
        EXPECT_FALSE(h.hasCrc);
    }
    TFrameHeader h;
    // The other fields keep their defaults, which are the 128 kbps 44.1 kHz MPEG-1 frame of
    // Cbr128.
    ASSERT_TRUE(ParseFrameHeader(HeaderWord({.crc = true, .mono = true}), h));
    EXPECT_EQ(h.channels, 1);
    EXPECT_TRUE(h.hasCrc);
    // Emphasis, copyright, original and mode-extension bits do not matter.
    ASSERT_TRUE(ParseFrameHeader(HeaderWord(Cbr128) | 0x3F, h));
    EXPECT_EQ(h.frameLength, 417);
}

TEST(FindFrame, NeedsANextHeaderUnlessTheFrameReachesTheStreamEnd)
{
    // Junk with a lone header-like word, then two real frames and a 128-byte tail.
    const std::string lone = BE32(HeaderWord(Cbr128)) + std::string(20, 'j');
    // Layout: the lone word and 20 junk bytes fill offsets 0 to 23, the real frames start at 24
    // and 441, and the 128-byte tail holds no header.
    const std::string bytes = lone + Frames(Cbr128, 2) + std::string(128, 'T');
    TTempDir dir;
    TMp3Reader reader;
    ASSERT_TRUE(reader.Open(dir.WriteFile("x.mp3", bytes)));
    // second is 24 + 417 = 441, the start of the last real frame; that frame ends at 858, where
    // only the tail follows.
    const auto second = static_cast<int64_t>(lone.size()) + 417;

    // from is where the search starts, window bounds how far it looks, and streamEnd is the offset
    // at which a frame may end without a following header; offset is checked only when found is
    // true.
    struct Row
    {
        const char* name;
        int64_t from, window, streamEnd;
        bool found;
        int64_t offset;
    } rows[] = {
        {"the lone word is passed over", 0, FrameSearchWindow, reader.Size(), true, 24},
        {"a last frame needs a next header before the file's end", second, FrameSearchWindow,
         reader.Size(), false, 0},
        {"a last frame that reaches the stream's end stands alone", second, FrameSearchWindow,
         second + 417, true, second},
        {"nothing starts within a short window", 1, 20, reader.Size(), false, 0},
        {"a start past the file finds nothing", reader.Size(), FrameSearchWindow, reader.Size(),
         false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int64_t offset = -1;
        TFrameHeader header;
        // The lone word at 0 would need a header 417 bytes on, which falls inside the first real
        // frame, so the search moves on to 24. The frame at 441 has only 'T' bytes after it: it is
        // refused with the file size as streamEnd, but accepted when streamEnd is exactly its end,
        // 858.
        EXPECT_EQ(FindFrame(reader, row.from, row.window, row.streamEnd, offset, header),
                  row.found);
        if (row.found) {
            EXPECT_EQ(offset, row.offset);
            // Every found row lands on a real 128 kbps frame, so the returned header must describe
            // it and not the lone word.
            EXPECT_EQ(header.frameLength, 417);
            EXPECT_EQ(header.layer, 3);
        }
    }
}
