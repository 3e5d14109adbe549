#include "core/cache/ScanCache.h"

#include "core/cache/CacheLine.h"
#include "core/platform/Platform.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <set>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The size of the song ValidInfo describes (its tags and audio lie within it).
constexpr int64_t SongSize = 5734000;

// tagSize: the ID3v2 tag before the audio; 0 for entries stored with small made-up sizes.
TMp3Info ValidInfo(int64_t tagSize = 4096)
{
    TMp3Info info;
    info.valid = true;
    info.mode = mmVBR;
    info.bitrate = 245;
    info.sampleRate = 44100;
    info.channels = 2;
    info.duration = 187.0005; // 187000.5 ms: rounds to the even 187000
    info.mpeg = 1;
    info.id3v2 = tagSize;
    info.id3v1 = true;
    info.audioStart = tagSize;
    info.audioEnd = 5730000;
    info.delay = 576;
    info.padding = 1234;
    info.encoder = "LAME3.100";
    return info;
}

TMp3Info FailedInfo(const std::string& error)
{
    TMp3Info info;
    info.error = error;
    return info;
}

// The lines of a saved cache file, each without its CR LF; fails when a line lacks it.
std::vector<std::string> SavedLines(TScanCache& cache, const TTempDir& dir)
{
    std::string error;
    EXPECT_TRUE(cache.Save(dir / "c.ndjson", error)) << error;
    const std::string bytes = ReadFileBytes(dir / "c.ndjson");
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t end = bytes.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "line without CR LF";
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

TEST(ScanCache, SavedLinesAreExact)
{
    TTempDir dir;
    TScanCache valid;
    valid.Store("/m/a.mp3", 5734000, 1700000000123, ValidInfo());
    EXPECT_EQ(SavedLines(valid, dir),
              (std::vector<std::string>{
                  R"({ "format" : "Vellumtrack-scancache", "version" : 2 })",
                  R"({ "path" : "/m/a.mp3", "size" : 5734000, "mtime" : 1700000000123, )"
                  R"("mode" : "VBR", "bitrate" : 245, "sampleRate" : 44100, "channels" : 2, )"
                  R"("durationMs" : 187000, "mpeg" : 1, "id3v2" : 4096, "id3v1" : true, )"
                  R"("audioStart" : 4096, "audioEnd" : 5730000, "delay" : 576, )"
                  R"("padding" : 1234, "encoder" : "LAME3.100" })"}));
    EXPECT_FALSE(valid.dirty());

    TScanCache failed;
    failed.Store("/m/b.mp3", 10, -5, FailedInfo("no MPEG audio frames"));
    EXPECT_EQ(SavedLines(failed, dir)[1], R"({ "path" : "/m/b.mp3", "size" : 10, "mtime" : -5, )"
                                          R"("error" : "no MPEG audio frames" })");

    TScanCache empty;
    EXPECT_EQ(SavedLines(empty, dir).size(), 1u);
}

TEST(ScanCache, EntriesRoundTrip)
{
    TTempDir dir;
    TScanCache cache;
    // Quotes, backslashes, control characters and non-ASCII UTF-8 in a path.
    const std::string odd =
        "/m/\"q\" back\\slash\ttab\x01\x1f del\x7f caf\xC3\xA9 \xF0\x9F\x8E\xB5.mp3";
    TMp3Info info = ValidInfo();
    info.duration = 187.0;
    info.encoder = "enc \"x\"\n";
    cache.Store(odd, SongSize, std::numeric_limits<int64_t>::max(), info);
    cache.Store("/m/f.mp3", std::numeric_limits<int64_t>::max(), 0, FailedInfo("bad \\ \"text\""));
    std::string error;
    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error)) << error;

    TScanCache loaded;
    loaded.Load(dir / "c.ndjson");
    EXPECT_EQ(loaded.Count(), 2);
    EXPECT_FALSE(loaded.dirty());
    TMp3Info got;
    ASSERT_TRUE(loaded.Lookup(odd, SongSize, std::numeric_limits<int64_t>::max(), got));
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(got.encoder, "enc \"x\"\n");
    EXPECT_EQ(got.mode, mmVBR);
    EXPECT_EQ(got.bitrate, 245);
    EXPECT_EQ(got.sampleRate, 44100);
    EXPECT_EQ(got.channels, 2);
    EXPECT_DOUBLE_EQ(got.duration, 187.0);
    EXPECT_EQ(got.mpeg, 1);
    EXPECT_EQ(got.id3v2, 4096);
    EXPECT_TRUE(got.id3v1);
    EXPECT_EQ(got.audioStart, 4096);
    EXPECT_EQ(got.audioEnd, 5730000);
    EXPECT_EQ(got.delay, 576);
    EXPECT_EQ(got.padding, 1234);
    ASSERT_TRUE(loaded.Lookup("/m/f.mp3", std::numeric_limits<int64_t>::max(), 0, got));
    EXPECT_FALSE(got.valid);
    EXPECT_EQ(got.error, "bad \\ \"text\"");
}

