// Recording one conversion outcome in its entry, the counters and the cache, and the log lines
// of a batch run.
#include "core/convert/BatchRecord.h"

#include "core/convert/ConverterFixtures.h"
#include "core/songs/Placement.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh temp folder, an entry prefilled as a 320 kbps CBR file of 5000000 bytes
// with time 1000, an empty cache and default-constructed counts. The tests compare what
// RecordConvertOutcome leaves in these members against that starting point.
class BatchRecord : public ::testing::Test
{
protected:
    // The values set here are the baseline that later checks look for. The 320 bitrate should
    // survive when the produced file does not analyse, and time 1000 should survive when the
    // produced file cannot be stat'ed.
    void SetUp() override
    {
        // The entry as a scan left it: the original's analysis, size and time.
        entry.FullPath = dir / "song.mp3";
        entry.Size = 5000000;
        entry.MTime = 1000;
        entry.Info.valid = true;
        // Starting as CBR lets the in-place test see the mode switch to VBR, and the output-folder
        // test see it stay CBR.
        entry.Info.mode = mmCBR;
        entry.Info.mpeg = 1;
        entry.Info.bitrate = 320;
    }

    // entry.FullPath lies inside this folder, so encoding to "song.mp3" overwrites the very file
    // the entry names.
    TTempDir dir;
    TFileEntry entry;
    // Tests check Count() and dirty() to show which outcomes write an analysis into the cache and
    // which leave it alone.
    TScanCache cache;
    // These counts are shared by every RecordConvertOutcome call within a test, so they add up
    // across calls. One test relies on this to reach 3 converted.
    TBatchCounts counts;
};

TEST_F(BatchRecord, ConvertedInPlaceUpdatesEntryAndCache)
{
    // The encoder writes over the entry's own path, so the result sits where an in-place
    // conversion would leave it.
    const std::string produced = convfix::Encode(dir, "song.mp3", 2.0, 2, 44100, {"-V", "5"});
    const TMp3Info newInfo = AnalyzeMp3(produced);
    ASSERT_TRUE(newInfo.valid);
    // Requiring VBR guarantees the new analysis differs from the CBR baseline, so a copy of the
    // old analysis would fail the checks.
    ASSERT_EQ(newInfo.mode, mmVBR);
    int64_t size = 0, mtime = 0;
    // The file's real size and time are the values expected in entry.Size, entry.MTime and the
    // cache key.
    ASSERT_TRUE(GetFileSizeAndTime(produced, size, mtime));

    TConvertResult result;
    result.status = csConverted;
    result.outputPath = produced;
    result.oldSize = 5000000;
    result.newSize = size;
    // Presetting 7 shows the saving is added to the counter, not assigned. For example, a
    // 1200000-byte result would give 7 + 5000000 - 1200000 = 3800007.
    counts.saved = 7;
    const std::string line =
        RecordConvertOutcome(entry, result, DefaultConvertOptions(), &cache, counts);

    // Log lines pad their tag to one width: "OK" with four spaces, and "SKIP" or "FAIL" with two.
    // The path and " - " follow, then the status text.
    const std::string status = "converted: VBR " + std::to_string(newInfo.bitrate) + " kbps";
    EXPECT_EQ(line, "OK    " + entry.FullPath + " - " + status);
    EXPECT_EQ(entry.Status, fsConverted);
    EXPECT_EQ(entry.StatusText, status);
    // OrigSize comes from result.oldSize and NewSize from result.newSize. Size, by contrast, comes
    // from stat'ing the file; here newSize was set to that stat, so the two agree.
    EXPECT_EQ(entry.OrigSize, 5000000);
    EXPECT_EQ(entry.NewSize, size);
    EXPECT_EQ(entry.Size, size);
    EXPECT_EQ(entry.MTime, mtime);
    EXPECT_EQ(entry.Info.mode, mmVBR);
    EXPECT_EQ(counts.converted, 1);
    EXPECT_EQ(counts.saved, 7 + 5000000 - size);
    TMp3Info cached;
    // The lookup must use the new size and time: the new analysis is stored under the produced
    // file's identity, not the scan's.
    ASSERT_TRUE(cache.Lookup(entry.FullPath, size, mtime, cached));
    EXPECT_EQ(cached.bitrate, newInfo.bitrate);
    EXPECT_TRUE(cache.dirty());
}

