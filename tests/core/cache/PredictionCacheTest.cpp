// Predictions kept in the scan cache per settings key, beside the analysis they belong to.
#include "core/cache/ScanCache.h"
#include "core/platform/Platform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t Size = 5734000;
// MTime + 60000 is used below as a changed file, while ScanCacheTest's tolerance test accepts only
// up to 2000 either way of the stored time.
constexpr int64_t MTime = 1700000000123;
const std::string Song = "/m/a.mp3";

// A valid analysis whose audio runs from 0 to Size, so it is consistent with a file of Size bytes
// and a lookup at Size and MTime hits.
TMp3Info ValidInfo()
{
    TMp3Info info;
    info.valid = true;
    info.mode = mmCBR;
    info.bitrate = 320;
    info.sampleRate = 44100;
    info.channels = 2;
    info.duration = 143;
    info.mpeg = 1;
    info.audioStart = 0;
    info.audioEnd = Size;
    info.encoder = "LAME3.100";
    return info;
}

struct TFound
{
    bool found = false;
    int64_t size = 0;
    float seconds = 0;
};

// Looks up the prediction for key as if the file were now size bytes with time mtime; the defaults
// describe the file as stored, so passing another size or mtime models a changed file.
TFound Look(const TScanCache& cache, const std::string& key, int64_t size = Size,
            int64_t mtime = MTime)
{
    TFound found;
    found.found = cache.LookupPrediction(Song, size, mtime, key, found.size, found.seconds);
    return found;
}

TEST(PredictionCache, KeptPerKeyAndThroughASave)
{
    TTempDir dir;
    TScanCache cache;
    cache.Store(Song, Size, MTime, ValidInfo());
    cache.StorePrediction(Song, Size, MTime, "V5q2", 2100000, 2.5f);
    cache.StorePrediction(Song, Size, MTime, "A192q2", 3400000, 3.25f);
    // A second prediction under a key replaces the first.
    cache.StorePrediction(Song, Size, MTime, "V5q2", 2200000, 2.75f);

    std::string error;
    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error)) << error;
    const std::string bytes = ReadFileBytes(dir / "c.ndjson");
    // The plans object lists its keys in sorted order, not store order, and writes the seconds as
    // whole milliseconds: 2.75f becomes 2750. V5q2 shows the second store's 2200000, not the
    // first's.
    EXPECT_NE(bytes.find(R"("plans" : { "A192q2" : { "size" : 3400000, "encodeMs" : 3250 }, )"
                         R"("V5q2" : { "size" : 2200000, "encodeMs" : 2750 } })"),
              std::string::npos)
        << bytes;

    TScanCache loaded;
    loaded.Load(dir / "c.ndjson");
    EXPECT_FALSE(loaded.dirty());
    // The same checks run on the cache that stored the predictions and on the one read back from
    // the file, so the saved form must carry size and time exactly.
    for (const TScanCache* c : {&cache, &loaded}) {
        const TFound v5 = Look(*c, "V5q2");
        EXPECT_TRUE(v5.found);
        EXPECT_EQ(v5.size, 2200000);
        EXPECT_FLOAT_EQ(v5.seconds, 2.75f);
        const TFound abr = Look(*c, "A192q2");
        EXPECT_TRUE(abr.found);
        EXPECT_EQ(abr.size, 3400000);
        // Other settings were never planned.
        EXPECT_FALSE(Look(*c, "V2q2").found);
        // An empty key never names a plan, even though every key stored here is non-empty.
        EXPECT_FALSE(Look(*c, "").found);
    }
}

TEST(PredictionCache, DroppedWhenTheFileChanges)
{
    TScanCache cache;
    cache.Store(Song, Size, MTime, ValidInfo());
    cache.StorePrediction(Song, Size, MTime, "V5q2", 2100000, 2.5f);

    // The file as it is now differs from its analysis: the prediction says nothing of it.
    EXPECT_FALSE(Look(cache, "V5q2", Size + 1).found);
    EXPECT_FALSE(Look(cache, "V5q2", Size, MTime + 60000).found);

    // Analysed again unchanged (a forced rescan): the prediction stays.
    cache.Store(Song, Size, MTime, ValidInfo());
    // A store with the same size and mtime counts as the same file, so its predictions are kept.
    EXPECT_TRUE(Look(cache, "V5q2").found);

    // Analysed again as changed: it is gone, also should the file return to its old size.
    cache.Store(Song, Size + 100, MTime + 60000, ValidInfo());
    EXPECT_FALSE(Look(cache, "V5q2", Size + 100, MTime + 60000).found);
    cache.Store(Song, Size, MTime, ValidInfo());
    EXPECT_FALSE(Look(cache, "V5q2").found);

    // A song that turned unreadable keeps no predictions either.
    cache.StorePrediction(Song, Size, MTime, "V5q2", 2100000, 2.5f);
    TMp3Info failed;
    failed.error = "no MPEG audio frames";
    cache.Store(Song, Size, MTime, failed);
    EXPECT_FALSE(Look(cache, "V5q2").found);
}