// A damaged song stays flagged across a restart: the promise and the damage are kept, and lines
// written without them (undamaged songs, older files) read as undamaged.
TEST(ScanCache, DamageRoundTrips)
{
    TTempDir dir;
    TScanCache cache;
    TMp3Info cut = ValidInfo();
    cut.promisedSeconds = 111.2;
    cut.duration = 44.0;
    cut.damage = mdCutShort;
    TMp3Info hole = ValidInfo();
    hole.duration = 187.0;
    hole.promisedSeconds = 187.0;
    hole.damage = mdHole;
    hole.holeStart = 30.25;
    hole.holeEnd = 42.5;
    TMp3Info whole = ValidInfo();
    whole.duration = 187.0;
    whole.promisedSeconds = 187.0;
    cache.Store("/m/cut.mp3", SongSize, 1, cut);
    cache.Store("/m/hole.mp3", SongSize, 1, hole);
    cache.Store("/m/whole.mp3", SongSize, 1, whole);
    const std::vector<std::string> lines = SavedLines(cache, dir);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        R"({ "path" : "/m/cut.mp3", "size" : 5734000, "mtime" : 1, )"
                        R"("mode" : "VBR", "bitrate" : 245, "sampleRate" : 44100, "channels" : 2, )"
                        R"("durationMs" : 44000, "mpeg" : 1, "id3v2" : 4096, "id3v1" : true, )"
                        R"("audioStart" : 4096, "audioEnd" : 5730000, "delay" : 576, )"
                        R"("padding" : 1234, "encoder" : "LAME3.100", "promisedMs" : 111200, )"
                        R"("damage" : "cut short" })"),
              lines.end());

    TScanCache loaded;
    loaded.Load(dir / "c.ndjson");
    struct TCase
    {
        const char* path;
        const TMp3Info& expected;
    };
    for (const TCase& c :
         {TCase{"/m/cut.mp3", cut}, TCase{"/m/hole.mp3", hole}, TCase{"/m/whole.mp3", whole}}) {
        SCOPED_TRACE(c.path);
        TMp3Info got;
        ASSERT_TRUE(loaded.Lookup(c.path, SongSize, 1, got));
        EXPECT_EQ(got.damage, c.expected.damage);
        EXPECT_DOUBLE_EQ(got.promisedSeconds, c.expected.promisedSeconds);
        EXPECT_DOUBLE_EQ(got.duration, c.expected.duration);
        EXPECT_DOUBLE_EQ(got.holeStart, c.expected.holeStart);
        EXPECT_DOUBLE_EQ(got.holeEnd, c.expected.holeEnd);
        EXPECT_EQ(DamageText(got), DamageText(c.expected));
    }

    const std::vector<std::pair<const char*, std::string>> older = {
        {"a line without the members", R"({"path":"/a","mpeg":1,"mode":"CBR"})"},
        {"an unknown damage text", R"({"path":"/a","mpeg":1,"mode":"CBR","damage":"torn"})"},
        {"damage of the wrong type", R"({"path":"/a","mpeg":1,"mode":"CBR","damage":1})"},
    };
    for (const auto& [name, line] : older) {
        SCOPED_TRACE(name);
        TScanCache old;
        old.Load(dir.WriteFile("old.ndjson", line + "\n"));
        TMp3Info got;
        ASSERT_TRUE(old.Lookup("/a", 0, 0, got));
        EXPECT_EQ(got.damage, mdNone);
        EXPECT_EQ(got.promisedSeconds, 0.0);
    }
}

TEST(ScanCache, AnalysisTextsThatAreNotUtf8StayReadable)
{
    TTempDir dir;
    TScanCache cache;
    TMp3Info info = ValidInfo();
    info.encoder = "LAME\xFF\xFE";
    cache.Store("/m/a.mp3", SongSize, 2, info);
    std::string error;
    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error));
    TScanCache loaded;
    loaded.Load(dir / "c.ndjson");
    EXPECT_FALSE(loaded.dirty());
    TMp3Info got;
    ASSERT_TRUE(loaded.Lookup("/m/a.mp3", SongSize, 2, got));
    EXPECT_EQ(got.encoder, "LAME\xEF\xBF\xBD\xEF\xBF\xBD");
}

struct TLoadCase
{
    const char* name;
    std::string content;
    int32_t count;
    bool dirty;
};

TEST(ScanCache, ReadingRules)
{
    const std::string header = R"({ "format" : "Vellumtrack-scancache", "version" : 2 })";
    // Saved before the damage of a song was kept: a cut-off song would pass for whole.
    const std::string earlier = R"({ "format" : "Vellumtrack-scancache", "version" : 1 })";
    const std::string a = R"({ "path" : "/m/a.mp3", "size" : 1, "mtime" : 2, "error" : "x" })";
    const std::string b = R"({ "path" : "/m/b.mp3", "size" : 1, "mtime" : 2, "error" : "x" })";
    const std::vector<TLoadCase> cases = {
        {"empty file", "", 0, false},
        {"header alone", header + "\r\n", 0, false},
        {"an earlier version's entries are read again", earlier + "\r\n" + a + "\r\n", 0, true},
        {"a later version's entries are taken",
         R"({"format":"Vellumtrack-scancache","version":3})"
         "\n" +
             a + "\n",
         1, false},
        {"other format and version",
         R"({"format":"x","version":9})"
         "\r\n" +
             a + "\r\n",
         1, false},
        {"line cut off", header + "\r\n" + a + "\r\n" + b.substr(0, 30) + "\r\n", 1, true},
        {"last line cut off without end", header + "\r\n" + a.substr(0, 20), 0, true},
        {"garbage line", "not json\n" + a + "\n", 1, true},
        {"missing path",
         R"({ "size" : 1, "error" : "x" })"
         "\n",
         0, false},
        {"empty path",
         R"({ "path" : "", "size" : 1, "error" : "x" })"
         "\n",
         0, false},
        {"path that is a number",
         R"({ "path" : 5, "error" : "x" })"
         "\n",
         0, false},
        {"not an object", "[1,2]\n\"text\"\n42\n", 0, false},
        {"LF, CR and CR LF line ends", a + "\r" + b + "\n\n \t\r\n", 2, false},
        {"same path twice", a + "\n" + a + "\n", 1, false},
        {"number beyond 64 bits",
         R"({ "path" : "/x", "size" : 1e999 })"
         "\n" +
             a + "\n",
         1, true},
        {"a number with a leading zero is no JSON",
         R"({ "path" : "/x", "size" : 01, "error" : "x" })"
         "\n" +
             a + "\n",
         1, true},
        {"text after the object",
         R"({ "path" : "/x", "size" : 1, "error" : "x" } x)"
         "\n" +
             a + "\n",
         1, true},
        {"a misspelt literal",
         R"({ "path" : "/x", "id3v1" : truex, "error" : "x" })"
         "\n",
         0, true},
        {"a path that is not UTF-8",
         "{ \"path\" : \"/m/\xe9t\xe9.mp3\", \"size\" : 1, \"error\" : \"x\" }\n" + a + "\n", 1,
         true},
        {"a control character inside a text",
         "{ \"path\" : \"/m/a\tb.mp3\", \"size\" : 1, \"error\" : \"x\" }\n" + a + "\n", 1, true},
        {"escapes and spacing of any kind",
         R"({"path":"/m/\u00e9t\u00e9 \"live\".mp3","size":1,"error":"x"})"
         "\n"
         R"(  {  "path"  :  "/m/c.mp3" ,"size":1,"error":"x"}  )"
         "\n",
         2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const std::string path = dir.WriteFile("c.ndjson", c.content);
        TScanCache cache;
        cache.Store("/stale.mp3", 1, 1, TMp3Info{});
        cache.Load(path);
        EXPECT_EQ(cache.Count(), c.count);
        EXPECT_EQ(cache.dirty(), c.dirty);
    }
}