// A produced file that no longer analyses: the status says only "converted", the entry and the
// cache keep the original's analysis; a file that cannot even be stat'ed keeps the old time.
TEST_F(BatchRecord, ConvertedInPlaceWhoseResultDoesNotAnalyse)
{
    // "not audio" is 9 bytes, which matches the newSize of 9 given below.
    const std::string produced = dir.WriteFile("song.mp3", "not audio");
    TConvertResult result;
    result.status = csConverted;
    result.outputPath = produced;
    result.oldSize = 5000000;
    result.newSize = 9;
    // When the analysis fails, the status has no mode or bitrate.
    EXPECT_EQ(RecordConvertOutcome(entry, result, DefaultConvertOptions(), &cache, counts),
              "OK    " + entry.FullPath + " - converted");
    // A stop that came once the renames had begun: the file is converted, and says so.
    TConvertResult late = result;
    // The copy keeps the first entry unchanged for the checks that follow. A null cache is
    // accepted.
    late.stopCameDuringSwap = true;
    TFileEntry again = entry;
    EXPECT_EQ(RecordConvertOutcome(again, late, DefaultConvertOptions(), nullptr, counts),
              "OK    " + entry.FullPath +
                  " - converted (completed: the stop came during the swap)");
    // The entry keeps the baseline analysis (320) but takes the stat'ed size of 9 from the
    // produced file.
    EXPECT_EQ(entry.Info.bitrate, 320);
    EXPECT_EQ(entry.Size, 9);
    TMp3Info cached;
    // The cache still gains an entry, keyed by the new size and time, but it holds the original's
    // analysis.
    ASSERT_TRUE(cache.Lookup(entry.FullPath, entry.Size, entry.MTime, cached));
    EXPECT_EQ(cached.bitrate, 320);

    // gone.mp3 is never created, so stat fails. Size then falls back to result.newSize (1234), and
    // MTime stays at 1000.
    TFileEntry gone = entry;
    gone.FullPath = dir / "gone.mp3";
    gone.MTime = 1000;
    result.outputPath = gone.FullPath;
    result.newSize = 1234;
    RecordConvertOutcome(gone, result, DefaultConvertOptions(), nullptr, counts);
    EXPECT_EQ(gone.Size, 1234);
    EXPECT_EQ(gone.MTime, 1000);
    // One count per call, over the three calls that share this counter.
    EXPECT_EQ(counts.converted, 3);
}

// Into an output folder the source did not change: its size, time, analysis and cache entry
// stay, and the status names where the result went.
TEST_F(BatchRecord, ConvertedIntoOutputFolderLeavesTheSourceRecord)
{
    // The result goes to out/song.mp3, and nothing is written at the entry's own path.
    const std::string produced =
        convfix::Encode(dir, "out/song.mp3", 2.0, 2, 44100, {"--abr", "128"});
    const TMp3Info newInfo = AnalyzeMp3(produced);
    ASSERT_EQ(newInfo.mode, mmABR);
    TConvertResult result;
    result.status = csConverted;
    result.outputPath = produced;
    result.oldSize = 5000000;
    result.newSize = 6000000; // larger than its source: the saving turns negative
    // Folder mode is what appends " (path)" to the line and " in the output folder" to the status
    // text.
    const TConvertOptions options = convfix::ToFolder(dir / "out");
    const std::string line = RecordConvertOutcome(entry, result, options, &cache, counts);
    const std::string converted = "converted: ABR " + std::to_string(newInfo.bitrate) + " kbps";
    EXPECT_EQ(line, "OK    " + entry.FullPath + " - " + converted + " (" + produced + ")");
    EXPECT_EQ(entry.StatusText, converted + " in the output folder");
    EXPECT_EQ(entry.Size, 5000000);
    EXPECT_EQ(entry.MTime, 1000);
    EXPECT_EQ(entry.Info.mode, mmCBR);
    // A result placed elsewhere writes nothing to the cache, so there is no entry and no dirty
    // flag.
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_FALSE(cache.dirty());
    // 5000000 - 6000000 = -1000000, added to counts that started at zero.
    EXPECT_EQ(counts.saved, -1000000);
}

