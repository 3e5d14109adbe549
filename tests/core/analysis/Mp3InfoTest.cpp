// The analysis on files built byte by byte: header decoding, the frame search, ID3 tags, VBR
// headers and the frame probe.
#include "core/analysis/Mp3Info.h"

#include "core/analysis/Mp3Reader.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace mp3fix;

namespace {

// The TTempDir is local to the call, so the analysis runs to its end before the folder goes out of
// scope.
TMp3Info AnalyzeBytes(const std::string& bytes)
{
    TTempDir dir;
    return AnalyzeMp3(dir.WriteFile("x.mp3", bytes));
}

const THeaderFields Cbr128{}; // MPEG-1 44.1 kHz, 417 bytes
// 144 * 128000 / 48000 = 384 exactly, so frames at this rate carry no remainder and their lengths
// come out whole.
const THeaderFields At48k{.mpeg = 1, .bitrate = 128, .sampleRate = 48000}; // 384 bytes

} // namespace

// The match is exact apart from ASCII case: a trailing blank or an extra character gives
// mmUnknown.
TEST(Mp3ModeFromName, IgnoresAsciiCaseOnly)
{
    // clang-format off
    struct Row
    {
        const char* text;
        TMp3Mode mode;
    } rows[] = {
        {"CBR", mmCBR    },
        {"cbr", mmCBR    },
        {"vBr", mmVBR    },
        {"ABR", mmABR    },
        {"?",   mmUnknown},
        {"",    mmUnknown},
        {"CBR ", mmUnknown},
        {"VBR2", mmUnknown},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Mp3ModeFromName(row.text), row.mode);
    }
}

TEST(AnalyzeMp3, ConstantBitrateWithoutHeader)
{
    // Twenty identical frames with no Xing or VBRI header: the mode comes from probing the frames
    // alone.
    const TMp3Info info = AnalyzeBytes(Frames(Cbr128, 20));
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_EQ(info.error, "");
    EXPECT_EQ(info.mpeg, 1);
    EXPECT_EQ(info.mode, mmCBR);
    EXPECT_EQ(info.bitrate, 128);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.audioStart, 0);
    EXPECT_EQ(info.audioEnd, 20 * 417);
    // The duration is bytes over the header bitrate: 8340 * 8 / 128000 = 0.52125 s.
    EXPECT_DOUBLE_EQ(info.duration, 20 * 417 * 8 / 128000.0);
    // -1 marks delay and padding as unknown when no LAME tag exists.
    EXPECT_EQ(info.delay, -1);
    EXPECT_EQ(info.padding, -1);
    EXPECT_EQ(info.encoder, "");
    EXPECT_FALSE(info.id3v1);
    EXPECT_EQ(info.id3v2, 0);
}