TEST(ScanCache, PathTextsAtEveryPlaceInALine)
{
    // Each kind of character a path's text may hold, at each place of the first sixteen: the
    // reader skims plain runs in steps of several bytes and must stop at every one of them.
    struct TMark
    {
        const char* name;
        std::string written; // in the line
        std::string path;    // as read; empty when the line is refused
    };
    const TMark marks[] = {
        {"escaped quote", "\\\"", "\""},
        {"escaped backslash", "\\\\", "\\"},
        {"escaped control character", "\\u0001", "\x01"},
        {"two-byte letter", "\xc3\xa9", "\xc3\xa9"},
        {"four-byte sign", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
        {"raw control character", "\x01", ""},
        {"byte that is not UTF-8", "\xe9", ""},
        {"cut UTF-8 sequence", "\xc3", ""},
    };
    TTempDir dir;
    for (const TMark& mark : marks) {
        for (size_t at = 0; at < 17; ++at) {
            SCOPED_TRACE(std::string(mark.name) + " after " + std::to_string(at));
            const std::string before = "/m/" + std::string(at, 'a');
            const std::string line = "{ \"path\" : \"" + before + mark.written +
                                     "z.mp3\", \"size\" : 1, \"mtime\" : 2, \"error\" : \"x\" }\n";
            TScanCache cache;
            cache.Load(dir.WriteFile("c.ndjson", line + line));
            EXPECT_EQ(cache.Count(), mark.path.empty() ? 0 : 1);
            EXPECT_EQ(cache.dirty(), mark.path.empty());
            TMp3Info info;
            if (!mark.path.empty()) {
                EXPECT_TRUE(cache.Lookup(before + mark.path + "z.mp3", 1, 2, info));
            }
        }
    }
}

TEST(ScanCache, CutOffLineIsGoneAfterSave)
{
    TTempDir dir;
    const std::string path = dir.WriteFile(
        "c.ndjson",
        "{ \"path\" : \"/a.mp3\", \"error\" : \"x\" }\r\n{ \"path\" : \"/b.mp3\", \"si");
    TScanCache cache;
    cache.Load(path);
    ASSERT_TRUE(cache.dirty());
    std::string error;
    ASSERT_TRUE(cache.Save(path, error));
    EXPECT_EQ(ReadFileBytes(path).find("/b.mp3"), std::string::npos);
    cache.Load(path);
    EXPECT_FALSE(cache.dirty());
    EXPECT_EQ(cache.Count(), 1);
}

struct TEntryCase
{
    const char* name;
    std::string line;
    TMp3Info expected;
};

TEST(ScanCache, EntryMembers)
{
    TMp3Info failedEmpty;
    TMp3Info failedX = FailedInfo("x");
    // A valid entry needs a known MPEG version and mode, or it is a miss.
    TMp3Info defaults;
    defaults.valid = true;
    defaults.mpeg = 1;
    defaults.mode = mmCBR;
    TMp3Info rounded = defaults;
    rounded.bitrate = 128;
    rounded.audioEnd = 1000;
    rounded.duration = 2.0;
    rounded.mode = mmABR;
    TMp3Info saturated = defaults;
    saturated.audioEnd = INT64_MAX;
    saturated.audioStart = INT64_MIN;
    TMp3Info wrongTypes = defaults;
    const std::vector<TEntryCase> cases = {
        {"error beside mode", R"({"path":"/a","error":"x","mode":"CBR","bitrate":320})", failedX},
        {"error as a number", R"({"path":"/a","error":5,"bitrate":320})", failedEmpty},
        {"error as null", R"({"path":"/a","error":null})", failedEmpty},
        {"no other members: delay and padding -1", R"({"path":"/a","mpeg":1,"mode":"CBR"})",
         defaults},
        {"fractions round half to even, mode in any case",
         R"({"path":"/a","mpeg":1,"bitrate":128.5,"audioEnd":999.5,"durationMs":2000.4,)"
         R"("mode":"abr"})",
         rounded},
        {"out of range offsets saturate",
         R"({"path":"/a","mpeg":1,"mode":"CBR","audioEnd":18446744073709551615,)"
         R"("audioStart":-1e300})",
         saturated},
        {"an escaped path, 19 digits, an exponent",
         R"({"path":"\/a","mpeg":1,"mode":"CBR","audioEnd":1234567890123456789,"bitrate":1.28e2,)"
         R"("delay":-0})",
         [&] {
             TMp3Info info = defaults;
             info.audioEnd = 1234567890123456789;
             info.bitrate = 128;
             info.delay = 0;
             return info;
         }()},
        {"the first of two members wins", R"({"path":"/a","mpeg":1,"mode":"CBR","mode":"VBR"})",
         defaults},
        {"wrong types read as defaults",
         R"({"path":"/a","mpeg":1,"mode":"CBR","bitrate":"320","id3v1":1,"encoder":7,)"
         R"("delay":"1"})",
         wrongTypes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        TScanCache cache;
        cache.Load(dir.WriteFile("c.ndjson", c.line + "\n"));
        TMp3Info got;
        ASSERT_TRUE(cache.Lookup("/a", 0, 0, got));
        EXPECT_EQ(got.valid, c.expected.valid);
        EXPECT_EQ(got.error, c.expected.error);
        EXPECT_EQ(got.mode, c.expected.mode);
        EXPECT_EQ(got.bitrate, c.expected.bitrate);
        EXPECT_EQ(got.duration, c.expected.duration);
        EXPECT_EQ(got.id3v2, c.expected.id3v2);
        EXPECT_EQ(got.id3v1, c.expected.id3v1);
        EXPECT_EQ(got.audioStart, c.expected.audioStart);
        EXPECT_EQ(got.audioEnd, c.expected.audioEnd);
        EXPECT_EQ(got.delay, c.expected.delay);
        EXPECT_EQ(got.padding, c.expected.padding);
        EXPECT_EQ(got.encoder, c.expected.encoder);
    }
}

// An entry that no file of its size can have is a miss: the file is analysed again.
TEST(ScanCache, ImpossibleEntriesAreMisses)
{
    struct TCase
    {
        const char* name;
        std::string members; // after "path" and "size" 8000
        bool hit;
    };
    // A sound entry with one member set to value (or added).
    const auto with = [](const std::string& key, const std::string& value) {
        std::map<std::string, std::string> members = {{"mode", "\"VBR\""},
                                                      {"mpeg", "1"},
                                                      {"bitrate", "200"},
                                                      {"id3v2", "100"},
                                                      {"durationMs", "1000"}};
        members[key] = value;
        std::string text;
        for (const auto& [k, v] : members) {
            text += (text.empty() ? "\"" : ",\"") + k + "\":" + v;
        }
        return text;
    };
    const TCase cases[] = {
        {"a sound entry", with("bitrate", "200"), true},
        {"a failed analysis", R"("error":"no MPEG audio frames")", true},
        {"negative duration", with("durationMs", "-5"), false},
        {"ID3v2 tag beyond the file", with("id3v2", "8001"), false},
        {"negative ID3v2 size", with("id3v2", "-1"), false},
        {"unknown MPEG version", with("mpeg", "3"), false},
        {"unknown mode", with("mode", "\"XYZ\""), false},
        {"a bitrate no stream has", with("bitrate", "1e300"), false},
        {"a sample rate no stream has", with("sampleRate", "70000"), false},
        {"a delay beyond what the LAME tag holds", with("delay", "-9999999999"), false},
        {"a padding beyond what the LAME tag holds", with("padding", "40000"), false},
        {"more channels than a stream has", with("channels", "256"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        TScanCache cache;
        cache.Load(dir.WriteFile("c.ndjson", R"({"path":"/a","size":8000,)" + c.members + "}\n"));
        TMp3Info got;
        EXPECT_EQ(cache.Lookup("/a", 8000, 0, got), c.hit);
    }
    // A negative size never matches a file, whatever its analysis.
    TTempDir dir;
    TScanCache cache;
    cache.Load(dir.WriteFile("c.ndjson", R"({"path":"/a","size":-8000,"error":"x"})"
                                         "\n"));
    TMp3Info got;
    EXPECT_FALSE(cache.Lookup("/a", -8000, 0, got));
}

TEST(ScanCache, LookupTolerance)
{
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    TScanCache cache;
    cache.Store("/m/a.mp3", 100, 1000000, ValidInfo(0));
    cache.Store("/m/edge.mp3", 100, min, ValidInfo(0));
    struct
    {
        const char* path;
        int64_t size, mtime;
        bool hit;
    } cases[] = {
        {"/m/a.mp3", 100, 1000000, true}, {"/m/a.mp3", 100, 1002000, true},
        {"/m/a.mp3", 100, 998000, true},  {"/m/a.mp3", 100, 1002001, false},
        {"/m/a.mp3", 100, 997999, false}, {"/m/a.mp3", 101, 1000000, false},
        {"/m/a.mp3", 100, min, false},    {"/m/a.mp3", 100, max, false},
        {"/m/edge.mp3", 100, max, false}, {"/m/edge.mp3", 100, min + 2000, true},
        {"/m/edge.mp3", 100, 0, false},   {"/m/b.mp3", 100, 1000000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.mtime));
        TMp3Info info;
        EXPECT_EQ(cache.Lookup(c.path, c.size, c.mtime, info), c.hit);
    }
    // Letter case matters exactly where the file system folds it.
    TMp3Info info;
    EXPECT_EQ(cache.Lookup("/M/A.mp3", 100, 1000000, info), platform::PathsCaseInsensitive());
}

TEST(ScanCache, StoreRefusesPathsThatAreNotUtf8)
{
    TScanCache cache;
    cache.Store("/m/caf\xE9.mp3", 1, 1, ValidInfo(0));
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_FALSE(cache.dirty());
    TMp3Info info;
    EXPECT_FALSE(cache.Lookup("/m/caf\xE9.mp3", 1, 1, info));
}

TEST(ScanCache, StoreAlwaysMarksDirty)
{
    TTempDir dir;
    TScanCache cache;
    cache.Store("/a.mp3", 1, 1, ValidInfo(0));
    std::string error;
    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error));
    cache.Store("/a.mp3", 1, 1, ValidInfo(0));
    EXPECT_TRUE(cache.dirty());
    EXPECT_EQ(cache.Count(), 1);
}

#if !defined(_WIN32) // POSIX only
TEST(ScanCache, PruneStaysInsideTheRoot)
{
    TScanCache cache;
    for (const char* path : {"/m/Rock/a.mp3", "/m/Rock/old.mp3", "/m/Rock/sub/gone.mp3",
                             "/m/Rock2/b.mp3", "/m/Rock.mp3", "/m/other.mp3"}) {
        cache.Store(path, 1, 1, ValidInfo(0));
    }
    std::string error;
    TTempDir dir;
    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error));

    cache.Prune("/m/Rock", {"/m/Rock/a.mp3", "/m/Rock/new.mp3"});
    EXPECT_TRUE(cache.dirty());
    EXPECT_EQ(cache.Count(), 4);
    TMp3Info info;
    EXPECT_TRUE(cache.Lookup("/m/Rock/a.mp3", 1, 1, info));
    EXPECT_FALSE(cache.Lookup("/m/Rock/old.mp3", 1, 1, info));
    EXPECT_FALSE(cache.Lookup("/m/Rock/sub/gone.mp3", 1, 1, info));
    EXPECT_TRUE(cache.Lookup("/m/Rock2/b.mp3", 1, 1, info));
    EXPECT_TRUE(cache.Lookup("/m/Rock.mp3", 1, 1, info));

    // Nothing to remove: dirty stays as it was. A root given with its delimiter works alike.
    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error));
    cache.Prune("/m/Rock/", {"/m/Rock/a.mp3"});
    EXPECT_FALSE(cache.dirty());

    // The root folder of the file system.
    cache.Prune("/", {"/m/other.mp3"});
    EXPECT_EQ(cache.Count(), 1);
}
#endif

