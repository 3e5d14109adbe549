// Damaged songs found by the analysis: real files written by the `lame` command, cut off or with
// frames replaced by zeros, against the same songs whole or with harmless extras.
#include "core/analysis/Mp3Info.h"
#include "core/songs/FileEntry.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace mp3fix;

namespace {

// With Rate, the default source is 12 s at 44.1 kHz, which gives the 0:12 in the expected texts.
constexpr int Rate = 44100;
constexpr double Seconds = 12.0;

// Songs are encoded by the lame command from generated PCM and analyzed from a file written in the
// temporary folder.
class Mp3Damage : public ::testing::Test
{
protected:
    // Seconds of song encoded with the given lame arguments; the bytes of the file.
    std::string Encode(const std::vector<std::string>& lameArgs, double seconds = Seconds,
                       int channels = 2)
    {
        // The sample count is seconds × Rate, e.g. 12 × 44100 = 529200; every call rewrites
        // source.wav and encoded.mp3.
        const std::string wav = dir.WriteFile(
            "source.wav", PcmWav(Rate, channels, static_cast<int64_t>(seconds * Rate)));
        std::vector<std::string> command = {"lame", "--quiet"};
        command.insert(command.end(), lameArgs.begin(), lameArgs.end());
        command.push_back(wav);
        command.push_back(dir / "encoded.mp3");
        std::string output;
        EXPECT_EQ(RunCommand(command, &output), 0) << output;
        return ReadFileBytes(dir / "encoded.mp3");
    }

    TMp3Info Analyze(const std::string& bytes)
    {
        // Each analysis overwrites song.mp3, so cases in one test never see each other's bytes.
        return AnalyzeMp3(dir.WriteFile("song.mp3", bytes));
    }

    // Only Info is set on the entry, so every other field keeps its default when IsCandidate
    // decides.
    static bool Candidate(const TMp3Info& info)
    {
        TFileEntry entry;
        entry.Info = info;
        return IsCandidate(entry, 0);
    }

    TTempDir dir;
};

// bytes with the part from fraction from to fraction to of its length overwritten by zeros.
std::string Zeroed(std::string bytes, double from, double to)
{
    // Both ends are truncated, e.g. 1000 bytes with 0.4 and 0.6 zero bytes 400 to 599; the byte at
    // b is kept.
    const auto a = static_cast<size_t>(static_cast<double>(bytes.size()) * from);
    const auto b = static_cast<size_t>(static_cast<double>(bytes.size()) * to);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(a),
              bytes.begin() + static_cast<std::ptrdiff_t>(b), '\0');
    return bytes;
}

std::string Cut(const std::string& bytes, double fraction)
{
    // Keeps the first size × fraction bytes, rounded down, e.g. 0.5 of 1001 bytes keeps 500.
    return bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
}

} // namespace

