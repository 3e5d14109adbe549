/*
 * Tests the planning rules: PlanKey names the encoder settings, PlanVerdict and ReasonText judge
 * and explain each file, TPlanSummary totals a collection, and TCollectionBands groups files by
 * bitrate band and mode. Song, Planned and Context supply defaults that fit together: a 320 kbps
 * CBR song, a minimum bitrate of 256, replace mode, a 5 % minimum saving and the key "V5q2". A
 * prediction counts only when its key equals the context's key, so Planned uses that key unless it
 * is told otherwise.
 */
#include "core/plan/Plan.h"

#include <gtest/gtest.h>

namespace {

// A valid 320 kbps CBR file of one million bytes, never handled.
TFileEntry Song(int64_t size = 1000000, int32_t kbps = 320, TMp3Mode mode = mmCBR)
{
    TFileEntry entry;
    entry.FullPath = "/music/a.mp3";
    entry.Size = size;
    entry.Info.valid = true;
    entry.Info.bitrate = kbps;
    entry.Info.mode = mode;
    entry.Info.duration = 60;
    return entry;
}

TFileEntry Planned(int64_t size, int64_t predicted, const std::string& key = "V5q2",
                   float seconds = 2)
{
    TFileEntry entry = Song(size);
    entry.PredictedSize = predicted;
    entry.PredictedKey = key;
    entry.PredictedSeconds = seconds;
    return entry;
}

TPlanContext Context(TOutputMode outputMode = omReplace, int32_t minSaving = 5)
{
    TPlanContext context;
    context.minBitrate = 256;
    context.outputMode = outputMode;
    context.minSavingPercent = minSaving;
    context.key = "V5q2";
    return context;
}

TEST(PlanKey, NamesTheModeItsValueAndTheAlgorithmQuality)
{
    TConvertOptions options;
    options.encodeMode = emVBR;
    options.vbrQuality = 5;
    options.abrKbps = 160;
    options.algoQuality = 2;
    // The letter and value come from the mode (V with vbrQuality, A with abrKbps), and q is
    // followed by algoQuality; the value of the other mode never appears.
    EXPECT_EQ(PlanKey(options), "V5q2");
    options.encodeMode = emABR;
    EXPECT_EQ(PlanKey(options), "A160q2");
    options.algoQuality = 7;
    EXPECT_EQ(PlanKey(options), "A160q7");
    // What only the placement depends on does not change the key.
    options.outputMode = omFolder;
    options.minSavingPercent = 30;
    EXPECT_EQ(PlanKey(options), "A160q7");
}

TEST(PlanReason, EveryVerdictWithItsText)
{
    TFileEntry unreadable;
    unreadable.Size = 100;
    unreadable.Info.error = "no MPEG audio frames";

    TFileEntry cutShort = Song();
    cutShort.Info.damage = mdCutShort;
    cutShort.Info.promisedSeconds = 111;
    cutShort.Info.duration = 44;

    TFileEntry converted = Planned(1000000, 700000);
    converted.Status = fsConverted;
    TFileEntry skipped = Song();
    skipped.Status = fsSkipped;
    TFileEntry failed = Song();
    failed.Status = fsFailed;

    TFileEntry otherKey = Planned(1000000, 1200000, "A192q2");

    struct TCase
    {
        const char* name;
        TFileEntry entry;
        TPlanContext context;
        TPlanVerdict verdict;
        std::string reason;
    };
    // Saving 50000 of 1000000 bytes is exactly 5 % and still qualifies, but 49999 bytes appears as
    // "about 4 %". The minimum saving applies only in replace mode, since 3 % into a folder is a
    // candidate. Growth is refused in both modes: 12.04 % reads as 12, and a single byte still
    // reads as 1 %. A prediction under another key is ignored, and 111 seconds prints as 1:51.
    const TCase cases[] = {
        {"candidate without a prediction", Song(), Context(), pvCandidate, "candidate"},
        {"candidate that saves enough", Planned(1000000, 600000), Context(), pvCandidate,
         "candidate"},
        {"exactly the minimum saving", Planned(1000000, 950000), Context(), pvCandidate,
         "candidate"},
        {"one byte short of the minimum", Planned(1000000, 950001), Context(), pvSavesTooLittle,
         "would save only about 4 % (minimum 5 %)"},
        {"saves 3 %", Planned(1000000, 970000), Context(), pvSavesTooLittle,
         "would save only about 3 % (minimum 5 %)"},
        {"saves 3 % into a folder", Planned(1000000, 970000), Context(omFolder), pvCandidate,
         "candidate"},
        {"same size, no minimum", Planned(1000000, 1000000), Context(omReplace, 0), pvCandidate,
         "candidate"},
        {"grows by 12 %", Planned(1000000, 1120000), Context(omFolder), pvGrows,
         "would grow by about 12 %"},
        {"grows in place", Planned(1000000, 1120400), Context(), pvGrows,
         "would grow by about 12 %"},
        {"grows by a byte", Planned(1000000, 1000001), Context(omFolder), pvGrows,
         "would grow by about 1 %"},
        {"a prediction under other settings", otherKey, Context(), pvCandidate, "candidate"},
        {"below the minimum bitrate", Song(1000000, 192), Context(), pvLowBitrate,
         "below the minimum bitrate (192 < 256 kbps)"},
        {"a low bitrate that would also grow", Planned(1000000, 1200000),
         [] {
             TPlanContext c = Context();
             // Raising the minimum just above the song's 320 kbps shows that the bitrate verdict
             // wins over the growth prediction.
             c.minBitrate = 321;
             return c;
         }(),
         pvLowBitrate, "below the minimum bitrate (320 < 321 kbps)"},
        {"unreadable", unreadable, Context(), pvUnreadable,
         "could not be read: no MPEG audio frames"},
        {"cut short", cutShort, Context(), pvDamaged,
         "cut short: the header promises 1:51, the frames hold 0:44"},
        {"converted", converted, Context(), pvHandled, "converted since the scan"},
        {"skipped", skipped, Context(), pvHandled, "skipped since the scan"},
        {"failed", failed, Context(), pvHandled, "failed since the scan"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlanVerdict(c.entry, c.context), c.verdict);
        EXPECT_EQ(ReasonText(c.entry, c.context), c.reason);
        // Only the two verdicts that come from a prediction count as left out; handled, damaged or
        // unreadable files do not.
        const bool leftOut = c.verdict == pvGrows || c.verdict == pvSavesTooLittle;
        EXPECT_EQ(LeftOutByPrediction(c.entry, c.context), leftOut);
        EXPECT_EQ(IsPlannedCandidate(c.entry, c.context), c.verdict == pvCandidate);
        // A file left out by its prediction still meets the candidate rule: chosen explicitly,
        // it is converted.
        if (leftOut) {
            EXPECT_TRUE(IsCandidate(c.entry, c.context.minBitrate));
        }
    }
}

TEST(PlanSummary, TotalsOfCandidatesPlannedAndLeftOut)
{
    const TPlanContext context = Context();
    TFileEntry low = Song(500000, 128);
    TFileEntry converted = Planned(1000000, 500000);
    converted.Status = fsConverted;

    TPlanSummary summary;
    for (const TFileEntry& entry :
         {Planned(1000000, 600000, "V5q2", 3), Planned(2000000, 1000000, "V5q2", 8), Song(4000000),
          Planned(1000000, 1100000), low, converted}) {
        summary.Add(entry, context);
    }
    // The candidates are the two saving plans and the 4000000-byte song with no prediction,
    // 7000000 bytes in all. The growing plan is left out, and the low-bitrate and converted files
    // count only as files. The two plans predict 600000 + 1000000 = 1600000 bytes, saving 1400000,
    // and 3 + 8 = 11 seconds. The summary is not complete because the 4000000-byte song has no
    // prediction.
    EXPECT_EQ(summary.files, 6);
    EXPECT_EQ(summary.candidates, 3);
    EXPECT_EQ(summary.candidateSize, 7000000);
    EXPECT_EQ(summary.planned, 2);
    EXPECT_EQ(summary.plannedSize, 3000000);
    EXPECT_EQ(summary.predictedSize, 1600000);
    EXPECT_EQ(summary.PredictedSaving(), 1400000);
    EXPECT_EQ(summary.leftOut, 1);
    EXPECT_EQ(summary.leftOutSize, 1000000);
    EXPECT_FALSE(summary.Complete());
    EXPECT_DOUBLE_EQ(summary.encodeSeconds, 11);

    struct TCase
    {
        int32_t jobs;
        double seconds;
    };
    // Shared out among the jobs, but never shorter than the longest file.
    for (const TCase c : {TCase{1, 11}, TCase{2, 8}, TCase{0, 11}, TCase{64, 8}}) {
        SCOPED_TRACE(c.jobs);
        EXPECT_DOUBLE_EQ(summary.PredictedSeconds(c.jobs), c.seconds);
    }
}

TEST(PlanBands, BandEdgesAndModes)
{
    struct TCase
    {
        int32_t kbps;
        TBitrateBand band;
    };
    // Each band includes its upper edge: up to 128, 129–192, 193–256, and everything above 256,
    // including 448.
    for (const TCase c : {TCase{32, bb128}, TCase{128, bb128}, TCase{129, bb192}, TCase{192, bb192},
                          TCase{193, bb256}, TCase{256, bb256}, TCase{257, bb320},
                          TCase{320, bb320}, TCase{448, bb320}}) {
        SCOPED_TRACE(c.kbps);
        EXPECT_EQ(BandOf(c.kbps), c.band);
    }

    TCollectionBands bands;
    bands.Add(Song(100, 128, mmCBR));
    bands.Add(Song(200, 320, mmCBR));
    bands.Add(Song(300, 320, mmVBR));
    bands.Add(Song(400, 190, mmABR));
    TFileEntry unreadable;
    unreadable.Size = 1000;
    bands.Add(unreadable);
    TFileEntry unknownMode = Song(1000, 320, mmUnknown);
    bands.Add(unknownMode);
    // A converted file counts with the size it had when scanned, as its row shows it.
    TFileEntry converted = Song(500, 320, mmVBR);
    converted.Status = fsConverted;
    converted.OrigSize = 900;
    converted.NewSize = 500;
    bands.Add(converted);

    // The second index follows the mode: CBR at 0, VBR at 1, ABR at 2. The VBR cell of bb320 holds
    // 300 + 900 bytes, since the converted file counts with OrigSize. The band total of 1400 bytes
    // leaves out the file of unknown mode and the unreadable one.
    EXPECT_EQ(bands.cells[bb128][0].files, 1);
    EXPECT_EQ(bands.cells[bb320][0].bytes, 200);
    EXPECT_EQ(bands.cells[bb320][1].files, 2);
    EXPECT_EQ(bands.cells[bb320][1].bytes, 1200);
    EXPECT_EQ(bands.cells[bb192][2].bytes, 400);
    EXPECT_EQ(bands.Band(bb320).files, 3);
    EXPECT_EQ(bands.Band(bb320).bytes, 1400);
    EXPECT_EQ(bands.Band(bb256).files, 0);
}

} // namespace