TEST(AnalyzeMp3, VbrHeaderOffsetFollowsVersionChannelsAndCrc)
{
    // clang-format off
    struct Row
    {
        THeaderFields fields;
        // Where the Xing tag starts in the frame: 4 header bytes plus the side information (32
        // bytes for stereo MPEG-1, 17 for mono MPEG-1 and stereo MPEG-2 and 2.5, 9 for mono MPEG-2
        // and 2.5), plus 2 when a CRC follows the header.
        int offset;
    } rows[] = {
        {{.mpeg = 1, .crc = false, .mono = true},                            21},
        {{.mpeg = 1, .crc = true, .mono = true},                             23},
        {{.mpeg = 1, .crc = false, .mono = false},                           36},
        {{.mpeg = 1, .crc = true, .mono = false},                            38},
        {{.mpeg = 2, .bitrate = 64, .sampleRate = 22050, .mono = true},      13},
        {{.mpeg = 2, .bitrate = 64, .sampleRate = 22050, .crc = true, .mono = true}, 15},
        {{.mpeg = 2, .bitrate = 64, .sampleRate = 22050},                    21},
        {{.mpeg = 2, .bitrate = 64, .sampleRate = 22050, .crc = true},       23},
        {{.mpeg = 25, .bitrate = 32, .sampleRate = 8000, .mono = true},      13},
        {{.mpeg = 25, .bitrate = 32, .sampleRate = 8000},                    21},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE("offset " + std::to_string(row.offset));
        // MPEG-1 frames carry 1152 samples, MPEG-2 and 2.5 frames 576.
        const double samples = row.fields.mpeg == 1 ? 1152 : 576;
        TXingHeaderLayout xing{.frames = 1000u, .offset = row.offset};
        // One frame with the header, then three plain frames so the frame search can confirm the
        // first.
        TMp3Info info = AnalyzeBytes(XingFrame(row.fields, xing) + Frames(row.fields, 3));
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.mode, mmVBR);
        // The duration comes from the frame count, not the file size: 1000 * 1152 / 44100 = 26.12
        // s for the MPEG-1 rows.
        EXPECT_DOUBLE_EQ(info.duration, 1000 * samples / row.fields.sampleRate);

        // The same header two bytes off is not a header: the frames are probed instead.
        xing.offset = row.offset + 2;
        info = AnalyzeBytes(XingFrame(row.fields, xing) + Frames(row.fields, 3));
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.mode, mmCBR);

        // Two bytes early, where LAME writes it in a CRC-protected frame, it counts only there.
        xing.offset = row.offset - 2;
        xing.lame = TLameExtension{.delay = 576, .padding = 1234};
        info = AnalyzeBytes(XingFrame(row.fields, xing) + Frames(row.fields, 3));
        ASSERT_TRUE(info.valid);
        // Without a CRC, offset - 2 falls inside the side information, so the file reads as plain
        // CBR with no LAME data.
        EXPECT_EQ(info.mode, row.fields.crc ? mmVBR : mmCBR);
        EXPECT_EQ(info.padding, row.fields.crc ? 1234 : -1);
        EXPECT_EQ(info.encoder, row.fields.crc ? "LAME3.100" : "");
    }
}

TEST(AnalyzeMp3, XingInfoAndVbriHeaders)
{
    // 48 kHz MPEG-1: 1000 frames are exactly 24 s, so the averages below are exact in binary and
    // x.5 values show the rounding (halves to even).
    const int frameBytes = 384;
    // 1536 bytes, which the rows with a bitrate of 0 average over.
    const int64_t audioBytes = 4 * frameBytes; // header frame + 3 frames
    // The rows show that LAME methods 2 and 9 turn a Xing file into mmABR and method 4 leaves it
    // mmVBR, while an Info header stays mmCBR whatever the method.
    const TLameExtension abr{.method = 2, .delay = 576, .padding = 1000};
    // clang-format off
    struct Row
    {
        const char* name;
        std::string first;
        TMp3Mode mode;
        // 367500 bytes * 8 / 24 s / 1000 = 122.5 is expected as 122, and 370500 bytes give 123.5,
        // expected as 124, so halves go to the even neighbour; 0 means the expected value is
        // computed below.
        int bitrate;
        // The promised length in seconds: 1000 frames * 1152 / 48000 = 24 exactly; 0 when the
        // frame count is absent or 0.
        double duration;
    } rows[] = {
        {"Info keeps the header bitrate",
         XingFrame(At48k, {.info = true, .frames = 1000u, .bytes = 367500u}), mmCBR, 128, 24},
        {"Info with ABR method is still CBR",
         XingFrame(At48k, {.info = true, .frames = 1000u, .lame = abr}), mmCBR, 128, 24},
        {"Xing frames and bytes, 122.5 rounds to 122",
         XingFrame(At48k, {.frames = 1000u, .bytes = 367500u}), mmVBR, 122, 24},
        {"Xing frames and bytes, 123.5 rounds to 124",
         XingFrame(At48k, {.frames = 1000u, .bytes = 370500u}), mmVBR, 124, 24},
        {"Xing without bytes averages over the audio",
         XingFrame(At48k, {.frames = 1000u}), mmVBR, 0, 24},
        {"Xing with bytes 0 averages over the audio",
         XingFrame(At48k, {.frames = 1000u, .bytes = 0u}), mmVBR, 0, 24},
        {"Xing without frames: no duration, header bitrate",
         XingFrame(At48k, {.bytes = 367500u}), mmVBR, 128, 0},
        {"Xing with frames 0: no duration, header bitrate",
         XingFrame(At48k, {.frames = 0u, .bytes = 367500u, .lame = abr}), mmABR, 128, 0},
        {"Xing, all fields, LAME method 2",
         XingFrame(At48k, {.frames = 1000u, .bytes = 367500u, .toc = true, .quality = 57u,
                           .lame = abr}),
         mmABR, 122, 24},
        {"Xing, LAME method 9",
         XingFrame(At48k, {.frames = 1000u, .bytes = 367500u, .lame = TLameExtension{.method = 9}}),
         mmABR, 122, 24},
        {"Xing, LAME method 4",
         XingFrame(At48k, {.frames = 1000u, .bytes = 367500u, .lame = TLameExtension{.method = 4}}),
         mmVBR, 122, 24},
        {"Xing frame count beyond 32-bit products",
         XingFrame(At48k, {.frames = 4000000000u, .bytes = 1u}), mmVBR, 0, 96000000},
        {"VBRI", VbriFrame(At48k, 370500, 1000), mmVBR, 124, 24},
        {"VBRI bytes 0 averages over the audio", VbriFrame(At48k, 0, 1000), mmVBR, 0, 24},
        {"VBRI frames 0", VbriFrame(At48k, 370500, 0), mmVBR, 128, 0},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row's header frame is followed by three plain 48 kHz frames, so every file has the
        // same 1536 audio bytes.
        const TMp3Info info = AnalyzeBytes(row.first + Frames(At48k, 3));
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.mode, row.mode);
        // The headers promise far more than the three frames that follow them: the length read
        // from them is the promise (the damage rules are tested with the damaged files).
        EXPECT_DOUBLE_EQ(info.promisedSeconds, row.duration);
        // 0 in the table: the average over the audio bytes, header frame included.
        const int expected =
            row.bitrate != 0
                ? row.bitrate
                : static_cast<int>(std::nearbyint(audioBytes * 8 / row.duration / 1000));
        EXPECT_EQ(info.bitrate, expected);
        EXPECT_EQ(info.audioStart, 0);
    }
}