// A 0:12 song whose frames stop at 0:06, or that lacks 0:05 to 0:07: flagged, with the lengths
// the user is told, and not a candidate.
TEST_F(Mp3Damage, CutOrHoledSongsAreFlagged)
{
    const std::string cbr = Encode({"-b", "128"});
    const std::string vbr = Encode({"-V", "2"});
    // lame's -t leaves out the info frame, so this stream has no header that promises a length.
    const std::string bare = Encode({"-b", "128", "-t"});
    struct TCase
    {
        const char* name;
        std::string bytes;
        TMp3Damage damage;
        const char* text;
    };
    // Halving a 12 s song leaves 0:06, and zeroing 0.4 to 0.6 of it removes about 4.8 s to 7.2 s,
    // reported as 0:05 to 0:07; zeros that run to the end count as cut short rather than a hole.
    const std::vector<TCase> cases = {
        {"CBR download stopped halfway", Cut(cbr, 0.5), mdCutShort,
         "cut short: the header promises 0:12, the frames hold 0:06"},
        {"VBR download stopped halfway", Cut(vbr, 0.5), mdCutShort,
         "cut short: the header promises 0:12, the frames hold 0:06"},
        {"VBR with an ID3v1 tag after the cut", Cut(vbr, 0.5) + Id3v1(), mdCutShort,
         "cut short: the header promises 0:12, the frames hold 0:06"},
        {"download filled up with zeros", Zeroed(cbr, 0.5, 1.0), mdCutShort,
         "cut short: the header promises 0:12, the frames hold 0:06"},
        {"CBR frames zeroed in the middle", Zeroed(cbr, 0.4, 0.6), mdHole,
         "hole: no frames from 0:05 to 0:07"},
        {"VBR frames zeroed in the middle", Zeroed(vbr, 0.4, 0.6), mdHole,
         "hole: no frames from 0:05 to 0:07"},
        {"zeros in a stream without header", Zeroed(bare, 0.4, 0.6), mdHole,
         "hole: no frames from 0:05 to 0:07"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TMp3Info info = Analyze(c.bytes);
        ASSERT_TRUE(info.valid) << info.error;
        EXPECT_EQ(info.damage, c.damage);
        EXPECT_EQ(DamageText(info), c.text);
        EXPECT_FALSE(Candidate(info));
        // The note and the measured duration are only defined for a cut, where about 6 s of 12 s
        // remain.
        if (c.damage == mdCutShort) {
            EXPECT_EQ(DamageNote(info), "(the source was cut short: 0:06 of 0:12)");
            EXPECT_NEAR(info.duration, 6.0, 0.5);
        }
    }
}

// Songs as encoders and taggers leave them are never flagged: the frames that are there hold what
// the headers promise, give or take the last few.
TEST_F(Mp3Damage, WholeSongsAreNotFlagged)
{
    const std::string vbr = Encode({"-V", "2"});
    const std::string cbr = Encode({"-b", "128"});
    const std::string bare = Encode({"-b", "128", "-t"});
    // One frame's length for default header fields, used below to drop three frames' worth of
    // bytes from the end.
    const size_t frame = static_cast<size_t>(FrameLength({}));
    struct TCase
    {
        const char* name;
        std::string bytes;
        double promised; // 0: the headers promise nothing
    };
    // Dropping the last three frames must stay within tolerance, and a megabyte of zeros between
    // intact frames removes no time, so neither is damage.
    const std::vector<TCase> cases = {
        {"CBR 128", cbr, Seconds},
        {"CBR 320", Encode({"-b", "320"}), Seconds},
        {"VBR -V2", vbr, Seconds},
        {"ABR 160", Encode({"--abr", "160"}), Seconds},
        {"mono 64", Encode({"-m", "m", "-b", "64"}, Seconds, 1), Seconds},
        {"MPEG-2 22.05 kHz", Encode({"--resample", "22.05", "-V", "4"}), Seconds},
        {"VBR without header", Encode({"-V", "2", "-t"}), 0},
        {"CBR without header", bare, 0},
        {"short song", Encode({"-b", "128"}, 0.3), 0.3},
        {"tags at both ends", Id3v2(300000) + vbr + Id3v1(), Seconds},
        {"large APE tag after a stream without header",
         bare + ApeTag({{"Cover Art (Front)", std::string(400000, '\x11')}}), 0},
        {"the last three frames missing", cbr.substr(0, cbr.size() - 3 * frame), Seconds},
        {"1 MB of zeros put between frames",
         cbr.substr(0, cbr.size() / 2) + std::string(1 << 20, '\0') + cbr.substr(cbr.size() / 2),
         Seconds},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TMp3Info info = Analyze(c.bytes);
        ASSERT_TRUE(info.valid) << info.error;
        EXPECT_EQ(info.damage, mdNone) << DamageText(info);
        EXPECT_EQ(DamageText(info), "");
        EXPECT_TRUE(Candidate(info));
        // Headerless streams must report 0, while the rest must report their encoded length within
        // 0.1 s.
        EXPECT_NEAR(info.promisedSeconds, c.promised, 0.1);
    }
}

TEST(Mp3DamageRule, ToleranceAndNames)
{
    struct TCase
    {
        double held;
        double promised;
        bool shortOf;
    };
    // At 10 s, 9 held passes and 8.9 fails; at 600 s, 599 passes and 596 fails; nothing promised,
    // or more held than promised, is never short.
    const TCase cases[] = {
        {0.0, 0.0, false},     {10.0, 10.0, false},  {9.0, 10.0, false},  {8.9, 10.0, true},
        {599.0, 600.0, false}, {596.0, 600.0, true}, {44.0, 111.0, true}, {12.0, 10.0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " of " + std::to_string(c.promised));
        EXPECT_EQ(FallsShortOfPromise(c.held, c.promised), c.shortOf);
    }
    // Names match regardless of letter case, and a partial or empty name gives mdNone.
    EXPECT_EQ(Mp3DamageFromName("Cut Short"), mdCutShort);
    EXPECT_EQ(Mp3DamageFromName("HOLE"), mdHole);
    EXPECT_EQ(Mp3DamageFromName(""), mdNone);
    EXPECT_EQ(Mp3DamageFromName("cut"), mdNone);
}
