// Conversions that fail: each reason with its text, and after each the source unchanged and no
// temporary file left.
#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"
#include "core/songs/Placement.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// Every test here needs LAME loaded, and TearDown clears any fault hook so it cannot reach a later
// test.
class ConverterFailure : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }
    // This also covers a test that leaves early through a failed ASSERT while its hook is still
    // set.
    void TearDown() override { platform::SetFaultHook(nullptr); }

    // A stereo 44100 Hz CBR 320 source of the given length.
    std::string Source(const std::string& name, double seconds = 2.0)
    {
        return convfix::Encode(dir, name, seconds, 2, 44100, {"-b", "320"});
    }

    // Converts and checks what every failure shares: the status, no output, no new size, and
    // every file under the temp folder as it was before (so no temp file either).
    TConvertResult ExpectFailure(const std::string& source, const TConvertOptions& options,
                                 const std::string& message,
                                 const TConvertProgress& progress = nullptr)
    {
        // The snapshot, taken before the call, covers every file under the temp folder.
        const auto before = convfix::Snapshot(dir.path());
        const TConvertResult result = ConvertFile(source, options, progress);
        EXPECT_EQ(result.status, csFailed);
        EXPECT_EQ(result.message, message);
        EXPECT_EQ(result.outputPath, "");
        EXPECT_EQ(result.newSize, 0);
        // With a progress callback the test itself alters the source, so the comparison is
        // skipped; those callers check NoWorkingFiles instead.
        if (!progress) {
            EXPECT_EQ(convfix::Snapshot(dir.path()), before);
        }
        return result;
    }

    // True when no file name anywhere under the temp folder has the converter's working-file form.
    bool NoWorkingFiles() const
    {
        for (const auto& [name, bytes] : convfix::Snapshot(dir.path())) {
            if (IsWorkingFileName(FileNameOf(name))) {
                return false;
            }
        }
        return true;
    }

    TTempDir dir;
};

#if !defined(_WIN32) // POSIX only
// POSIX only because the setup uses symlink, mkdir and link directly.
TEST_F(ConverterFailure, ChecksBeforeAnyFileIsOpened)
{
    const std::string source = Source("music/song.mp3");
    const std::string text = dir.WriteFile("music/notes.mp3", "just some text, no audio here");
    // A file where a folder is expected makes "blocker/sub" impossible to create (ENOTDIR).
    dir.WriteFile("blocker", "a file where a folder is wanted");
    // "linked" names the music folder through a symlink.
    ASSERT_EQ(::symlink((dir / "music").c_str(), (dir / "linked").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "hard").c_str(), 0755), 0);
    // A second name of the source in "hard": writing there would overwrite the source under
    // another name.
    ASSERT_EQ(::link(source.c_str(), (dir / "hard/song.mp3").c_str()), 0);

    struct TPrecheckCase
    {
        const char* name;
        std::string file;
        std::string outputFolder; // empty: in place
        // True selects folder output, false in place.
        bool outputMode;
        std::string message;
    };
    const TPrecheckCase cases[] = {
        {"not an mp3", text, "", false, "not a readable MP3: no MPEG audio frames"},
        {"missing file", dir / "music/gone.mp3", "", false,
         "cannot open " + dir / "music/gone.mp3" + ": No such file or directory"},
        {"no output folder", source, "", true, "output folder is not set"},
        {"output folder is the source's", source, dir / "music", true,
         "output folder would overwrite the source file"},
        {"same folder spelt with dots", source, dir / "music/../music/.", true,
         "output folder would overwrite the source file"},
        {"same folder through a link", source, dir / "linked", true,
         "output folder would overwrite the source file"},
        {"a hard link of the source at the target", source, dir / "hard", true,
         "output folder would overwrite the source file"},
        {"folder cannot be created", source, dir / "blocker/sub", true,
         "cannot create folder " + dir / "blocker/sub/" + ": Not a directory"},
    };
    for (const TPrecheckCase& row : cases) {
        SCOPED_TRACE(row.name);
        TConvertOptions options = convfix::ToFolder(row.outputFolder);
        options.outputMode = row.outputMode ? omFolder : omReplace;
        const TConvertResult result = ExpectFailure(row.file, options, row.message);
        // None of these checks records the source's size, unlike the read faults below, which
        // report it.
        EXPECT_EQ(result.oldSize, 0);
    }
}
#endif

