// The mirror's pieces below the command: copy patterns, manifest lines and the journal, and the
// copy that never replaces a file.
#include "core/mirror/CopyPatterns.h"
#include "core/mirror/MirrorCopy.h"
#include "core/mirror/MirrorManifest.h"
#include "core/platform/Platform.h"
#include "support/TempDir.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// Tests the mirror's building blocks: matching file names against copy patterns, the
// one-line-per-file manifest format and its journal, and the copy that refuses to overwrite an
// existing target. The manifest tests round-trip records through ManifestLine and
// ParseManifestLine. They then simulate a killed run: changes noted after a Save survive only in
// the journal, the next Load replays the journal and ignores a torn last line, and the next Save
// folds them in and deletes the journal. The MirrorCopy tests inject failures through
// platform::SetFaultHook and use Leftovers to check that no working file is left beside the
// target.
TEST(CopyPatterns, MatchNamesWithoutRegardToCase)
{
    struct TCase
    {
        const char* patterns;
        const char* name;
        bool matches;
    };
    // "album.cue.bak" shows that a pattern must match the whole name, and "jpg" shows that "*.jpg"
    // needs the dot. Spaces around a pattern do not stop it from matching, and empty entries match
    // nothing. A "?" stands for exactly one character, so "CD10.m3u" fails. "*a*b*c" against
    // "xxaxxbxxbxc" only matches if the star after the first b takes "xxbx".
    const TCase cases[] = {
        {"*.jpg;*.cue", "Cover.JPG", true},
        {"*.jpg;*.cue", "album.cue", true},
        {"*.jpg;*.cue", "album.cue.bak", false},
        {"*.jpg", "jpg", false},
        {" *.txt ; ", "notes.TXT", true},
        {"folder.*", "Folder.png", true},
        {"cd?.m3u", "CD1.m3u", true},
        {"cd?.m3u", "CD10.m3u", false},
        {"*a*b*c", "xxaxxbxxbxc", true},
        {"", "anything", false},
        {";;", "anything", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.patterns) + " / " + c.name);
        EXPECT_EQ(TCopyPatterns(c.patterns).Matches(c.name), c.matches);
    }
    // The defaults take pictures, playlists and documents, but not audio such as flac.
    const TCopyPatterns defaults(DefaultCopyPatterns);
    for (const char* name : {"a.jpeg", "b.PNG", "c.m3u8", "d.nfo", "e.pdf", "f.webp"}) {
        EXPECT_TRUE(defaults.Matches(name)) << name;
    }
    EXPECT_FALSE(defaults.Matches("song.flac"));
}

TEST(MirrorManifest, LinesRoundTripAnyName)
{
    TMirrorRecord record;
    // The size is beyond 32 bits and the mtime is negative, so both must survive as signed 64-bit
    // values.
    record.size = 1234567890123;
    record.mtime = -5;
    record.action = maLinked;
    record.resultSize = 7;
    record.resultMtime = 1700000000000;
    // The names hold a quote, a backslash followed by n, UTF-8, invalid bytes and a real newline,
    // and each must come back byte for byte.
    for (const std::string& source :
         {std::string("Rock/\"Quoted\"\\n.mp3"), std::string("Caf\xc3\xa9/x.mp3"),
          std::string("bad\xff\xfe/name\n.mp3")}) {
        SCOPED_TRACE(source);
        const std::string line = ManifestLine(source, record);
        // The only newline is the terminator, so a newline inside a name must be escaped, which
        // keeps one record per line.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        std::string parsed;
        TMirrorRecord back;
        ASSERT_TRUE(ParseManifestLine(line, parsed, back));
        EXPECT_EQ(parsed, source);
        EXPECT_EQ(back.size, record.size);
        EXPECT_EQ(back.mtime, record.mtime);
        EXPECT_EQ(back.action, record.action);
        EXPECT_EQ(back.resultSize, record.resultSize);
        EXPECT_EQ(back.resultMtime, record.resultMtime);
    }
    std::string source;
    TMirrorRecord back;
    // The rejected lines are an object with no record fields, a truncated line, an unknown action
    // and an empty source.
    for (const char* broken : {R"({"format":"Vellumtrack-mirror","version":1})",
                               R"({"source":"a.mp3","size":1,"mtime":2,"action":"copied","resu)",
                               R"({"source":"a.mp3","size":1,"mtime":2,"action":"eaten",)"
                               R"("resultSize":1,"resultMtime":2})",
                               R"({"source":"","size":1,"mtime":2,"action":"copied",)"
                               R"("resultSize":1,"resultMtime":2})"}) {
        EXPECT_FALSE(ParseManifestLine(broken, source, back)) << broken;
    }
}