TEST(AnalyzeMp3, LameExtension)
{
    // clang-format off
    struct Row
    {
        const char* name;
        std::string encoder; // as written into the 9 bytes
        int delay, padding;
        std::string expectedEncoder;
    } rows[] = {
        {"plain",                  "LAME3.100", 576,  1234, "LAME3.100"         },
        {"largest 12-bit values",  "LAME3.99r", 4095, 4095, "LAME3.99r"         },
        {"zero delay and padding", "Lavf",      0,    0,    "Lavf"              },
        {"blanks and controls trimmed", " \tLAME  ", 1, 2,  "LAME"              },
        {"invalid UTF-8 replaced", "LAME\xff" "3.1", 576, 0, "LAME\xEF\xBF\xBD" "3.1"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TLameExtension lame{
            .encoder = row.encoder, .method = 4, .delay = row.delay, .padding = row.padding};
        const TMp3Info info = AnalyzeBytes(
            XingFrame(Cbr128, {.frames = 10u, .toc = true, .lame = lame}) + Frames(Cbr128, 3));
        ASSERT_TRUE(info.valid);
        // The encoder text is trimmed of blanks and control characters at both ends, and a byte
        // that is not valid UTF-8 becomes U+FFFD, written as EF BF BD.
        EXPECT_EQ(info.encoder, row.expectedEncoder);
        // Delay and padding are 12-bit fields, so 4095 is the largest each can hold.
        EXPECT_EQ(info.delay, row.delay);
        EXPECT_EQ(info.padding, row.padding);
        EXPECT_EQ(info.mode, mmVBR);
    }

    // An extension whose first byte is 0 is no extension: delay and padding stay absent.
    std::string frame = XingFrame(Cbr128, {.frames = 10u, .lame = TLameExtension{.method = 2}});
    // 36 is the Xing offset in a stereo MPEG-1 frame without CRC, and the "Xing" tag, its flags
    // and the frame count take the next 12 bytes, so this is the extension's first byte.
    frame[36 + 12] = '\0';
    TMp3Info info = AnalyzeBytes(frame + Frames(Cbr128, 3));
    EXPECT_EQ(info.mode, mmVBR);
    EXPECT_EQ(info.delay, -1);
    EXPECT_EQ(info.padding, -1);
    EXPECT_EQ(info.encoder, "");

    // Cut off by the end of the file: fewer than 24 bytes of the extension were read.
    frame = XingFrame(Cbr128, {.frames = 10u, .lame = TLameExtension{.method = 2}});
    // 23 bytes of the extension are one short of 24, so the LAME data is dropped: the delay stays
    // -1 and the mode stays VBR. With 24 bytes, method 2 gives ABR and the extension's default
    // delay of 576 is read.
    info = AnalyzeBytes(frame.substr(0, 36 + 12 + 23));
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.mode, mmVBR);
    EXPECT_EQ(info.delay, -1);
    info = AnalyzeBytes(frame.substr(0, 36 + 12 + 24));
    EXPECT_EQ(info.mode, mmABR);
    EXPECT_EQ(info.delay, 576);
}