TEST_F(ConverterFailure, LameNotLoaded)
{
    const std::string source = Source("song.mp3");
    // The source was encoded while LAME was loaded; only the conversion runs without it.
    UnloadLame();
    const TConvertResult result =
        ExpectFailure(source, DefaultConvertOptions(), "LAME library not loaded");
    EXPECT_EQ(result.oldSize, 0);
}

// A file that analyses as valid but holds only the frame that carries the VBR header: the
// decoder never gives a sample.
TEST_F(ConverterFailure, DecoderThatNeverYieldsSamples)
{
    const std::string full = Source("full.mp3");
    const TMp3Info info = AnalyzeMp3(full);
    const std::string bytes = ReadFileBytes(full);
    TFrameHeader header;
    const auto byte = [&](std::size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]));
    };
    // The first four bytes are joined most significant first to form the frame header.
    ASSERT_TRUE(ParseFrameHeader(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3), header));
    // With audio starting at byte 0, the first frame begins the file, so its length cuts out
    // exactly that frame.
    ASSERT_EQ(info.audioStart, 0);
    const std::string source =
        dir.WriteFile("tagonly.mp3", bytes.substr(0, static_cast<std::size_t>(header.frameLength)));
    ASSERT_TRUE(AnalyzeMp3(source).valid);
    const TConvertResult result =
        ExpectFailure(source, DefaultConvertOptions(), "no audio decoded");
    // The size is recorded before decoding fails: the one-frame file's length.
    EXPECT_EQ(result.oldSize, header.frameLength);
}

// Files joined from parts of different rate or channel count: the encoder set up for the first
// part must not take the rest.
TEST_F(ConverterFailure, StreamThatChangesRateOrChannelsPartway)
{
    // "-t" leaves out the tag frame; p4 and p5 keep it, so each join is tried with and without a
    // leading tag.
    const std::string stereo44 = convfix::Encode(dir, "p1.mp3", 2.0, 2, 44100, {"-b", "192", "-t"});
    const std::string stereo48 = convfix::Encode(dir, "p2.mp3", 2.0, 2, 48000, {"-b", "192", "-t"});
    const std::string mono44 =
        convfix::Encode(dir, "p3.mp3", 2.0, 1, 44100, {"-b", "192", "-t", "-m", "m"});
    const std::string taggedMono44 =
        convfix::Encode(dir, "p4.mp3", 2.0, 1, 44100, {"-V", "2", "-m", "m"});
    const std::string taggedStereo44 = convfix::Encode(dir, "p5.mp3", 2.0, 2, 44100, {"-V", "2"});
    struct TJoinCase
    {
        const char* name;
        std::string first;
        std::string second;
    };
    const TJoinCase cases[] = {
        {"rate changes", stereo44, stereo48},
        {"stereo then mono", stereo44, mono44},
        {"mono then stereo", mono44, stereo44},
        {"tagged mono then stereo", taggedMono44, stereo44},
        {"tagged stereo then mono", taggedStereo44, mono44},
        {"tagged stereo then another rate", taggedStereo44, stereo48},
    };
    for (const TJoinCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The raw bytes are simply concatenated, so the second part's frames follow the first's
        // directly.
        const std::string source = dir.WriteFile(
            std::string(row.name) + ".mp3", ReadFileBytes(row.first) + ReadFileBytes(row.second));
        const std::string original = ReadFileBytes(source);
        const TConvertResult result = ConvertFile(source, DefaultConvertOptions(), nullptr);
        EXPECT_EQ(result.status, csFailed);
        EXPECT_EQ(result.message, "sample rate or channel count changes within the stream");
        // After the failure, the source is byte for byte unchanged and no working file remains.
        EXPECT_EQ(ReadFileBytes(source), original);
        EXPECT_TRUE(NoWorkingFiles());
    }
}