// The path with each '/' written as the system's delimiter.
std::string Native(std::string path)
{
    std::replace(path.begin(), path.end(), '/', platform::PathDelimiter());
    return path;
}

// A scan marks the files it finds (a hit, a store, or a file named without a lookup) and then
// removes what below its folder it did not find: a moved file is kept at its new place only, a
// removed one goes, a file whose lookup missed is not found by that alone.
TEST(ScanCache, ListingMarksDecideWhatAPruneRemoves)
{
    const std::vector<std::string> stored = {
        "/m/Rock/a.mp3",        "/m/Rock/moved.mp3", "/m/Rock/sub/gone.mp3", "/m/Rock/sub/kept.mp3",
        "/m/Rock/sub/miss.mp3", "/m/Rock2/b.mp3",    "/m/Rock.mp3"};
    struct TCase
    {
        const char* name;
        std::string root;
    };
    const TCase cases[] = {
        {"a root without its delimiter", "/m/Rock"},
        {"a root with its delimiter", "/m/Rock/"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        {
            TScanCache first;
            for (const std::string& path : stored) {
                first.Store(Native(path), 1, 1, ValidInfo(0));
            }
            std::string error;
            ASSERT_TRUE(first.Save(dir / "c.ndjson", error)) << error;
        }
        // Entries loaded from the file carry no mark.
        TScanCache cache;
        cache.Load(dir / "c.ndjson");
        cache.StartListing();
        TMp3Info info;
        EXPECT_TRUE(cache.Lookup(Native("/m/Rock/a.mp3"), 1, 1, info));
        cache.Store(Native("/m/Rock/new place/moved.mp3"), 1, 1, ValidInfo(0));
        cache.MarkListed(Native("/m/Rock/sub/kept.mp3"));
        EXPECT_FALSE(cache.Lookup(Native("/m/Rock/sub/miss.mp3"), 2, 1, info));
        cache.PruneUnlisted(Native(c.root));
        EXPECT_TRUE(cache.dirty());
        const std::map<std::string, bool> expected = {{"/m/Rock/a.mp3", true},
                                                      {"/m/Rock/moved.mp3", false},
                                                      {"/m/Rock/new place/moved.mp3", true},
                                                      {"/m/Rock/sub/gone.mp3", false},
                                                      {"/m/Rock/sub/kept.mp3", true},
                                                      {"/m/Rock/sub/miss.mp3", false},
                                                      {"/m/Rock2/b.mp3", true},
                                                      {"/m/Rock.mp3", true}};
        std::string error;
        ASSERT_TRUE(cache.Save(dir / "c.ndjson", error)) << error;
        TScanCache loaded;
        loaded.Load(dir / "c.ndjson");
        for (TScanCache* each : {&cache, &loaded}) {
            EXPECT_EQ(each->Count(), 5);
            for (const auto& [path, kept] : expected) {
                SCOPED_TRACE(path);
                EXPECT_EQ(each->Lookup(Native(path), 1, 1, info), kept);
            }
        }
    }
}

// A mark counts for its own listing only, however many listings later the cache is pruned; an
// entry never marked is never taken for one found.
TEST(ScanCache, MarksOfEarlierListingsDoNotCount)
{
    for (const int listings : {1, 254, 255, 256, 600}) {
        SCOPED_TRACE(listings);
        TScanCache cache;
        cache.Store(Native("/m/marked.mp3"), 1, 1, ValidInfo(0));
        TTempDir dir;
        std::string error;
        ASSERT_TRUE(cache.Save(dir / "c.ndjson", error)) << error;
        cache.Load(dir / "c.ndjson");
        cache.Store(Native("/m/stored.mp3"), 1, 1, ValidInfo(0));
        for (int i = 0; i < listings; ++i) {
            cache.StartListing();
        }
        cache.MarkListed(Native("/m/now.mp3")); // no such entry: nothing happens
        cache.PruneUnlisted(Native("/m"));
        EXPECT_EQ(cache.Count(), 0);
    }
}

TEST(ScanCache, FailedSaveKeepsTheOldFileAndDirty)
{
    TTempDir dir;
    const std::string path = dir.WriteFile("c.ndjson", "old content\r\n");
    TScanCache cache;
    cache.Store("/a.mp3", 1, 1, ValidInfo(0));
    for (const char* failing : {"create", "write", "sync"}) {
        SCOPED_TRACE(failing);
        platform::SetFaultHook([&](std::string_view op, const std::string& file) {
            const bool working = file.rfind(path + ".", 0) == 0 && file.ends_with(".tmp");
            return op == failing && working ? ENOSPC : 0;
        });
        std::string error;
        EXPECT_FALSE(cache.Save(path, error));
        platform::SetFaultHook(nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(cache.dirty());
        EXPECT_EQ(ReadFileBytes(path), "old content\r\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1); // no working file left
    }
    std::string error;
    EXPECT_TRUE(cache.Save(path, error));
    EXPECT_FALSE(cache.dirty());
}

TEST(ScanCache, SaveIntoAMissingFolderFails)
{
    TTempDir dir;
    TScanCache cache;
    cache.Store("/a.mp3", 1, 1, ValidInfo(0));
    std::string error;
    EXPECT_FALSE(cache.Save(dir / "no/such/c.ndjson", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(cache.dirty());
}

TEST(ScanCache, LargeFileWithLinesAcrossReadChunks)
{
    // Lines that straddle the reader's chunks, CR-only line ends, and one line longer than a
    // whole chunk, stored amid the others.
    TTempDir dir;
    TScanCache cache;
    const std::string longName = "/m/" + std::string(700000, 'x') + ".mp3";
    const auto name = [](int i) {
        return "/m/" + std::string(static_cast<size_t>(i % 300), 'p') + std::to_string(i);
    };
    for (int i = 0; i < 3000; ++i) {
        if (i == 1500) {
            cache.Store(longName, 7, 7, ValidInfo(0));
        }
        cache.Store(name(i), i, i, i % 7 ? ValidInfo(0) : FailedInfo("e"));
    }
    std::string error;
    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error));
    std::string bytes = ReadFileBytes(dir / "c.ndjson");
    std::erase(bytes, '\n');
    const std::string path = dir.WriteFile("cr.ndjson", bytes);

    TScanCache loaded;
    loaded.Load(path);
    EXPECT_EQ(loaded.Count(), 3001);
    EXPECT_FALSE(loaded.dirty());
    TMp3Info info;
    EXPECT_TRUE(loaded.Lookup(longName, 7, 7, info));
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(loaded.Lookup(name(i), i, i, info));
        EXPECT_EQ(info.valid, i % 7 != 0);
        EXPECT_EQ(info.error, i % 7 ? "" : "e");
        EXPECT_EQ(info.encoder, i % 7 ? "LAME3.100" : "");
    }
}

TEST(ScanCache, EntriesStayFoundThroughGrowthPruneAndReload)
{
    // Thousands of keys sharing long prefixes (more than one block of entries), every other folder
    // pruned away, then more stored after the prune: each kept key is found, each removed one
    // missed, before and after a reload.
    TTempDir dir;
    TScanCache cache;
    const auto name = [](int folder, int i) {
        return "/m/Artist " + std::to_string(folder) + "/" + std::to_string(i) + ".mp3";
    };
    for (int folder = 0; folder < 90; ++folder) {
        for (int i = 0; i < 100; ++i) {
            cache.Store(name(folder, i), i + 1, folder, ValidInfo(0));
        }
    }
    for (int folder = 0; folder < 90; folder += 2) {
        cache.Prune("/m/Artist " + std::to_string(folder) + "/", {});
    }
    for (int i = 0; i < 100; ++i) {
        cache.Store(name(100, i), i + 1, 100, FailedInfo("late"));
    }
    std::string error;
    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error)) << error;
    TScanCache loaded;
    loaded.Load(dir / "c.ndjson");
    for (TScanCache* c : {&cache, &loaded}) {
        EXPECT_EQ(c->Count(), 4600);
        TMp3Info info;
        for (const int folder : {0, 1, 40, 41, 88, 89, 100}) {
            for (int i = 0; i < 100; ++i) {
                SCOPED_TRACE(name(folder, i));
                const bool kept = folder % 2 == 1 || folder == 100;
                ASSERT_EQ(c->Lookup(name(folder, i), i + 1, folder, info), kept);
                if (kept) {
                    EXPECT_EQ(info.error, folder == 100 ? "late" : "");
                }
            }
        }
    }
}