TEST(AnalyzeMp3, Id3v2Tags)
{
    const std::string audio = Frames(Cbr128, 5);
    // Bytes 6 to 9 hold the tag size at seven bits per byte; these edits make the declared size
    // exceed the file.
    std::string bigSize = Id3v2(1000);
    bigSize[6] = 0x00;
    bigSize[7] = 0x00;
    bigSize[8] = 0x7F; // declares 16383 + 10 bytes, far more than the file
    std::string highBit = Id3v2(1000);
    // A size byte with its top bit set breaks the seven-bits-per-byte rule, so the tag is not
    // recognised.
    highBit[9] = static_cast<char>(0xE8);
    std::string badMajor = Id3v2(1000);
    badMajor[3] = static_cast<char>(0xFF);
    std::string badRevision = Id3v2(1000);
    badRevision[4] = static_cast<char>(0xFF);
    // clang-format off
    struct Row
    {
        const char* name;
        std::string bytes;
        // id3v2 is the size of the recognised tag, its 10-byte header included and 10 more for a
        // footer; when a tag is rejected, the search still finds the audio at 1010 by passing over
        // the tag's bytes.
        int64_t id3v2, audioStart;
    } rows[] = {
        {"tag of 1000 bytes",        Id3v2(1000) + audio,          1010, 1010},
        {"footer adds 20",           Id3v2(1000, true) + audio,    1020, 1020},
        {"ID3v2.3",                  Id3v2(300, false, 3) + audio, 310,  310 },
        {"empty tag",                Id3v2(0) + audio,             10,   10  },
        {"size byte 0x80 or more",   highBit + audio,              0,    1010},
        {"major version 0xFF",       badMajor + audio,             0,    1010},
        {"revision 0xFF",            badRevision + audio,          0,    1010},
        {"declared larger than file", bigSize + audio,             0,    1010},
        {"tag not at offset 0",      "\x01" + Id3v2(1000) + audio, 0,    1011},
        {"tag larger than its audio", Id3v2(static_cast<uint32_t>(audio.size())) + audio,
         static_cast<int64_t>(audio.size()) + 10, static_cast<int64_t>(audio.size()) + 10},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TMp3Info info = AnalyzeBytes(row.bytes);
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.id3v2, row.id3v2);
        EXPECT_EQ(info.audioStart, row.audioStart);
        // No row has an ID3v1 tag, so the audio always runs to the end of the file.
        EXPECT_EQ(info.audioEnd, static_cast<int64_t>(row.bytes.size()));
    }

    // A tag that fills the file exactly leaves nothing to search.
    TMp3Info info = AnalyzeBytes(Id3v2(500));
    // A valid tag is still reported, with id3v2 at 510, even though the analysis fails.
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.error, "no MPEG audio frames");
    EXPECT_EQ(info.id3v2, 510);
    // Shorter than a tag header.
    info = AnalyzeBytes(std::string("ID3\x04\x00\x00\x00\x00\x00", 9));
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.id3v2, 0);
}

