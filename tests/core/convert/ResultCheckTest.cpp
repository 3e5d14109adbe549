// The check of a finished result before it takes a song's place, and the receipt it gives: tags
// kept byte for byte except iTunSMPB (rewritten for the new frames) and MP3Gain's APE items,
// the fields that still describe the source named, and a spoiled result kept out.
#include "core/convert/ResultCheck.h"

#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"
#include "core/convert/Id3v2Fields.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

std::string BE32(uint32_t value)
{
    return mp3fix::BE32(value);
}

// An ID3v2.3 frame: id, size, two flag bytes, body.
std::string Frame23(const std::string& id, const std::string& body)
{
    return id + BE32(static_cast<uint32_t>(body.size())) + std::string(2, '\0') + body;
}

// An ID3v2.3 tag around frames, with padding after them.
std::string Tag23(const std::string& frames, std::size_t padding = 64)
{
    const auto size = static_cast<uint32_t>(frames.size() + padding);
    std::string tag = "ID3";
    tag += '\3';
    tag += '\0';
    tag += '\0'; // flags
    for (const int shift : {21, 14, 7, 0}) {
        tag += static_cast<char>((size >> shift) & 0x7F);
    }
    return tag + frames + std::string(padding, '\0');
}

// A text in UTF-16 little-endian with its byte-order mark.
std::string Utf16(const std::string& ascii)
{
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

std::string SmpbText(int64_t delay, int64_t padding, int64_t samples)
{
    char text[128];
    std::snprintf(text, sizeof text, " 00000000 %08llX %08llX %016llX 00000000 00000000",
                  static_cast<unsigned long long>(delay), static_cast<unsigned long long>(padding),
                  static_cast<unsigned long long>(samples));
    return text;
}

// A COMM frame with description iTunSMPB in Latin-1 (encoding 0) or UTF-16 (1).
std::string SmpbComment(const std::string& text, bool wide)
{
    if (!wide) {
        return Frame23("COMM", std::string("\0eng", 4) + "iTunSMPB" + std::string(1, '\0') + text);
    }
    return Frame23("COMM", std::string("\1eng", 4) + Utf16("iTunSMPB") + std::string(2, '\0') +
                               Utf16(text));
}

std::string Txxx(const std::string& description, const std::string& value)
{
    return Frame23("TXXX", std::string(1, '\0') + description + std::string(1, '\0') + value);
}

std::string TextFrame(const std::string& id, const std::string& text)
{
    return Frame23(id, std::string(1, '\0') + text);
}

class ResultCheck : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }
    void TearDown() override { SetResultSpoiler(nullptr); }

    // A 3-second CBR 320 song (132300 samples per channel) with every kind of tag: in front an
    // ID3v2.3 tag of the given frames, behind it an APE tag holding MP3Gain's item and a peak, a
    // Lyrics3 block and an ID3v1 tag.
    std::string TaggedSong(const std::string& name, const std::string& frames)
    {
        const std::string plain =
            convfix::Encode(dir, name + ".plain", 3.0, 2, 44100, {"-b", "320"});
        sourceInfo = AnalyzeMp3(plain);
        const std::string bytes = Tag23(frames) + ReadFileBytes(plain) +
                                  mp3fix::ApeTag({{"Artist", "Someone"},
                                                  {"MP3GAIN_MINMAX", "120,210"},
                                                  {"REPLAYGAIN_TRACK_PEAK", "0.98"}}) +
                                  mp3fix::Lyrics3v2("la la") + mp3fix::Id3v1("a title");
        return dir.WriteFile(name, bytes);
    }

    TTempDir dir;
    TMp3Info sourceInfo;
};

constexpr int64_t SongSamples = 132300;

// The receipt names each tag block, the fields changed on purpose and those that still describe
// the source; iTunSMPB carries the result's delay and padding in the convention of the source's
// value, at the same length, and every other byte of the tag is the source's.
TEST_F(ResultCheck, ReceiptAndItunSmpbOfAFullyTaggedSong)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "UTF-16 iTunSMPB" : "Latin-1 iTunSMPB");
        const std::string name = wide ? "wide.mp3" : "narrow.mp3";
        // The source's value adds the decoder's 529 samples to its LAME tag's delay.
        const std::string frames = TextFrame("TIT2", "A song") +
                                   SmpbComment(SmpbText(576 + 529, 1000, SongSamples), wide) +
                                   Txxx("replaygain_track_peak", "0.99") +
                                   TextFrame("TLEN", "999999") +
                                   TextFrame("TSSE", "LAME 3.100 -b 320");
        const std::string source = TaggedSong(name, frames);
        ASSERT_EQ(sourceInfo.delay, 576);
        const std::string sourceBytes = ReadFileBytes(source);

        const TConvertResult result = ConvertFile(source, convfix::ToFolder(dir / "out"), nullptr);
        ASSERT_EQ(result.status, csConverted) << result.message;
        EXPECT_EQ(result.sourceSamples, SongSamples);
        EXPECT_EQ(result.resultSamples, SongSamples);
        EXPECT_EQ(result.tags,
                  (std::vector<std::string>{"rewritten: iTunSMPB", "identical",
                                            "rewritten: MP3GAIN_MINMAX", "identical"}));
        EXPECT_EQ(result.rewritten, (std::vector<std::string>{"iTunSMPB", "MP3GAIN_MINMAX"}));
        EXPECT_EQ(result.describesSource,
                  (std::vector<std::string>{"TXXX:replaygain_track_peak", "TSSE", "TLEN",
                                            "APE:REPLAYGAIN_TRACK_PEAK"}));
        EXPECT_EQ(result.backupPath, "");

        const std::string out = ReadFileBytes(result.outputPath);
        const TMp3Info converted = AnalyzeMp3(result.outputPath);
        const std::size_t tagSize = Tag23(frames).size();
        ASSERT_EQ(converted.id3v2, static_cast<int64_t>(tagSize));
        platform::TFile file;
        ASSERT_TRUE(file.OpenRead(result.outputPath));
        TId3v2Fields fields;
        ASSERT_TRUE(ReadId3v2Fields(file, converted.id3v2, fields));
        ASSERT_TRUE(fields.smpb.found);
        EXPECT_EQ(fields.smpb.text,
                  SmpbText(converted.delay + 529, converted.padding - 529, SongSamples));
        // Every byte of the tag but the value's is the source's.
        std::string expected = sourceBytes.substr(0, tagSize);
        const std::string value = EncodeSmpbValue(
            fields.smpb, SmpbText(converted.delay + 529, converted.padding - 529, SongSamples));
        expected.replace(static_cast<std::size_t>(fields.smpb.offset), value.size(), value);
        EXPECT_EQ(out.substr(0, tagSize), expected);
        // The tags behind the audio: Lyrics3 and ID3v1 as they were.
        EXPECT_TRUE(out.ends_with(mp3fix::Lyrics3v2("la la") + mp3fix::Id3v1("a title")));
    }
}