TEST(ScanCache, LoadReplacesEverything)
{
    TTempDir dir;
    TScanCache cache;
    cache.Store("/a.mp3", 1, 1, ValidInfo(0));
    cache.Load(dir / "missing.ndjson");
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_FALSE(cache.dirty());
}

#if defined(_WIN32)
// Windows names ignore letter case, and so do the cache's keys: a song is found again whatever
// case its path is written in, and a prune keeps it under any spelling of its folder.
TEST(ScanCache, KeysIgnoreLetterCaseOnWindows)
{
    TScanCache cache;
    for (const char* path :
         {"C:\\Music\\Rock\\Song.mp3", "C:\\Music\\Rock\\old.mp3", "C:\\Music\\Rock2\\b.mp3"}) {
        cache.Store(path, 1, 1, ValidInfo(0));
    }
    TMp3Info info;
    EXPECT_TRUE(cache.Lookup("c:\\music\\ROCK\\song.MP3", 1, 1, info));
    cache.Store("C:\\MUSIC\\rock\\SONG.mp3", 1, 1, ValidInfo(0)); // the same file again
    EXPECT_EQ(cache.Count(), 3);

    std::string error;
    TTempDir dir;
    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error)) << error;
    cache.Prune("c:\\MUSIC\\rock", {"C:\\Music\\Rock\\song.mp3"});
    EXPECT_TRUE(cache.dirty());
    EXPECT_EQ(cache.Count(), 2);
    EXPECT_TRUE(cache.Lookup("C:\\Music\\Rock\\Song.mp3", 1, 1, info));
    EXPECT_FALSE(cache.Lookup("C:\\Music\\Rock\\old.mp3", 1, 1, info));
    EXPECT_TRUE(cache.Lookup("C:\\Music\\Rock2\\b.mp3", 1, 1, info));

    ASSERT_TRUE(cache.Save(dir / "c.ndjson", error)) << error;
    TScanCache loaded;
    loaded.Load(dir / "c.ndjson");
    EXPECT_TRUE(loaded.Lookup("c:\\music\\rock\\song.mp3", 1, 1, info));
}
#endif

} // namespace