TEST(AnalyzeMp3, Id3v1Tag)
{
    const std::string audio = Frames(Cbr128, 10);
    // 110 is the 100-byte tag body plus its 10-byte header; 4170 is 10 frames * 417.
    TMp3Info info = AnalyzeBytes(Id3v2(100) + audio + Id3v1());
    ASSERT_TRUE(info.valid);
    EXPECT_TRUE(info.id3v1);
    EXPECT_EQ(info.audioStart, 110);
    EXPECT_EQ(info.audioEnd, 110 + 4170);
    EXPECT_DOUBLE_EQ(info.duration, 4170 * 8 / 128000.0);

    // "TAG" must open the last 128 bytes exactly.
    info = AnalyzeBytes(audio + Id3v1() + "x");
    EXPECT_FALSE(info.id3v1);
    EXPECT_EQ(info.audioEnd, 4170 + 129);

    // A file shorter than the ID3v2 tag plus 128 bytes is not probed for an ID3v1 tag, even when
    // "TAG" stands 128 bytes before its end.
    const THeaderFields small{.mpeg = 25, .bitrate = 8, .sampleRate = 8000}; // 72 bytes
    std::string tag = Id3v2(200);
    // total is 210 + 72 = 282 bytes, and 282 - 128 = 154 lies inside the ID3v2 tag, so "TAG" there
    // is tag content and not an ID3v1 tag.
    const size_t total = tag.size() + 72;
    tag.replace(total - 128, 3, "TAG");
    info = AnalyzeBytes(tag + Frame(small));
    ASSERT_TRUE(info.valid);
    EXPECT_FALSE(info.id3v1);
    EXPECT_EQ(info.audioEnd, static_cast<int64_t>(total));
}

TEST(AnalyzeMp3, FrameInsideTheId3v1TagIsNoAudio)
{
    // Zeros and a tag whose title holds a valid header whose next frame lies past the end.
    const TMp3Info info = AnalyzeBytes(std::string(1000, '\0') + Id3v1(BE32(HeaderWord(Cbr128))));
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.error, "no MPEG audio frames");
    EXPECT_TRUE(info.id3v1);
    EXPECT_EQ(info.audioEnd, 1000);
    EXPECT_EQ(info.audioStart, 0);
    EXPECT_EQ(info.mode, mmUnknown);
    EXPECT_EQ(info.duration, 0);
}

TEST(AnalyzeMp3, FrameSearch)
{
    const std::string header = BE32(HeaderWord(Cbr128));
    const std::string frame = Frame(Cbr128);
    // clang-format off
    struct Row
    {
        const char* name;
        std::string bytes;
        bool valid;
        // In the unconfirmed row, the frame at 0 has only zeros 417 bytes on, so it is passed
        // over; the frame at 417 + 100 = 517 is confirmed by the one after it.
        int64_t audioStart;
    } rows[] = {
        {"empty file", "", false, 0},
        {"three bytes", header.substr(0, 3), false, 0},
        {"a lone header at the end of the file", header, true, 0},
        {"a truncated single frame", frame.substr(0, 100), true, 0},
        {"next header cut to 3 bytes", frame + header.substr(0, 3), false, 0},
        {"unconfirmed candidate passed over", frame + std::string(100, '\0') + Frames(Cbr128, 2),
         true, 517},
        {"0xFF bytes that are no header", std::string(50, '\xFF') + Frames(Cbr128, 2), true, 50},
        {"Layer II frames are not recognised",
         [] {
             std::string s = Frames(Cbr128, 4);
             for (size_t k = 0; k < s.size(); k += 417) {
                 // Byte 1 of each 417-byte frame becomes 0xFD, which sets the layer field to Layer
                 // II, so not one frame remains that the parser accepts.
                 s[k + 1] = static_cast<char>(0xFD);
             }
             return s;
         }(),
         false, 0},
        {"the next frame may differ in version and rate",
         Frame(Cbr128) + Frame({.mpeg = 2, .bitrate = 64, .sampleRate = 24000}), true, 0},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TMp3Info info = AnalyzeBytes(row.bytes);
        EXPECT_EQ(info.valid, row.valid);
        EXPECT_EQ(info.audioStart, row.audioStart);
        if (!row.valid) {
            EXPECT_EQ(info.error, "no MPEG audio frames");
        }
    }
}