// A song without tags has a receipt of absent blocks; an iTunSMPB whose fields are too narrow for
// the new numbers stays as it was and is named as describing the source.
TEST_F(ResultCheck, AbsentBlocksAndAnItunSmpbThatCannotBeRewritten)
{
    const std::string bare = convfix::Encode(dir, "bare.mp3", 2.0, 2, 44100, {"-b", "256"});
    TConvertResult result = ConvertFile(bare, convfix::ToFolder(dir / "out"), nullptr);
    ASSERT_EQ(result.status, csConverted) << result.message;
    EXPECT_EQ(result.tags, (std::vector<std::string>{"absent", "absent", "absent", "absent"}));
    EXPECT_TRUE(result.rewritten.empty());
    EXPECT_TRUE(result.describesSource.empty());

    const std::string narrow = TaggedSong("narrow.mp3", SmpbComment(" 0 1 2 3", false));
    result = ConvertFile(narrow, convfix::ToFolder(dir / "out"), nullptr);
    ASSERT_EQ(result.status, csConverted) << result.message;
    EXPECT_EQ(result.tags[tbId3v2], "identical");
    EXPECT_EQ(result.describesSource.front(), "COMM:iTunSMPB");
    EXPECT_EQ(ReadFileBytes(result.outputPath).substr(0, 40), ReadFileBytes(narrow).substr(0, 40));
}

// The byte offset of the last frame's header before end in bytes (from start on).
std::size_t LastFrameAt(const std::string& bytes, std::size_t start, std::size_t end)
{
    std::size_t at = start, last = start;
    TFrameHeader header;
    while (
        at + 4 <= end &&
        ParseFrameHeader(ReadBE32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at),
                         header) &&
        at + static_cast<std::size_t>(header.frameLength) <= end) {
        last = at;
        at += static_cast<std::size_t>(header.frameLength);
    }
    return last;
}

// A result spoiled after it was written never takes the song's place: the song and its folder
// stay exactly as they were, and the failure says what was wrong.
TEST_F(ResultCheck, ASpoiledResultStaysOut)
{
    using TSpoil = void (*)(std::string & bytes);
    struct TCase
    {
        const char* name;
        TSpoil spoil;
        const char* problem;
    };
    static const TCase cases[] = {
        {"ID3v2 byte changed", [](std::string& b) { b[12] ^= 1; },
         "ID3v2 tag differs from the source's"},
        {"ID3v1 byte changed", [](std::string& b) { b[b.size() - 5] ^= 1; },
         "ID3v1 tag differs from the source's"},
        {"APE item changed", [](std::string& b) { b[b.find("Someone")] = 'N'; },
         "APEv2 tag differs from the source's"},
        {"Lyrics3 changed", [](std::string& b) { b[b.find("la la")] = 'L'; },
         "Lyrics3 tag differs from the source's"},
        {"last frame cut",
         [](std::string& b) {
             const std::size_t tail = b.find("APETAGEX");
             const std::size_t last = LastFrameAt(b, Tag23(TextFrame("TIT2", "x")).size(), tail);
             b.erase(last, tail - last);
         },
         "samples, the source 132300"},
        {"audio garbled",
         [](std::string& b) {
             for (std::size_t i = b.size() / 2; i < b.size() / 2 + 3000; ++i) {
                 b[i] = static_cast<char>(i * 37);
             }
         },
         ""},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string song = TaggedSong(std::string(row.name) + ".mp3", TextFrame("TIT2", "x"));
        const auto before = convfix::Snapshot(dir.path());
        SetResultSpoiler([&row](const std::string& path) {
            std::string bytes = ReadFileBytes(path);
            row.spoil(bytes);
            platform::TFile file;
            ASSERT_TRUE(file.OpenWrite(path));
            ASSERT_TRUE(file.WriteAt(bytes.data(), bytes.size(), 0));
            if (static_cast<int64_t>(bytes.size()) < file.Size()) {
                std::filesystem::resize_file(path, bytes.size());
            }
        });
        TConvertOptions options = DefaultConvertOptions();
        options.keepBackup = true;
        options.minSavingPercent = 0;
        const TConvertResult result = ConvertFile(song, options, nullptr);
        EXPECT_EQ(result.status, csFailed);
        EXPECT_EQ(result.message.rfind("the result failed its check: ", 0), 0u) << result.message;
        EXPECT_NE(result.message.find(row.problem), std::string::npos) << result.message;
        EXPECT_EQ(convfix::Snapshot(dir.path()), before);
    }
}

} // namespace