// Changes noted by a run that is then killed come back from the journal; a save folds them into
// the manifest and drops the journal.
TEST(MirrorManifest, JournalSurvivesAKill)
{
    TTempDir dir;
    const std::string folder = dir.path() + "/";
    TMirrorRecord copied;
    copied.action = maCopied;
    copied.size = 10;
    copied.resultSize = 10;
    std::string errorText;
    {
        TMirrorManifest first(folder);
        ASSERT_TRUE(first.Load(errorText));
        ASSERT_TRUE(first.Note("a.jpg", copied, errorText));
        ASSERT_TRUE(first.Note("b.jpg", copied, errorText));
        ASSERT_TRUE(first.Save(errorText)) << errorText;
        ASSERT_TRUE(first.Remove("a.jpg", errorText));
        // A default record is read back as maPending.
        ASSERT_TRUE(first.Note("c.mp3", TMirrorRecord{}, errorText));
    }
    // The last line of the journal torn by the kill.
    std::string journal = ReadFileBytes(dir / std::string(JournalFileName));
    dir.WriteFile(std::string(JournalFileName), journal + R"({"source":"d.mp3","si)");

    TMirrorManifest second(folder);
    ASSERT_TRUE(second.Load(errorText));
    // The replay drops a.jpg, keeps b.jpg and adds c.mp3, while the torn d.mp3 line is ignored.
    EXPECT_EQ(second.Find("a.jpg"), nullptr);
    ASSERT_NE(second.Find("b.jpg"), nullptr);
    EXPECT_EQ(second.Find("b.jpg")->action, maCopied);
    ASSERT_NE(second.Find("c.mp3"), nullptr);
    EXPECT_EQ(second.Find("c.mp3")->action, maPending);
    EXPECT_EQ(second.Find("d.mp3"), nullptr);
    ASSERT_TRUE(second.Save(errorText));
    EXPECT_FALSE(platform::EntryExists(dir / std::string(JournalFileName)));
    TMirrorManifest third(folder);
    ASSERT_TRUE(third.Load(errorText));
    // Only b.jpg and c.mp3 remain after the fold.
    EXPECT_EQ(third.Records().size(), 2u);
}

class MirrorCopy : public ::testing::Test
{
protected:
    // Clearing the hook here keeps an injected fault from reaching later tests when an assertion
    // inside a loop returns early.
    void TearDown() override { platform::SetFaultHook(nullptr); }

    // Everything in the target's folder but the target itself: working files left behind.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> names;
        (void)platform::ListDirectory(dir / "out", [&](std::string_view name, auto) {
            if (name != "song.mp3") {
                names.emplace_back(name);
            }
            return true;
        });
        return names;
    }

    TTempDir dir;
};

TEST_F(MirrorCopy, CopiesBytesAndTimeIntoNewFolders)
{
    // A source of several megabytes with a distinct tail makes any short or misordered copy differ
    // from it.
    const std::string source = dir.WriteFile("lib/song.mp3", std::string(3 << 20, 'x') + "end");
    ASSERT_TRUE(platform::SetFileTime(source, 1234567890123));
    const std::string target = dir / "out/song.mp3";
    // The false asks for a byte copy rather than a link, and nullptr means there is no stop
    // callback.
    EXPECT_EQ(CopyIntoPlace(source, target, false, nullptr).outcome, coCopied);
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(source));
    int64_t size = 0, mtime = 0;
    ASSERT_TRUE(platform::FileSizeAndTime(target, size, mtime));
    EXPECT_EQ(mtime, 1234567890123);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(MirrorCopy, NeverReplacesAndCleansUpAfterFailures)
{
    const std::string source = dir.WriteFile("lib/song.mp3", "new bytes");
    const std::string target = dir.WriteFile("out/song.mp3", "the user's own");
    // Both the copy and the link must refuse an existing target and leave the user's bytes
    // untouched.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "copy");
        EXPECT_EQ(CopyIntoPlace(source, target, link, nullptr).outcome, coTargetExists);
        EXPECT_EQ(ReadFileBytes(target), "the user's own");
    }
    // Each failure case below starts with no target.
    ASSERT_TRUE(platform::DeleteFile(target));

    struct TCase
    {
        const char* name;
        const char* operation;
        TCopyOutcome outcome;
    };
    const TCase cases[] = {
        {"disk full while writing", "write", coFailed},
        {"flush fails", "sync", coFailed},
        {"rename fails", "rename", coFailed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string operation = c.operation;
        // The reflink is refused too, so that the bytes go through write.
        platform::SetFaultHook([operation](std::string_view op, const std::string&) {
            // Every injected failure is ENOSPC, which is why each case expects "No space left on
            // device" in the error text.
            return op == operation ? ENOSPC : op == "clone" ? EOPNOTSUPP : 0;
        });
        const TCopyResult result = CopyIntoPlace(source, target, false, nullptr);
        // The hook is cleared before the checks so that EntryExists and the listing are not
        // faulted themselves.
        platform::SetFaultHook(nullptr);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_NE(result.errorText.find("No space left on device"), std::string::npos)
            << result.errorText;
        EXPECT_FALSE(platform::EntryExists(target));
        EXPECT_TRUE(Leftovers().empty());
    }
    // A stop before the rename leaves nothing either.
    EXPECT_EQ(CopyIntoPlace(source, target, false, [] { return true; }).outcome, coStopped);
    EXPECT_FALSE(platform::EntryExists(target));
    EXPECT_TRUE(Leftovers().empty());
}

} // namespace