TEST(AnalyzeMp3, SearchWindowEdge)
{
    // The search reads 131072 bytes from the end of the ID3v2 tag and examines indexes below
    // 131068; the rows also cross the places where the file is read piece by piece.
    const std::string audio = Frames(Cbr128, 3);
    for (const int64_t tag : {int64_t{0}, int64_t{1010}, int64_t{5000}}) {
        for (const int64_t gap :
             {0, 4090, 4091, 4092, 4093, 4096, 8188, 65536, 131000, 131067, 131068, 131100}) {
            SCOPED_TRACE("tag " + std::to_string(tag) + " gap " + std::to_string(gap));
            // Id3v2(n) yields n + 10 bytes, so tag - 10 is the body that makes the whole tag tag
            // bytes long.
            const std::string prefix = tag > 0 ? Id3v2(static_cast<uint32_t>(tag - 10)) : "";
            const TMp3Info info =
                AnalyzeBytes(prefix + std::string(static_cast<size_t>(gap), '\0') + audio);
            // 131068 is 131072 - 4: a start is examined only when its 4-byte header lies wholly in
            // what was read, so gap 131067 is found and 131068 is not.
            const bool inside = gap < 131068;
            EXPECT_EQ(info.valid, inside);
            // A failed search reports audioStart 0, while id3v2 keeps the tag's size.
            EXPECT_EQ(info.audioStart, inside ? tag + gap : 0);
            EXPECT_EQ(info.id3v2, tag);
        }
    }
}

TEST(AnalyzeMp3, FrameProbe)
{
    // 144 * 320000 / 44100 = 1044.9 gives 1044 bytes; 160 kbps gives 522.4, so 522.
    const THeaderFields f320{.bitrate = 320}; // 1044 bytes
    const THeaderFields f160{.bitrate = 160}; // 522 bytes
    // One 320 kbps frame after before 128 kbps frames, then after more of them.
    const auto mixed = [&](int before, int after) {
        return Frames(Cbr128, before) + Frame(f320) + Frames(Cbr128, after);
    };
    // clang-format off
    struct Row
    {
        const char* name;
        std::string bytes;
        TMp3Mode mode;
        int64_t frames;      // counted by the walk (VBR rows)
        int64_t walkedBytes; // their total length (VBR rows)
    } rows[] = {
        {"first 100 frames alike: CBR", mixed(100, 10), mmCBR, 0, 0},
        {"101st frame differs: CBR", Frames(Cbr128, 100) + Frames(f320, 5), mmCBR, 0, 0},
        {"100th frame differs: VBR", mixed(99, 10), mmVBR, 110, 109 * 417 + 1044},
        {"second frame differs", Frame(Cbr128) + Frame(f160) + Frames(Cbr128, 2), mmVBR, 4,
         3 * 417 + 522},
        {"walked past many read blocks", mixed(2, 2000), mmVBR, 2003, 2002 * 417 + 1044},
        {"walk ends at a broken frame", mixed(3, 5) + std::string(10, 'x') + Frames(Cbr128, 50),
         mmVBR, 9, 8 * 417 + 1044},
        {"probe ends at a broken frame", Frames(Cbr128, 5) + "junk" + Frames(f320, 5), mmCBR, 0,
         0},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TMp3Info info = AnalyzeBytes(row.bytes);
        ASSERT_TRUE(info.valid);
        // The probe compares only the first 100 frames: a differing frame among them makes the
        // file VBR and the whole stream is walked, while one at position 101 or later leaves it
        // CBR. A walk stops at the first broken frame, so the 50 frames after the junk are not
        // counted.
        EXPECT_EQ(info.mode, row.mode);
        if (row.mode == mmCBR) {
            EXPECT_EQ(info.bitrate, 128);
            // The CBR duration is the file bytes over 128 kbps, even when frames after the probe
            // run at 320 kbps.
            EXPECT_DOUBLE_EQ(info.duration, static_cast<double>(row.bytes.size()) * 8 / 128000.0);
        } else {
            // For 110 frames: 110 * 1152 / 44100 = 2.873 s.
            const double seconds = static_cast<double>(row.frames) * 1152 / 44100.0;
            EXPECT_DOUBLE_EQ(info.duration, seconds);
            // The walked bytes over that time: (109 * 417 + 1044) * 8 / 2.873 / 1000 = 129.45, so
            // 129 kbps.
            EXPECT_EQ(info.bitrate,
                      std::lround(static_cast<double>(row.walkedBytes) * 8 / seconds / 1000));
        }
    }

    // The walk stops at the ID3v1 tag, but a frame that starts before it counts in full.
    std::string bytes = mixed(1, 10) + Id3v1();
    TMp3Info info = AnalyzeBytes(bytes);
    EXPECT_EQ(info.mode, mmVBR);
    EXPECT_DOUBLE_EQ(info.duration, 12 * 1152 / 44100.0);
    const std::string lastCut = mixed(1, 10);
    // Cutting 100 bytes off the last frame still leaves 12 frames, since that frame starts before
    // the tag.
    info = AnalyzeBytes(lastCut.substr(0, lastCut.size() - 100) + Id3v1());
    EXPECT_DOUBLE_EQ(info.duration, 12 * 1152 / 44100.0);
}