TEST_F(BatchRecord, SkippedCancelledAndFailed)
{
    // The first three members of counts are converted, skipped and failed, in the order the
    // summary-line test shows.
    struct TOutcomeCase
    {
        const char* name;
        TConvertStatus status;
        std::string message;
        std::string line;
        TFileStatus entryStatus;
        std::string statusText;
        int64_t origSize;
        int64_t newSize;
        TBatchCounts counts;
    };
    const std::string path = dir / "song.mp3";
    // The skip message is passed in as given, not computed. The skipped row records both sizes,
    // 1000000 and 950001, yet adds nothing to saved.
    const TOutcomeCase cases[] = {
        {"skipped",
         csSkipped,
         "would save only 4.9 % (minimum 5 %): original kept",
         "SKIP  " + path + " - would save only 4.9 % (minimum 5 %): original kept",
         fsSkipped,
         "skipped: would save only 4.9 % (minimum 5 %): original kept",
         1000000,
         950001,
         {0, 1, 0, 0}},
        {"cancelled",
         csCancelled,
         "cancelled",
         "Cancelled " + path,
         fsNone,
         "",
         0,
         0,
         {0, 0, 0, 0}},
        {"failed",
         csFailed,
         "no audio decoded",
         "FAIL  " + path + " - no audio decoded",
         fsFailed,
         "failed: no audio decoded",
         0,
         0,
         {0, 0, 1, 0}},
    };
    for (const TOutcomeCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts from a copy of the fixture entry and fresh counts, so rows do not add
        // up.
        TFileEntry e = entry;
        TBatchCounts c;
        TConvertResult result;
        result.status = row.status;
        result.message = row.message;
        result.oldSize = 1000000;
        // oldSize is set for every row, but the expected OrigSize of 0 for cancelled and failed
        // shows those outcomes record no sizes.
        result.newSize = row.status == csSkipped ? 950001 : 0;
        EXPECT_EQ(RecordConvertOutcome(e, result, DefaultConvertOptions(), &cache, c), row.line);
        EXPECT_EQ(e.Status, row.entryStatus);
        EXPECT_EQ(e.StatusText, row.statusText);
        EXPECT_EQ(e.OrigSize, row.origSize);
        EXPECT_EQ(e.NewSize, row.newSize);
        // No outcome in this table changes the entry's file size.
        EXPECT_EQ(e.Size, entry.Size);
        EXPECT_EQ(c.converted, row.counts.converted);
        EXPECT_EQ(c.skipped, row.counts.skipped);
        EXPECT_EQ(c.failed, row.counts.failed);
        EXPECT_EQ(c.saved, 0);
        // Only the cancelled entry stays a candidate, so a later run takes it up again.
        EXPECT_EQ(IsCandidate(e, 256), row.status == csCancelled);
    }
    // Although the cache was passed to every row, none of these outcomes stores into it.
    EXPECT_EQ(cache.Count(), 0);
}

// The decoder's complaints end the file's line with their count, whatever the outcome; the entry's
// status text stays without it.
TEST_F(BatchRecord, DecoderWarningsEndTheLine)
{
    // One produced file serves every converted row.
    const std::string produced = convfix::Encode(dir, "song.mp3", 1.0, 2, 44100, {"-V", "5"});
    struct TWarningCase
    {
        const char* name;
        TConvertStatus status;
        int32_t warnings;
        std::string lineEnd;
    };
    // A count of 1 is written singular, and a count of 0 adds nothing. Skipped and failed lines
    // get the same suffix after their message.
    const TWarningCase cases[] = {
        {"converted, three", csConverted, 3, " kbps; 3 decoder warnings"},
        {"converted, one", csConverted, 1, " kbps; 1 decoder warning"},
        {"converted, none", csConverted, 0, " kbps"},
        {"skipped", csSkipped, 2, "original kept; 2 decoder warnings"},
        {"failed", csFailed, 74, "(decoder: big_values too large!); 74 decoder warnings"},
    };
    for (const TWarningCase& row : cases) {
        SCOPED_TRACE(row.name);
        TFileEntry e = entry;
        TConvertResult result;
        result.status = row.status;
        // Converted rows need a real output whose analysis gives the " kbps" ending.
        result.outputPath = row.status == csConverted ? produced : "";
        result.message = row.status == csSkipped ? "would save nothing (minimum 5 %): original kept"
                         : row.status == csFailed
                             ? "no audio decoded (decoder: big_values too large!)"
                             : "";
        result.decoderWarnings = row.warnings;
        // This is set in every row, but the expected endings carry only the count after the
        // semicolon. The text in the failed row comes from its message.
        result.firstDecoderWarning = "big_values too large!";
        const std::string line =
            RecordConvertOutcome(e, result, DefaultConvertOptions(), nullptr, counts);
        // This guards substr against a line shorter than the expected ending.
        ASSERT_GE(line.size(), row.lineEnd.size());
        EXPECT_EQ(line.substr(line.size() - row.lineEnd.size()), row.lineEnd) << line;
        // The warning count goes on the log line only, never into the status text.
        EXPECT_EQ(e.StatusText.find("decoder warning"), std::string::npos);
    }
}

TEST_F(BatchRecord, StartAndSummaryLines)
{
    TConvertOptions options = DefaultConvertOptions();
    // The defaults read as VBR V5 replacing in place. 12 takes "files" and 1 takes "file".
    EXPECT_EQ(BatchStartLine(12, options), "Converting 12 files, VBR V5, replacing in place");
    options.encodeMode = emABR;
    options.abrKbps = 160;
    options.outputMode = omFolder;
    options.outputFolder = "/srv/smaller";
    EXPECT_EQ(BatchStartLine(1, options), "Converting 1 file, ABR 160 kbps, to /srv/smaller");

    const TBatchCounts tenDone{10, 1, 0, 0};
    // The saved amount arrives already formatted. The final flag adds " (stopped)".
    EXPECT_EQ(BatchSummaryLine(tenDone, "152.34 MB", false),
              "Done: 10 converted, 1 skipped, 0 failed; saved 152.34 MB");
    EXPECT_EQ(BatchSummaryLine({2, 0, 0, 0}, "3.1 KB", true),
              "Done: 2 converted, 0 skipped, 0 failed; saved 3.1 KB (stopped)");
}

} // namespace
