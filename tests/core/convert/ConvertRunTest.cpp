// The rules of one run across its files, decided before any conversion: which files wait for
// another of the same target, which end at once, and that no result may take a source's place.
#include "core/convert/ConvertRun.h"

#include "core/convert/ConverterFixtures.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using TDecided = std::vector<std::pair<size_t, TConvertResult>>;

TConvertOptions Flat(const std::string& outputFolder, bool overwrite)
{
    TConvertOptions options = convfix::ToFolder(outputFolder);
    options.keepStructure = false;
    options.overwriteExisting = overwrite;
    return options;
}

TConvertResult Outcome(TConvertStatus status)
{
    TConvertResult result;
    result.status = status;
    return result;
}

// Of several sources with one final path, the later ones wait for the earlier one's outcome while
// files of other targets go on; they are refused only when it was written.
TEST(ConvertRun, SourcesOfOneTargetWaitForTheEarlierOutcome)
{
    TTempDir dir;
    const std::vector<std::string> files = {
        dir.WriteFile("cd1/01.mp3", "1"), dir.WriteFile("cd2/01.mp3", "2"),
        dir.WriteFile("other/x.mp3", "x"), dir.WriteFile("cd3/01.mp3", "3")};
    const std::string target = dir / "out/01.mp3";
    for (const TConvertStatus first : {csFailed, csSkipped, csCancelled, csConverted}) {
        SCOPED_TRACE(first);
        TConvertRun run(Flat(dir / "out", false), files);
        TDecided decided;
        EXPECT_EQ(run.Next(decided), 0u);
        EXPECT_EQ(run.Next(decided), 2u); // cd2 and cd3 wait, x goes on
        EXPECT_EQ(run.Next(decided), std::nullopt);
        EXPECT_FALSE(run.HandedOut());
        run.Record(2, Outcome(csConverted));
        EXPECT_EQ(run.Next(decided), std::nullopt);
        run.Record(0, Outcome(first));
        if (first == csConverted) {
            EXPECT_EQ(run.Next(decided), std::nullopt);
            ASSERT_EQ(decided.size(), 2u);
            for (const auto& [index, outcome] : decided) {
                EXPECT_EQ(outcome.status, csFailed);
                EXPECT_EQ(outcome.message, "another file of this run was written to " + target);
            }
            EXPECT_EQ(decided[0].first, 1u);
            EXPECT_EQ(decided[1].first, 3u);
        } else {
            EXPECT_EQ(run.Next(decided), 1u);
            EXPECT_EQ(run.Next(decided), std::nullopt); // cd3 waits for cd2 now
            run.Record(1, Outcome(csConverted));
            EXPECT_EQ(run.Next(decided), std::nullopt);
            ASSERT_EQ(decided.size(), 1u);
            EXPECT_EQ(decided[0].first, 3u);
            EXPECT_EQ(decided[0].second.message,
                      "another file of this run was written to " + target);
        }
        EXPECT_TRUE(run.HandedOut());
    }
}

// Replacing files of the output folder never replaces a song of the run, however it is named;
// without leave to replace, the conversion itself leaves an existing file alone.
TEST(ConvertRun, NoResultTakesThePlaceOfASongOfTheRun)
{
    TTempDir dir;
    const std::string top = dir.WriteFile("music/a.mp3", "top");
    const std::string sub = dir.WriteFile("music/sub/a.mp3", "sub");
    const std::string stored = dir.WriteFile("store/b.mp3", "stored");
    const std::string other = dir.WriteFile("other/b.mp3", "other");
    std::filesystem::create_hard_link(stored, dir / "music/b.mp3");
    const std::string refusal = ", itself a song of this run";
    struct TCase
    {
        const char* name;
        std::vector<std::string> files;
        bool overwrite;
        std::vector<std::string> early; // per file: the early failure, or empty
    };
    const TCase cases[] = {
        {"the other song's result onto a song, subfolder first",
         {sub, top},
         true,
         {"would replace " + top + refusal, ""}},
        {"the other song's result onto a song, subfolder last",
         {top, sub},
         true,
         {"", "would replace " + top + refusal}},
        {"onto a song named through the path below it",
         {sub, dir / "music/sub/../a.mp3"},
         true,
         {"would replace " + top + refusal, ""}},
        {"onto another name of a song",
         {stored, other},
         true,
         {"", "would replace " + dir / "music/b.mp3" + refusal}},
        {"without leave to replace", {sub, top}, false, {"", ""}},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        TConvertRun run(Flat(dir / "music", row.overwrite), row.files);
        for (size_t i = 0; i < row.files.size(); ++i) {
            TConvertResult outcome;
            const TConvertRun::TAdmission admission = run.Admit(i, outcome);
            if (row.early[i].empty()) {
                EXPECT_EQ(admission, TConvertRun::adConvert) << outcome.message;
                run.Record(i, Outcome(csFailed));
            } else {
                EXPECT_EQ(admission, TConvertRun::adDecided);
                EXPECT_EQ(outcome.status, csFailed);
                EXPECT_EQ(outcome.message, row.early[i]);
            }
        }
    }
}

// One song named twice (as given, through "..", through a link, under another hard link) is
// converted once: the later names end at once, whatever became of the first. In place, a song
// with other hard links is never replaced, and its later names say that instead.
TEST(ConvertRun, ASongNamedTwiceIsConvertedOnce)
{
    TTempDir dir;
    const std::string song = dir.WriteFile("music/song.mp3", "song");
    std::filesystem::create_hard_link(song, dir / "music/hard.mp3");
    std::vector<std::string> files = {song, song, dir / "music/../music/song.mp3",
                                      dir / "music/hard.mp3"};
#if !defined(_WIN32)
    std::filesystem::create_symlink(song, dir / "link.mp3");
    files.push_back(dir / "link.mp3");
#endif
    for (const TOutputMode mode : {omReplace, omFolder}) {
        SCOPED_TRACE(mode);
        TConvertOptions options = Flat(dir / "out", true);
        options.outputMode = mode;
        TConvertRun run(options, files);
        TDecided decided;
        EXPECT_EQ(run.Next(decided), 0u);
        EXPECT_EQ(run.Next(decided), std::nullopt);
        ASSERT_EQ(decided.size(), files.size() - 1);
        for (const auto& [index, outcome] : decided) {
            EXPECT_EQ(outcome.status, csSkipped);
            EXPECT_EQ(outcome.message, mode == omReplace
                                           ? "has other hard links"
                                           : "named twice in this run, converted once");
        }
        EXPECT_TRUE(run.HandedOut());
    }
}

// Files never handed out (the workers could not start) are taken once, in order.
TEST(ConvertRun, RemainingFilesAreTakenOnce)
{
    TTempDir dir;
    const std::vector<std::string> files = {dir.WriteFile("a/01.mp3", "a"),
                                            dir.WriteFile("b/01.mp3", "b"),
                                            dir.WriteFile("c/02.mp3", "c")};
    TConvertRun run(Flat(dir / "out", false), files);
    TDecided decided;
    EXPECT_EQ(run.Next(decided), 0u);
    EXPECT_EQ(run.TakeRemaining(), (std::vector<size_t>{1, 2}));
    EXPECT_TRUE(run.HandedOut());
    EXPECT_EQ(run.TakeRemaining(), std::vector<size_t>{});
    run.Record(0, Outcome(csFailed));
    EXPECT_EQ(run.Next(decided), std::nullopt);
    EXPECT_TRUE(decided.empty());
}

} // namespace