TEST(ScanCache, MovedCacheKeepsItsEntriesAndTheSourceStartsOver)
{
    TScanCache source;
    for (int i = 0; i < 2000; ++i) {
        source.Store("/m/song " + std::to_string(i) + ".mp3", i, i, ValidInfo(0));
    }
    TScanCache moved(std::move(source));
    TScanCache assigned;
    assigned.Store("/old.mp3", 1, 1, ValidInfo(0));
    assigned = std::move(moved);
    // The source is empty and takes new entries in a store of its own.
    source.Store("/new.mp3", 2, 2, FailedInfo("x"));
    EXPECT_EQ(source.Count(), 1);
    EXPECT_EQ(assigned.Count(), 2000);
    EXPECT_TRUE(assigned.dirty());
    TMp3Info info;
    EXPECT_FALSE(assigned.Lookup("/old.mp3", 1, 1, info));
    for (int i = 0; i < 2000; i += 97) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(assigned.Lookup("/m/song " + std::to_string(i) + ".mp3", i, i, info));
        EXPECT_EQ(info.encoder, "LAME3.100");
    }
    ASSERT_TRUE(source.Lookup("/new.mp3", 2, 2, info));
    EXPECT_EQ(info.error, "x");
}

#if !defined(_WIN32) // processes killed by signal
// Saves killed midway leave their working files beside the cache; the next save removes those
// that nobody has written to for long, and nothing else: not a save's file that may still be
// running, not files of other names.
TEST(ScanCache, ASaveRemovesWhatKilledSavesLeft)
{
    TTempDir dir;
    const std::string path = dir / "vellumtrack.cache.ndjson";
    TScanCache cache;
    cache.Store("/a.mp3", 1, 1, ValidInfo(0));
    const auto killedSave = [&] {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            platform::SetFaultHook([](std::string_view op, const std::string&) {
                if (op == "sync") {
                    raise(SIGKILL); // written, not yet in place
                }
                return 0;
            });
            std::string error;
            (void)cache.Save(path, error);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
    };
    const auto leftovers = [&] {
        std::set<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
            names.insert(item.path().filename().string());
        }
        names.erase("vellumtrack.cache.ndjson");
        return names;
    };
    killedSave();
    const std::set<std::string> abandoned = leftovers();
    ASSERT_EQ(abandoned.size(), 1u);
    const int64_t longAgo = platform::NowMs() - 3600 * 1000;
    ASSERT_TRUE(platform::SetFileTime(dir / *abandoned.begin(), longAgo));
    killedSave();
    std::set<std::string> young = leftovers();
    young.erase(*abandoned.begin());
    ASSERT_EQ(young.size(), 1u);
    const std::set<std::string> others = {
        "vellumtrack.cache.ndjson.ABCDEFGH.tmp", "vellumtrack.cache.ndjson.abc.tmp",
        "other.cache.ndjson.abcdefgh.tmp", "vellumtrack.cache.ndjson.abcdefgh.tmp~"};
    for (const std::string& name : others) {
        ASSERT_TRUE(platform::SetFileTime(dir.WriteFile(name, "x"), longAgo));
    }

    std::string error;
    ASSERT_TRUE(cache.Save(path, error)) << error;
    std::set<std::string> expected = others;
    expected.insert(*young.begin());
    EXPECT_EQ(leftovers(), expected);
}
#endif