#if !defined(_WIN32) // POSIX only
TEST(AnalyzeMp3, AbsurdAverageSaturates)
{
    // One frame and ~100 GB of (sparse) audio: the average does not fit 32 bits.
    TTempDir dir;
    const std::string path =
        dir.WriteFile("huge.mp3", XingFrame(Cbr128, {.frames = 1u}) + Frames(Cbr128, 2));
    // The file is stretched to 100 GiB with a hole; the Xing header promises 1 frame, 1152 / 44100
    // = 0.026 s, so the average is near 3.3e10 kbps, far above INT32_MAX, and is expected to
    // saturate there.
    ASSERT_EQ(truncate(path.c_str(), int64_t{100} << 30), 0) << std::strerror(errno);
    const TMp3Info info = AnalyzeMp3(path);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.bitrate, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(info.audioEnd, int64_t{100} << 30);
}
#endif

TEST(AnalyzeMp3, OpenFailuresNameTheFileAndReason)
{
    TTempDir dir;
    const std::string missing = dir / "missing.mp3";
    TMp3Info info = AnalyzeMp3(missing);
    EXPECT_FALSE(info.valid);
    EXPECT_NE(info.error.find(missing), std::string::npos) << info.error;
    EXPECT_NE(info.error.find(std::strerror(ENOENT)), std::string::npos) << info.error;
    EXPECT_EQ(info.delay, -1);
    EXPECT_EQ(info.padding, -1);
    // Even on failure, delay and padding stay -1 and audioEnd stays 0.
    EXPECT_EQ(info.audioEnd, 0);

    const std::string folder = dir / "folder.mp3";
    ASSERT_TRUE(platform::CreateDirectories(folder));
    // A directory with an MP3 name must fail too, with its path in the message.
    info = AnalyzeMp3(folder);
    EXPECT_FALSE(info.valid);
    EXPECT_NE(info.error.find(folder), std::string::npos) << info.error;
}