TEST(PredictionCache, StoredOnlyForTheFileAsAnalysed)
{
    TScanCache cache;
    // Not in the cache at all.
    cache.StorePrediction(Song, Size, MTime, "V5q2", 2100000, 2.5f);
    // A prediction for a song with no analysis neither creates an entry nor marks the cache as
    // needing a save.
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_FALSE(cache.dirty());

    cache.Store(Song, Size, MTime, ValidInfo());
    struct TCase
    {
        const char* name;
        int64_t size;
        int64_t mtime;
        const char* key;
        int64_t predicted;
        float seconds;
    };
    // Each row breaks one rule: size or mtime that differ from the stored analysis, an empty key,
    // a zero predicted size, or negative seconds.
    const TCase refused[] = {
        {"another size", Size - 1, MTime, "V5q2", 100, 1},
        {"another time", Size, MTime + 60000, "V5q2", 100, 1},
        {"no key", Size, MTime, "", 100, 1},
        {"no size", Size, MTime, "V5q2", 0, 1},
        {"negative seconds", Size, MTime, "V5q2", 100, -1},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.name);
        cache.StorePrediction(Song, c.size, c.mtime, c.key, c.predicted, c.seconds);
        EXPECT_FALSE(Look(cache, c.key, c.size, c.mtime).found);
        // No valid V5q2 is stored in this test, so any hit under V5q2 would mean a refused store
        // left a prediction behind.
        EXPECT_FALSE(Look(cache, "V5q2").found);
    }
}

TEST(PredictionCache, AFifthKeyGivesUpTheOldest)
{
    TScanCache cache;
    cache.Store(Song, Size, MTime, ValidInfo());
    const char* keys[] = {"V0q2", "V2q2", "V5q2", "A192q2", "V9q2"};
    int64_t size = 1000;
    // size is raised before each store, giving 2000 to 6000; with five keys and four kept, V0q2,
    // the first stored, is dropped.
    for (const char* key : keys) {
        cache.StorePrediction(Song, Size, MTime, key, size += 1000, 1.0f);
    }
    EXPECT_FALSE(Look(cache, "V0q2").found);
    for (const char* key : {"V2q2", "V5q2", "A192q2", "V9q2"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(Look(cache, key).found);
    }
    // Planned again, a key counts as the newest.
    cache.StorePrediction(Song, Size, MTime, "V2q2", 9000, 1.0f);
    cache.StorePrediction(Song, Size, MTime, "V0q2", 9000, 1.0f);
    EXPECT_TRUE(Look(cache, "V2q2").found);
    EXPECT_FALSE(Look(cache, "V5q2").found);
}

TEST(PredictionCache, MalformedPlansAreIgnored)
{
    TTempDir dir;
    // The header is the current format and version, so the entry below is taken; the entry ends at
    // "plans" : and each case's text, followed by " }", closes the object.
    const std::string head = R"({ "format" : "Vellumtrack-scancache", "version" : 2 })"
                             "\r\n";
    const std::string entry =
        R"({ "path" : "/m/a.mp3", "size" : 5734000, "mtime" : 1700000000123, "mode" : "CBR", )"
        R"("bitrate" : 320, "sampleRate" : 44100, "channels" : 2, "durationMs" : 143000, )"
        R"("mpeg" : 1, "id3v2" : 0, "id3v1" : false, "audioStart" : 0, "audioEnd" : 5734000, )"
        R"("delay" : -1, "padding" : -1, "encoder" : "", "plans" : )";
    struct TCase
    {
        const char* name;
        const char* plans;
        bool v5;
    };
    // A missing encodeMs is accepted, while a missing or text size, a negative time or a plan that
    // is not an object drops that plan; a broken plan beside a sound one does not cost the sound
    // one.
    const TCase cases[] = {
        {"well formed", R"({ "V5q2" : { "size" : 100, "encodeMs" : 5 } })", true},
        {"not an object", R"([ "V5q2" ])", false},
        {"a plan that is no object", R"({ "V5q2" : 100 })", false},
        {"no size", R"({ "V5q2" : { "encodeMs" : 5 } })", false},
        {"a size of text", R"({ "V5q2" : { "size" : "100", "encodeMs" : 5 } })", false},
        {"a negative time", R"({ "V5q2" : { "size" : 100, "encodeMs" : -5 } })", false},
        {"no time", R"({ "V5q2" : { "size" : 100 } })", true},
        {"beside a broken one", R"({ "A192q2" : 7, "V5q2" : { "size" : 100 } })", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.WriteFile("c.ndjson", head + entry + c.plans + " }\r\n");
        TScanCache cache;
        cache.Load(file);
        TMp3Info info;
        // The analysis itself is read whatever its plans look like.
        EXPECT_TRUE(cache.Lookup(Song, Size, MTime, info));
        EXPECT_EQ(Look(cache, "V5q2").found, c.v5);
    }
}

} // namespace