namespace {

// A cache of count entries "/m/NNN.mp3" saved at path and read back, as a new run starts.
TScanCache SavedCache(const std::string& path, int count)
{
    TScanCache cache;
    for (int i = 0; i < count; ++i) {
        cache.Store("/m/" + std::to_string(i) + ".mp3", 100 + i, 1, ValidInfo(0));
    }
    std::string error;
    EXPECT_TRUE(cache.Save(path, error)) << error;
    TScanCache loaded;
    loaded.Load(path);
    return loaded;
}

size_t LineCount(const std::string& path)
{
    const std::string bytes = ReadFileBytes(path);
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// The cache at path holds count entries, and its entries "/m/0.mp3" to "/m/<numbered - 1>.mp3"
// have the sizes expected of them (100 + i unless changed).
void ExpectSizes(const std::string& path, int count, const std::map<int, int64_t>& changed,
                 int numbered = -1)
{
    TScanCache cache;
    cache.Load(path);
    EXPECT_EQ(cache.Count(), count);
    for (int i = 0; i < (numbered < 0 ? count : numbered); ++i) {
        const auto it = changed.find(i);
        const int64_t size = it != changed.end() ? it->second : 100 + i;
        TMp3Info info;
        EXPECT_TRUE(cache.Lookup("/m/" + std::to_string(i) + ".mp3", size, 1, info)) << i;
    }
}

} // namespace

// The end of a run that changed a few entries adds their lines to the file instead of writing it
// anew; a later line of a path replaces an earlier one, and the file is compacted once it holds
// many replaced lines.
TEST(ScanCache, FewChangesAreAppended)
{
    TTempDir dir;
    const std::string path = dir / "c.ndjson";
    TScanCache cache = SavedCache(path, 40);
    const std::string before = ReadFileBytes(path);
    cache.Store("/m/3.mp3", 7, 1, ValidInfo(0));
    cache.Store("/m/new.mp3", 8, 1, ValidInfo(0));
    std::string error;
    ASSERT_TRUE(cache.Save(path, error)) << error;
    EXPECT_FALSE(cache.dirty());
    const std::string after = ReadFileBytes(path);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(LineCount(path), 43u);
    ExpectSizes(path, 41, {{3, 7}}, 40);
    // The next run's change is appended after them.
    cache.Store("/m/4.mp3", 9, 1, ValidInfo(0));
    ASSERT_TRUE(cache.Save(path, error));
    EXPECT_EQ(LineCount(path), 44u);

    // Changes that would leave a third of the file replaced lines: written anew, compact.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 8; ++i) {
            cache.Store("/m/" + std::to_string(i) + ".mp3", 50 + i, 1, ValidInfo(0));
        }
        ASSERT_TRUE(cache.Save(path, error));
    }
    EXPECT_EQ(LineCount(path), 42u);
    ExpectSizes(path, 41, {{0, 50}, {1, 51}, {2, 52}, {3, 53}, {4, 54}, {5, 55}, {6, 56}, {7, 57}},
                40);
}