#if !defined(_WIN32) // POSIX only
TEST(AnalyzeMp3, FifoIsRefusedWithoutWaitingForAWriter)
{
    TTempDir dir;
    const std::string fifo = dir / "x.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The analysis runs on another thread, so a blocking open on the FIFO shows up as a timeout
    // instead of hanging the test.
    auto result = std::async(std::launch::async, [&] { return AnalyzeMp3(fifo); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Release the blocked open so that the test ends with a failure instead of hanging.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Waiting here keeps the thread from outliving fifo and dir, which the lambda holds by
        // reference.
        result.wait();
        if (fd >= 0) {
            close(fd);
        }
        FAIL() << "analysis blocked on a FIFO";
    }
    const TMp3Info info = result.get();
    EXPECT_FALSE(info.valid);
    EXPECT_NE(info.error.find(fifo), std::string::npos) << info.error;
    // The FIFO is refused as not a regular file, with its path in the message.
    EXPECT_NE(info.error.find("not a regular file"), std::string::npos) << info.error;
}
#endif

TEST(AnalyzeMp3, FailedReadsAreNoFramesAndFailedOpensGiveTheReason)
{
    TTempDir dir;
    const std::string path = dir.WriteFile("x.mp3", Id3v2(100) + Frames(Cbr128, 5) + Id3v1());
    struct Row
    {
        const char* operation;
        int error;
    } rows[] = {
        {"open", EACCES},
        {"read", EIO},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        // The hook returns row.error only for the named operation and 0 for every other one.
        platform::SetFaultHook([&](std::string_view operation, const std::string&) {
            return operation == row.operation ? row.error : 0;
        });
        const TMp3Info info = AnalyzeMp3(path);
        // Cleared straight after the call and before any check, so no later test runs with the
        // hook in place.
        platform::SetFaultHook(nullptr);
        EXPECT_FALSE(info.valid);
        if (row.error == EACCES) {
            EXPECT_NE(info.error.find(path), std::string::npos) << info.error;
            EXPECT_NE(info.error.find(std::strerror(EACCES)), std::string::npos) << info.error;
        } else {
            // A failed read looks like a file with no content: no tags, no frames, and no reason
            // in the message.
            EXPECT_EQ(info.error, "no MPEG audio frames");
            EXPECT_EQ(info.id3v2, 0);
            EXPECT_FALSE(info.id3v1);
        }
    }
}

// One reader serves file after file: nothing of a file read before (its cache, its size, its
// stream walk) may leak into the next one's record.
TEST(AnalyzeMp3, AReaderKeptAcrossFilesGivesEachFileItsOwnRecord)
{
    TTempDir dir;
    const THeaderFields at320{.mpeg = 1, .bitrate = 320, .sampleRate = 44100};
    std::string variable;
    for (int k = 0; k < 400; ++k) {
        // Alternating 128 and 320 kbps frames differ from the second frame on, so the probe makes
        // the file VBR and the whole stream is walked.
        variable += Frame(k % 2 == 0 ? Cbr128 : at320);
    }
    const std::string files[] = {
        dir.WriteFile("walked.mp3", Id3v2(70000) + variable + Id3v1()),
        dir.WriteFile("small.mp3", Frames(Cbr128, 3)),
        dir.WriteFile("junk.mp3", std::string(5000, 'j')),
        dir.WriteFile("xing.mp3", XingFrame(At48k, {.frames = 1000}) + Frames(At48k, 2)),
        (dir / "missing.mp3"),
    };
    TMp3Reader kept;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t k = 0; k < std::size(files); ++k) {
            // The second pass runs in reverse, so each file follows a different file from the one
            // it followed in the first pass.
            const std::string& file = files[pass == 0 ? k : std::size(files) - 1 - k];
            SCOPED_TRACE(file);
            TMp3Reader fresh;
            // A fresh reader per file gives the reference record, which the kept reader must match
            // field by field.
            const TMp3Info expected = AnalyzeMp3(file, fresh);
            const TMp3Info got = AnalyzeMp3(file, kept);
            EXPECT_EQ(got.valid, expected.valid);
            EXPECT_EQ(got.error, expected.error);
            EXPECT_EQ(got.mode, expected.mode);
            EXPECT_EQ(got.bitrate, expected.bitrate);
            EXPECT_EQ(got.duration, expected.duration);
            EXPECT_EQ(got.id3v2, expected.id3v2);
            EXPECT_EQ(got.id3v1, expected.id3v1);
            EXPECT_EQ(got.audioStart, expected.audioStart);
            EXPECT_EQ(got.audioEnd, expected.audioEnd);
        }
    }
    // The variable file is walked frame by frame; the fixture must really take that path.
    TMp3Reader fresh;
    EXPECT_EQ(AnalyzeMp3(files[0], fresh).mode, mmVBR);
}