// A read fault of the file layer while the source is read, and a source that another program
// changes while it is converted.
TEST_F(ConverterFailure, SourceReadFaultsAndChanges)
{
    const std::string source = Source("song.mp3", 4.0);
    const std::string original = ReadFileBytes(source);
    const auto sourceSize = static_cast<int64_t>(original.size());

    // Rows alter the source, so each row starts by rewriting the original bytes.
    const auto restore = [&] { dir.WriteFile("song.mp3", original); };
    struct TChangeCase
    {
        const char* name;
        std::function<void()> change; // run from the first progress call
        std::string message;
    };
    bool failReads = false;
    // The hook returns an errno to inject, or 0 for none. Only reads of the source fail, and only
    // once failReads is set.
    platform::SetFaultHook([&](std::string_view operation, const std::string& path) {
        return failReads && operation == "read" && path == source ? EIO : 0;
    });
    const TChangeCase cases[] = {
        {"a read fails", [&] { failReads = true; },
         "cannot read " + source + ": Input/output error"},
        {"the file shrinks", [&] { ASSERT_EQ(::truncate(source.c_str(), 20000), 0); },
         "unexpected end of " + source + " (the file shrank)"},
        {"another program writes to it", [&] { dir.WriteFile("song.mp3", original + "more"); },
         "source file changed during conversion"},
        {"only its time changes", [&] { ASSERT_TRUE(platform::SetFileTime(source, 1000)); },
         "source file changed during conversion"},
        {"it is replaced by another file",
         [&] {
             // The copy has the same bytes and, once set, the same time, so only the file's
             // identity tells it apart.
             const std::string copy = dir.WriteFile("copy.mp3", original);
             int64_t size = 0, time = 0;
             ASSERT_TRUE(platform::FileSizeAndTime(source, size, time));
             ASSERT_TRUE(platform::SetFileTime(copy, time));
             // Moved away first: on Windows a deleted file keeps its name while the conversion
             // holds it open.
             const std::string gone = dir / "gone.mp3";
             ASSERT_TRUE(platform::RenameNoReplace(source, gone));
             ASSERT_TRUE(platform::DeleteFile(gone));
             ASSERT_TRUE(platform::RenameNoReplace(copy, source));
         },
         "source file changed during conversion"},
    };
    // Each row restores the file and clears failReads before converting.
    for (const TChangeCase& row : cases) {
        SCOPED_TRACE(row.name);
        restore();
        failReads = false;
        // The flag makes the change run on the first progress call only.
        bool changed = false;
        const TConvertResult result = ExpectFailure(source, DefaultConvertOptions(), row.message,
                                                    [&](int64_t, int64_t, bool&) {
                                                        if (!changed) {
                                                            changed = true;
                                                            row.change();
                                                        }
                                                    });
        // The size is recorded before the change is caught: the full original length.
        EXPECT_EQ(result.oldSize, sourceSize);
        EXPECT_TRUE(NoWorkingFiles());
        // No ".~old" name is left behind by any of these failures.
        EXPECT_FALSE(platform::FileExists(source + ".~old"));
    }
}