// Whatever the file went through since this cache read it, a save leaves one whole cache with
// exactly this cache's entries.
TEST(ScanCache, SaveWritesAnewWhenAppendingCannotBeTrusted)
{
    struct TCase
    {
        const char* name;
        std::function<void(TScanCache&, const std::string&)> meanwhile;
    };
    const std::vector<TCase> cases = {
        {"entries removed",
         [](TScanCache& cache, const std::string&) {
             cache.Prune("/m/", {"/m/1.mp3", "/m/2.mp3"}); // the root as both systems write it
         }},
        {"another process saved its own cache",
         [](TScanCache&, const std::string& path) {
             TScanCache other;
             other.Store("/other.mp3", 1, 1, ValidInfo(0));
             std::string error;
             ASSERT_TRUE(other.Save(path, error));
         }},
        {"another process appended",
         [](TScanCache&, const std::string& path) {
             TScanCache other;
             other.Load(path);
             other.Store("/other.mp3", 1, 1, ValidInfo(0));
             std::string error;
             ASSERT_TRUE(other.Save(path, error));
         }},
        {"a killed append left a cut line",
         [](TScanCache&, const std::string& path) {
             platform::TFile file;
             ASSERT_TRUE(file.OpenWrite(path));
             const std::string cut = R"({ "path" : "/m/cut.mp3", "si)";
             ASSERT_TRUE(file.WriteAt(cut.data(), cut.size(), file.Size()));
         }},
        {"the file is gone",
         [](TScanCache&, const std::string& path) { ASSERT_TRUE(platform::DeleteFile(path)); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const std::string path = dir / "c.ndjson";
        TScanCache cache = SavedCache(path, 10);
        cache.Store("/m/2.mp3", 5, 1, ValidInfo(0));
        c.meanwhile(cache, path);
        std::string error;
        ASSERT_TRUE(cache.Save(path, error)) << error;
        TScanCache reread;
        reread.Load(path);
        EXPECT_FALSE(reread.dirty());
        EXPECT_EQ(reread.Count(), cache.Count());
        EXPECT_EQ(LineCount(path), static_cast<size_t>(cache.Count()) + 1);
        TMp3Info info;
        EXPECT_FALSE(reread.Lookup("/other.mp3", 1, 1, info));
        EXPECT_TRUE(reread.Lookup("/m/2.mp3", 5, 1, info));
    }
}

// An append that fails (a full disk) falls back to writing the file anew; when that fails too,
// the file read at the start is still whole and the cache stays dirty.
TEST(ScanCache, FailedAppend)
{
    for (const bool wholeFails : {false, true}) {
        SCOPED_TRACE(wholeFails ? "the disk is full for both" : "only the append fails");
        TTempDir dir;
        const std::string path = dir / "c.ndjson";
        TScanCache cache = SavedCache(path, 10);
        const std::string before = ReadFileBytes(path);
        cache.Store("/m/2.mp3", 5, 1, ValidInfo(0));
        platform::SetFaultHook([&](std::string_view op, const std::string& file) {
            const bool working = file.rfind(path + ".", 0) == 0 && file.ends_with(".tmp");
            return op == "write" && (file == path || (wholeFails && working)) ? ENOSPC : 0;
        });
        std::string error;
        const bool saved = cache.Save(path, error);
        platform::SetFaultHook(nullptr);
        EXPECT_EQ(saved, !wholeFails);
        EXPECT_EQ(cache.dirty(), wholeFails);
        if (wholeFails) {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(ReadFileBytes(path), before);
            ExpectSizes(path, 10, {});
        } else {
            ExpectSizes(path, 10, {{2, 5}});
        }
    }
}

#if !defined(_WIN32) // processes killed by signal
// A run killed while it appends leaves the file it appended to readable, with every entry it had
// before; the entries whose lines were written whole are in it too.
TEST(ScanCache, KilledAppendKeepsTheCache)
{
    TTempDir dir;
    const std::string path = dir / "c.ndjson";
    TScanCache cache = SavedCache(path, 10);
    cache.Store("/m/2.mp3", 5, 1, ValidInfo(0));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        platform::SetFaultHook([&](std::string_view op, const std::string& file) {
            if (op == "sync" && file == path) {
                raise(SIGKILL); // written, not yet synced
            }
            return 0;
        });
        std::string error;
        (void)cache.Save(path, error);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ExpectSizes(path, 10, {{2, 5}});
}
#endif

// A prediction stored for an entry read from the file reaches the file by an appending save.
TEST(ScanCache, PredictionsAreAppendedToo)
{
    TTempDir dir;
    const std::string path = dir / "c.ndjson";
    TScanCache cache = SavedCache(path, 10);
    cache.StorePrediction("/m/3.mp3", 103, 1, "V2", 4000, 1.5f);
    ASSERT_TRUE(cache.dirty());
    std::string error;
    ASSERT_TRUE(cache.Save(path, error)) << error;
    EXPECT_EQ(LineCount(path), 12u) << "appended, not written anew";
    TScanCache reread;
    reread.Load(path);
    int64_t size = 0;
    float seconds = 0;
    ASSERT_TRUE(reread.LookupPrediction("/m/3.mp3", 103, 1, "V2", size, seconds));
    EXPECT_EQ(size, 4000);
    EXPECT_FLOAT_EQ(seconds, 1.5f);
}

// Entries stored before a prune removes others ahead of them are still written by the next
// appending save, and a reload after appends and a compaction finds each at its latest.
TEST(ScanCache, ChangesSurviveAPruneThatMovesEntries)
{
    TTempDir dir;
    const std::string path = dir / "c.ndjson";
    TScanCache cache = SavedCache(path, 40);
    cache.Store("/m/new/a.mp3", 7, 1, ValidInfo(0));
    cache.Store("/m/new/b.mp3", 8, 1, ValidInfo(0));
    std::vector<std::string> kept = {"/m/new/a.mp3", "/m/new/b.mp3"};
    for (int i = 20; i < 40; ++i) {
        kept.push_back("/m/" + std::to_string(i) + ".mp3");
    }
    cache.Prune("/m/", kept); // the first twenty go: the entries after them move
    std::string error;
    ASSERT_TRUE(cache.Save(path, error)) << error;
    EXPECT_EQ(LineCount(path), 23u);
    // A change after the prune is appended, and only its line.
    cache.Store("/m/new/b.mp3", 9, 1, ValidInfo(0));
    ASSERT_TRUE(cache.Save(path, error)) << error;
    EXPECT_EQ(LineCount(path), 24u);
    // Enough changes to compact the file.
    for (int round = 0; round < 4; ++round) {
        for (int i = 20; i < 30; ++i) {
            cache.Store("/m/" + std::to_string(i) + ".mp3", 1000 + round, 1, ValidInfo(0));
        }
        ASSERT_TRUE(cache.Save(path, error)) << error;
    }
    EXPECT_EQ(LineCount(path), 23u);
    TScanCache loaded;
    loaded.Load(path);
    EXPECT_EQ(loaded.Count(), 22);
    TMp3Info info;
    EXPECT_TRUE(loaded.Lookup("/m/new/a.mp3", 7, 1, info));
    EXPECT_TRUE(loaded.Lookup("/m/new/b.mp3", 9, 1, info));
    EXPECT_TRUE(loaded.Lookup("/m/25.mp3", 1003, 1, info));
    EXPECT_TRUE(loaded.Lookup("/m/35.mp3", 135, 1, info));
    EXPECT_FALSE(loaded.Lookup("/m/5.mp3", 105, 1, info));
}

// A cache of many stretches, parsed on several threads: lines cut at every place by the stretch
// ends, line ends of each kind, texts the parser unescapes, and a path written again and again
// of which the last line wins.
TEST(ScanCache, LinesOfManyStretchesAreFiledInTheFileOrder)
{
    const char* const ends[] = {"\r\n", "\n", "\r"};
    const auto path = [](int i) {
        // Lengths vary, so that the stretches end at every place of a line.
        return "/m/" + std::string(static_cast<size_t>(i % 297), 's') + std::to_string(i) +
               (i % 5 == 0 ? "\xc3\xa9" : "") + ".mp3";
    };
    std::string text = std::string(CacheHeaderLine) + "\r\n";
    const int count = 12000;
    for (int i = 0; i < count; ++i) {
        std::string p = path(i);
        std::string written = p;
        if (i % 5 == 0) {
            // The accent written as an escape, which the general parser reads.
            written = p.substr(0, p.size() - 6) + "\\u00e9.mp3";
        }
        text += R"({"path":")" + written + R"(","size":)" + std::to_string(i) +
                R"(,"mtime":1,"error":)" + (i % 3 == 0 ? R"("bad \"frame\"")" : R"("plain")") +
                "}" + ends[i % 3];
        if (i % 1000 == 999) {
            text += R"({"path":"/m/again.mp3","size":)" + std::to_string(i) +
                    R"(,"mtime":1,"error":"x"})" + ends[i % 3];
        }
    }
    TTempDir dir;
    const std::string file = dir.WriteFile("c.ndjson", text);
    ASSERT_GT(text.size(), size_t{2} << 20);
    TScanCache cache;
    cache.Load(file);
    EXPECT_FALSE(cache.dirty());
    EXPECT_EQ(cache.Count(), count + 1);
    TMp3Info info;
    EXPECT_TRUE(cache.Lookup("/m/again.mp3", count - 1, 1, info));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(cache.Lookup(path(i), i, 1, info));
        EXPECT_EQ(info.error, i % 3 == 0 ? "bad \"frame\"" : "plain");
    }
}