// Failures of the temporary file and of the placement leave the source under its name, or say
// where it is when even the way back failed.
TEST_F(ConverterFailure, TemporaryFileAndPlacementFaults)
{
    const std::string source = Source("song.mp3");
    const std::string original = ReadFileBytes(source);
    // The working file's name is drawn at random: the hook learns it as the converter uses it.
    std::string temp;
    // Matching a name records it in temp as a side effect, so the message functions can build
    // their text after the conversion.
    const auto isTemp = [&](const std::string& p) {
        if (IsWorkingFileFor(FileNameOf(p), "song.mp3")) {
            temp = p;
            return true;
        }
        return false;
    };
    struct TFaultCase
    {
        const char* name;
        std::function<int(std::string_view, const std::string&)> hook;
        // A function, because temp is known only once the conversion has used it.
        std::function<std::string()> message;
        // Where the original bytes must be found after the failure.
        std::string originalAt;
    };
    const TFaultCase cases[] = {
        {"temp cannot be created",
         [&](std::string_view op, const std::string& p) {
             return op == "create" && isTemp(p) ? EACCES : 0;
         },
         [&] { return "cannot create " + temp + ": Permission denied"; }, source},
        {"write fails (disk full)",
         [&](std::string_view op, const std::string& p) {
             return op == "write" && isTemp(p) ? ENOSPC : 0;
         },
         [&] { return "cannot write " + temp + ": No space left on device"; }, source},
        {"temp cannot be renamed, the source comes back",
         [&](std::string_view op, const std::string& p) {
             return op == "rename" && isTemp(p) ? EIO : 0;
         },
         [&] { return "cannot rename " + temp + " to " + source + ": Input/output error"; },
         source},
        {"neither the temp nor the source can be renamed back",
         [&](std::string_view op, const std::string& p) {
             // Renaming ".~old" back fails too, so the original stays under that name and the
             // message says so.
             return op == "rename" && (isTemp(p) || p == source + ".~old") ? EIO : 0;
         },
         [&] {
             return "cannot rename " + temp + " to " + source +
                    ": Input/output error; the original is at " + source + ".~old";
         },
         source + ".~old"},
    };
    for (const TFaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The hook is set only around the conversion, so reading the files afterwards is not
        // faulted.
        platform::SetFaultHook(row.hook);
        const TConvertResult result = ConvertFile(source, DefaultConvertOptions(), nullptr);
        platform::SetFaultHook(nullptr);
        EXPECT_EQ(result.status, csFailed);
        EXPECT_EQ(result.message, row.message());
        EXPECT_EQ(ReadFileBytes(row.originalAt), original);
        // The temp file is removed in every case.
        EXPECT_FALSE(platform::EntryExists(temp));
        if (row.originalAt != source) {
            // Putting the original back lets the next row start from the source path.
            ASSERT_TRUE(platform::RenameNoReplace(row.originalAt, source));
        }
        EXPECT_EQ(convfix::Snapshot(dir.path()).count("song.mp3.~old"), 0u);
    }
}

// Two decodes at once must not mix their audio: LAME's decoder shares one output buffer.
TEST_F(ConverterFailure, DecodesInTwoThreadsStayApart)
{
    // Different channel counts and rates, so output mixed between the two decodes would change
    // both checksums.
    const std::string a = convfix::Encode(dir, "a.mp3", 6.0, 2, 44100, {"-b", "256"});
    const std::string b = convfix::Encode(dir, "b.mp3", 6.0, 1, 22050, {"-b", "64", "-m", "m"});
    const auto checksum = [](const std::string& path) {
        const TMp3Info info = AnalyzeMp3(path);
        std::string bytes = ReadFileBytes(path);
        // Cutting at audioEnd keeps trailing tag bytes out of the decoder.
        bytes.resize(static_cast<std::size_t>(info.audioEnd));
        TDecodeSession decoder;
        // Each 16-bit sample is XORed in, then multiplied, so the value depends on every sample
        // and on their order.
        uint64_t sum = 1469598103934665603ull;
        const TFrameSink sink = [&](const TDecodedFrame& frame) {
            for (int i = 0; i < frame.count; ++i) {
                sum = (sum ^ static_cast<uint16_t>(frame.left[i])) * 1099511628211ull;
                // The right channel is hashed only for two-channel frames.
                if (frame.header->stereo == 2) {
                    sum = (sum ^ static_cast<uint16_t>(frame.right[i])) * 1099511628211ull;
                }
            }
            return true;
        };
        // Fed in 2048-byte blocks; the last block takes whatever remains.
        for (std::size_t at = 0; at < bytes.size(); at += 2048) {
            decoder.Feed(reinterpret_cast<unsigned char*>(bytes.data() + at),
                         std::min<std::size_t>(2048, bytes.size() - at), sink);
        }
        return sum;
    };
    // Single-thread checksums serve as the reference for the concurrent rounds.
    const uint64_t aAlone = checksum(a);
    const uint64_t bAlone = checksum(b);
    // Three rounds give the two decodes more chances to overlap.
    for (int round = 0; round < 3; ++round) {
        uint64_t aTogether = 0;
        uint64_t bTogether = 0;
        // b decodes on another thread while a decodes here; each must match its result when
        // decoded alone.
        std::thread other([&] { bTogether = checksum(b); });
        aTogether = checksum(a);
        other.join();
        EXPECT_EQ(aTogether, aAlone);
        EXPECT_EQ(bTogether, bAlone);
    }
}

} // namespace
