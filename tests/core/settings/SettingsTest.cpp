/*
 * Checks the application settings against their saved JSON form: the exact bytes written for the
 * defaults, how a loaded file is checked and repaired field by field, and how saving and the
 * folder history behave. Most tests compare whole settings by serialising both sides with
 * ToJSONText, so a mismatch in any field shows up as a text difference. The file tests work inside
 * a TTempDir. The save-failure test installs a platform fault hook and removes it again before its
 * checks, so the checks and later tests see a working platform.
 */
#include "core/settings/Settings.h"

#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "support/TempDir.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Template of the saved defaults: CRLF line ends, two-space indent and " : " between key and
// value, with even empty arrays split over two lines. The single "%d" stands where the jobs count
// goes, because that default depends on the machine.
constexpr const char* DefaultFile = "{\r\n"
                                    "  \"frmMain\" : {\r\n"
                                    "    \"x\" : 80,\r\n"
                                    "    \"y\" : 80,\r\n"
                                    "    \"width\" : 1200,\r\n"
                                    "    \"height\" : 600,\r\n"
                                    "    \"maximized\" : false,\r\n"
                                    "    \"columnWidths\" : [\r\n"
                                    "    ],\r\n"
                                    "    \"logHeight\" : 90\r\n"
                                    "  },\r\n"
                                    "  \"general\" : {\r\n"
                                    "    \"recursive\" : true,\r\n"
                                    "    \"candidatesOnly\" : true,\r\n"
                                    "    \"lamePath\" : \"\",\r\n"
                                    "    \"sortColumn\" : 0,\r\n"
                                    "    \"sortDescending\" : false,\r\n"
                                    "    \"folders\" : [\r\n"
                                    "    ]\r\n"
                                    "  },\r\n"
                                    "  \"scan\" : {\r\n"
                                    "    \"minBitrate\" : 256,\r\n"
                                    "    \"showHidden\" : false\r\n"
                                    "  },\r\n"
                                    "  \"convert\" : {\r\n"
                                    "    \"encodeMode\" : \"vbr\",\r\n"
                                    "    \"vbrQuality\" : 5,\r\n"
                                    "    \"abrKbps\" : 192,\r\n"
                                    "    \"algoQuality\" : 2,\r\n"
                                    "    \"outputMode\" : \"replace\",\r\n"
                                    "    \"outputFolder\" : \"\",\r\n"
                                    "    \"keepStructure\" : true,\r\n"
                                    "    \"keepBackup\" : false,\r\n"
                                    "    \"minSavingPercent\" : 5,\r\n"
                                    "    \"preserveDate\" : true,\r\n"
                                    "    \"jobs\" : %d,\r\n"
                                    "    \"overwriteExisting\" : false,\r\n"
                                    "    \"mirror\" : false,\r\n"
                                    "    \"mirrorPatterns\" : \"*.jpg;*.jpeg;*.png;"
                                    "*.gif;*.webp;*.bmp;*.pdf;*.txt;*.cue;*.m3u;*.m3u8;"
                                    "*.nfo\",\r\n"
                                    "    \"mirrorPrune\" : false\r\n"
                                    "  }\r\n"
                                    "}\r\n";

// The defaults as saved: the number of parallel conversions is this machine's processor count.
std::string DefaultFileText()
{
    std::string text(DefaultFile);
    // The only placeholder is the jobs value, and its two characters give way to the digits; for
    // example, an eight-processor machine gets "8".
    const size_t at = text.find("%d");
    return text.replace(at, 2, std::to_string(DefaultJobs()));
}

TEST(Settings, SavedDefaultsAreExactBytes)
{
    TTempDir dir;
    const TAppSettings settings(dir / "Vellumtrack.cfg");
    settings.Save();
    EXPECT_EQ(ReadFileBytes(dir / "Vellumtrack.cfg"), DefaultFileText());
    // Save writes through "<path>.tmp" beside the target, and that name must be gone once the save
    // has finished.
    EXPECT_FALSE(platform::FileExists(dir / "Vellumtrack.cfg.tmp"));
}

TEST(Settings, SavedFoldersAndCodesLayout)
{
    // The path is never touched, because only ToJSONText is called and it builds the text in
    // memory.
    TAppSettings settings("unused.cfg");
    settings.general.folders = {"/a", "/b"};
    settings.convert.encodeMode = emABR;
    settings.convert.outputMode = omFolder;
    settings.frmMain.columnWidths = {250, 80};
    const std::string text = settings.ToJSONText();
    // A non-empty array puts each element on its own line at six spaces, with no comma after the
    // last one. The folders array is the last member of "general", so its section closes right
    // after with "  },".
    EXPECT_NE(text.find("    \"columnWidths\" : [\r\n      250,\r\n      80\r\n    ],\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    \"folders\" : [\r\n      \"/a\",\r\n      \"/b\"\r\n    ]\r\n  },"),
              std::string::npos)
        << text;
    // Enumerations are written as lower-case words: emABR as "abr" and omFolder as "folder".
    EXPECT_NE(text.find("\"encodeMode\" : \"abr\",\r\n"), std::string::npos);
    EXPECT_NE(text.find("\"outputMode\" : \"folder\",\r\n"), std::string::npos);
}

// One loading case holds the JSON text, the monitors handed to LoadFromJSONText for the
// window-position check, and an edit that turns default settings into what the load must yield.
struct TConfigCase
{
    const char* name;
    std::string text;
    std::vector<TMonitorRect> monitors;
    // Turns default settings into the expected ones.
    std::function<void(TAppSettings&)> expect;
};

// Builds a comma-separated list of count numbers from 100 up; for example, Numbers(3) gives
// "100,101,102".
std::string Numbers(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += (i ? "," : "") + std::to_string(100 + i);
    }
    return list;
}

// Builds twenty quoted strings, "f0" to "f19", joined by commas, for the case on the
// folder-history limit.
std::string Twenty()
{
    std::string list;
    for (int i = 0; i < 20; ++i) {
        list += (i ? ",\"f" : "\"f") + std::to_string(i) + "\"";
    }
    return list;
}

TEST(Settings, LoadsConfigurationFiles)
{
    // With one 1920 by 1080 monitor at the origin, the position cases keep a point up to 39 px
    // past its right or bottom edge (x 1950, y 1119). At 40 px past, or anywhere left of it, the
    // position goes back to the default 80, 80. The far-edge monitor's right and bottom reach
    // INT32_MAX exactly, and a position there is still kept.
    const std::vector<TMonitorRect> oneMonitor = {{0, 0, 1920, 1080}};
    const std::vector<TMonitorRect> twoMonitors = {{0, 0, 1920, 1080}, {-1280, -200, 1280, 1024}};
    // Returns an edit that sets only the window's x and y, so each position case differs from the
    // defaults in those two fields alone.
    const auto position = [](int32_t x, int32_t y) {
        return [=](TAppSettings& s) { s.frmMain.x = x, s.frmMain.y = y; };
    };
    // clang-format off
    // (its array alignment cannot lay out rows that hold lambdas)
    const std::vector<TConfigCase> cases = {
        {"empty text", "", {}, [](TAppSettings&) {}},
        {"hidden files shown", R"({"scan":{"showHidden":true}})", {},
         [](TAppSettings& s) { s.scan.showHidden = true; }},
        {"hidden files: a wrong type is the default", R"({"scan":{"showHidden":"yes"}})", {},
         [](TAppSettings&) {}},
        {"ranges clamped",
         R"({"frmMain":{"width":100,"height":20000},"general":{"sortColumn":-5},
             "scan":{"minBitrate":500},"convert":{"abrKbps":8,"vbrQuality":12,
             "minSavingPercent":95,"algoQuality":-1,"jobs":65}})",
         {},
         [](TAppSettings& s) {
             // Each field is held to the end of its range: width 100 rises to 400, height 20000
             // falls to 10000, sortColumn -5 to 0, minBitrate 500 to 320, abrKbps 8 to 32,
             // vbrQuality 12 to 9, minSavingPercent 95 to 90, algoQuality -1 to 0 and jobs 65 to
             // 64.
             s.frmMain.width = 400, s.frmMain.height = 10000, s.general.sortColumn = 0;
             s.scan.minBitrate = 320, s.convert.abrKbps = 32, s.convert.vbrQuality = 9;
             s.convert.minSavingPercent = 90, s.convert.algoQuality = 0, s.convert.jobs = 64;
         }},
        {"fractions rounded half to even",
         R"({"frmMain":{"width":1000.5,"height":301.5},"scan":{"minBitrate":128.4}})",
         {},
         [](TAppSettings& s) { s.frmMain.width = 1000, s.frmMain.height = 302, s.scan.minBitrate = 128; }},
        {"huge numbers saturate before clamping",
         R"({"frmMain":{"x":9999999999,"y":-1e300,"width":1e300,"height":-1e300},
             "general":{"sortColumn":9223372036854775807},
             "scan":{"minBitrate":18446744073709551615}})",
         {},
         [](TAppSettings& s) {
             // Values beyond int32 saturate first, so 9999999999 becomes INT32_MAX and -1e300
             // becomes INT32_MIN; only then does the range apply. Thus width 1e300 lands on 10000,
             // height -1e300 on 300, the largest int64 sortColumn on 20 and the largest uint64
             // minBitrate on 320, while x and y keep the saturated values.
             s.frmMain.x = INT32_MAX, s.frmMain.y = INT32_MIN, s.frmMain.width = 10000;
             s.frmMain.height = 300, s.general.sortColumn = 20, s.scan.minBitrate = 320;
         }},
        {"wrong types count as missing",
         R"({"frmMain":{"width":"500","maximized":1},"general":{"recursive":"no",
             "lamePath":5,"candidatesOnly":null,"folders":"x"},"convert":{"keepStructure":0,
             "outputFolder":["a"]}})",
         {},
         [](TAppSettings&) {}},
        {"codes in any case",
         R"({"convert":{"encodeMode":"ABR","outputMode":"Folder"}})",
         {},
         [](TAppSettings& s) { s.convert.encodeMode = emABR, s.convert.outputMode = omFolder; }},
        {"codes in mixed case",
         R"({"convert":{"encodeMode":"aBr","outputMode":"fOLDER"}})",
         {},
         [](TAppSettings& s) { s.convert.encodeMode = emABR, s.convert.outputMode = omFolder; }},
        {"other code texts give the first mode",
         R"({"convert":{"encodeMode":"","outputMode":"folder "}})",
         {},
         [](TAppSettings&) {}},
        {"code that is a number",
         R"({"convert":{"encodeMode":1,"outputMode":1}})",
         {},
         [](TAppSettings&) {}},
        {"syntax error applies nothing",
         R"({"scan":{"minBitrate":100},"convert":{"vbrQuality":1},})",
         {},
         [](TAppSettings&) {}},
        {"root that is an array",
         R"([{"scan":{"minBitrate":100}}])",
         {},
         [](TAppSettings&) {}},
        {"section that is a number is ignored",
         R"({"frmMain":5,"general":[1],"scan":{"minBitrate":128},"Convert":{"vbrQuality":1}})",
         oneMonitor,
         [](TAppSettings& s) { s.scan.minBitrate = 128; }},
        {"folders: first 15 of 20, duplicates kept, non-strings skipped",
         R"({"general":{"folders":["d",1,"d",null,)" + Twenty() + "]}}",
         {},
         [](TAppSettings& s) {
             // Only strings count, in file order, and the list stops at 15: "d", "d", then "f0" to
             // "f12" from the twenty. The 1 and the null are dropped, and loading keeps the
             // repeated "d".
             s.general.folders = {"d", "d"};
             for (int i = 0; i < 13; ++i) {
                 s.general.folders.push_back("f" + std::to_string(i));
             }
         }},
        {"column widths and log height clamped",
         R"({"frmMain":{"columnWidths":[250,3,5000,80.5,-1e300],"logHeight":20}})",
         {},
         [](TAppSettings& s) {
             // Each width is held to 16..4000, so 3 and -1e300 become 16 and 5000 becomes 4000.
             // The 80.5 rounds half to even, down to 80, and logHeight 20 rises to 40.
             s.frmMain.columnWidths = {250, 16, 4000, 80, 16}, s.frmMain.logHeight = 40;
         }},
        {"column widths taken whole or not at all",
         R"({"frmMain":{"columnWidths":[250,"80",100],"logHeight":"120"}})",
         {},
         [](TAppSettings&) {}},
        {"column widths that are no array",
         R"({"frmMain":{"columnWidths":250,"logHeight":30000}})",
         {},
         [](TAppSettings& s) { s.frmMain.logHeight = 10000; }},
        {"no more column widths than a list could have",
         R"({"frmMain":{"columnWidths":[)" + Numbers(40) + "]}}",
         {},
         [](TAppSettings& s) {
             // Forty widths are in the file, but only the first 32 (100 to 131) are kept.
             for (int i = 0; i < 32; ++i) {
                 s.frmMain.columnWidths.push_back(100 + i);
             }
         }},
        {"position 30 px beyond the right edge kept",
         R"({"frmMain":{"x":1950,"y":100}})", oneMonitor, position(1950, 100)},
        {"position 40 px beyond the right edge reset",
         R"({"frmMain":{"x":1960,"y":100}})", oneMonitor, position(80, 80)},
        {"position 39 px below the bottom edge kept",
         R"({"frmMain":{"x":0,"y":1119}})", oneMonitor, position(0, 1119)},
        {"position 40 px below the bottom edge reset",
         R"({"frmMain":{"x":0,"y":1120}})", oneMonitor, position(80, 80)},
        {"no tolerance left of a monitor",
         R"({"frmMain":{"x":-1,"y":0}})", oneMonitor, position(80, 80)},
        {"position on a second monitor kept",
         R"({"frmMain":{"x":-1280,"y":-200}})", twoMonitors, position(-1280, -200)},
        {"position on a detached monitor reset",
         R"({"frmMain":{"x":-1000,"y":50}})", oneMonitor, position(80, 80)},
        {"monitor at the far edge of the range, no overflow",
         R"({"frmMain":{"x":2147483647,"y":2147483647}})",
         {{2147483000, 2147483000, 647, 647}}, position(2147483647, 2147483647)},
        {"without monitors the position stays as read",
         R"({"frmMain":{"x":5000,"y":-5000}})", {}, position(5000, -5000)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides start from the same defaults, and the case's edit touches only the expected
        // side. An empty edit therefore means the text must leave every field at its default, as
        // with a syntax error, an array root or wrong types.
        TAppSettings loaded("unused.cfg");
        loaded.LoadFromJSONText(c.text, c.monitors);
        TAppSettings expected("unused.cfg");
        c.expect(expected);
        EXPECT_EQ(loaded.ToJSONText(), expected.ToJSONText());
    }
}

TEST(Settings, StringsRoundTripThroughTheFile)
{
    TTempDir dir;
    TAppSettings settings(dir / "x.cfg");
    // The text mixes a backslash, quotes, a tab, a control byte and multi-byte UTF-8 sequences,
    // all of which must survive the file so that Load gives back the same bytes.
    const std::string odd = "C:\\Music \"live\"\t\x01 caf\xC3\xA9 \xE6\x9B\xB2 \xF0\x9F\x8E\xB5";
    settings.general.lamePath = odd;
    settings.convert.outputFolder = "/out/\n";
    settings.general.folders = {odd, "/b"};
    // The values follow the order of the window keys in the saved file: x, y, width, height,
    // maximized, columnWidths, logHeight.
    settings.frmMain = {-300, 20, 800, 700, true, {120, 64, 3000}, 150};
    settings.convert.minSavingPercent = 0;
    settings.Save();

    TAppSettings loaded(dir / "x.cfg");
    loaded.Load();
    EXPECT_EQ(loaded.general.lamePath, odd);
    EXPECT_EQ(loaded.convert.outputFolder, "/out/\n");
    EXPECT_EQ(loaded.general.folders, settings.general.folders);
    // Comparing the whole text also shows that every other field came back as saved, including the
    // negative x.
    EXPECT_EQ(loaded.ToJSONText(), settings.ToJSONText());
}

TEST(Settings, TextThatIsNotUtf8IsWrittenReadably)
{
    TTempDir dir;
    TAppSettings settings(dir / "x.cfg");
    // The lone byte 0xE9 is not valid UTF-8. The file still loads, as minBitrate shows, and the
    // byte comes back as the three-byte replacement character U+FFFD.
    settings.general.lamePath = "/lib/caf\xE9.so";
    settings.scan.minBitrate = 192;
    settings.Save();
    TAppSettings loaded(dir / "x.cfg");
    loaded.Load();
    EXPECT_EQ(loaded.scan.minBitrate, 192);
    EXPECT_EQ(loaded.general.lamePath, "/lib/caf\xEF\xBF\xBD.so");
}

TEST(Settings, FailedSaveKeepsTheOldFileAndStaysSilent)
{
    TTempDir dir;
    const std::string path = dir.WriteFile("x.cfg", "{\"scan\":{\"minBitrate\":128}}");
    // Each pass fails one step of the save with ENOSPC: creating the temporary file, writing it,
    // syncing it, or replacing the config with it.
    for (const char* failing : {"create", "write", "sync", "replace"}) {
        SCOPED_TRACE(failing);
        platform::SetFaultHook(
            [&](std::string_view op, const std::string&) { return op == failing ? ENOSPC : 0; });
        TAppSettings settings(path);
        settings.scan.minBitrate = 320;
        settings.Save();
        platform::SetFaultHook(nullptr);
        // Whichever step failed, the old file keeps its exact bytes, no ".tmp" stays behind, and
        // Save itself returned normally.
        EXPECT_EQ(ReadFileBytes(path), "{\"scan\":{\"minBitrate\":128}}");
        EXPECT_FALSE(platform::FileExists(path + ".tmp"));
    }
}

TEST(Settings, MissingFileKeepsDefaults)
{
    TTempDir dir;
    TAppSettings settings(dir / "none.cfg");
    settings.Load();
    // A missing file is no error: the settings stay at their defaults, byte for byte as the
    // default file would be saved.
    EXPECT_EQ(settings.ToJSONText(), DefaultFileText());
}

TEST(Settings, CachePathReplacesTheExtension)
{
    // Only the extension of the file name is replaced. Dots in folder names stay, a name without
    // an extension gets ".cache.ndjson" appended, and in "my.settings.cfg" only ".cfg" goes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/vt/Vellumtrack.cfg", "/opt/vt/Vellumtrack.cache.ndjson"},
        {"/opt/v.t/vellumtrack", "/opt/v.t/vellumtrack.cache.ndjson"},
        {"/opt/vt/my.settings.cfg", "/opt/vt/my.settings.cache.ndjson"},
        {"relative.cfg", "relative.cache.ndjson"},
    };
    for (const auto& [config, cache] : cases) {
        SCOPED_TRACE(config);
        EXPECT_EQ(TAppSettings(config).CachePath(), cache);
    }
}

TEST(Settings, ConfigurationBesideAWritableProgram)
{
    // The test program's folder is writable: the file sits beside it, named after it.
    const TAppSettings settings;
    // Default-constructed settings take both paths from the running executable, here the test
    // program itself.
    const std::string program = platform::ExecutablePath();
    // The program's file name with its extension (".exe" on Windows) replaced.
    EXPECT_EQ(settings.configPath(), ChangeExtension(program, ".cfg"));
    EXPECT_EQ(settings.CachePath(), ChangeExtension(program, ".cache.ndjson"));
}

TEST(Settings, AddFolderKeepsFifteenMostRecentFirst)
{
    TGeneralSettings general;
    // An empty path is ignored.
    general.AddFolder("");
    EXPECT_TRUE(general.folders.empty());
    for (int i = 0; i < 16; ++i) {
        general.AddFolder("/m" + std::to_string(i));
    }
    // Sixteen additions exceed the limit of fifteen. The newest, "/m15", comes first, and the
    // oldest, "/m0", has been dropped, which leaves "/m1" last.
    ASSERT_EQ(general.folders.size(), 15u);
    EXPECT_EQ(general.folders.front(), "/m15");
    EXPECT_EQ(general.folders.back(), "/m1");

    // A path already in the list moves to the front instead of being added again, so the size
    // stays at 15.
    general.AddFolder("/m7");
    EXPECT_EQ(general.folders.size(), 15u);
    EXPECT_EQ(general.folders.front(), "/m7");
    EXPECT_EQ(std::count(general.folders.begin(), general.folders.end(), "/m7"), 1);

    // Letter case is folded only where the file system folds it.
    general.AddFolder("/M7");
    EXPECT_EQ(general.folders.front(), "/M7");
    EXPECT_EQ(std::count(general.folders.begin(), general.folders.end(), "/m7"),
              platform::PathsCaseInsensitive() ? 0 : 1);

    // A name that a JSON string cannot carry stays out of the history.
    general.AddFolder("/caf\xE9");
    EXPECT_EQ(general.folders.front(), "/M7");
}

TEST(Settings, ConvertOptionsCopyTheFields)
{
    TConvertSettings convert;
    // Every field is set away from its default, so a field that the copy skipped would show.
    convert.encodeMode = emABR, convert.vbrQuality = 0, convert.abrKbps = 128,
    convert.algoQuality = 7;
    convert.outputMode = omFolder, convert.outputFolder = "/out", convert.keepStructure = false;
    convert.keepBackup = true, convert.minSavingPercent = 12, convert.preserveDate = false;
    convert.overwriteExisting = true;
    TConvertOptions options;
    // baseFolder is no stored setting: ToConvertOptions puts the default back in place of "/stale"
    // rather than keep the caller's value.
    options.baseFolder = "/stale";
    convert.ToConvertOptions(options);
    EXPECT_EQ(options.encodeMode, emABR);
    EXPECT_EQ(options.vbrQuality, 0);
    EXPECT_EQ(options.abrKbps, 128);
    EXPECT_EQ(options.algoQuality, 7);
    EXPECT_EQ(options.outputMode, omFolder);
    EXPECT_EQ(options.outputFolder, "/out");
    EXPECT_FALSE(options.keepStructure);
    EXPECT_TRUE(options.keepBackup);
    EXPECT_EQ(options.minSavingPercent, 12);
    EXPECT_FALSE(options.preserveDate);
    EXPECT_TRUE(options.overwriteExisting);
    EXPECT_EQ(options.baseFolder, DefaultConvertOptions().baseFolder);
}

// Every conversion option the file keeps comes back as it was saved, under its own key; the
// one that is no setting (the scanned folder) is neither written nor read.
TEST(Settings, EveryStoredConversionOptionRoundTrips)
{
    TTempDir dir;
    TAppSettings settings(dir / "x.cfg");
    TConvertSettings& convert = settings.convert;
    // Each option away from its default: the other end of its range, or an odd text.
    for (const TOptionInfo& row : ConvertOptionTable) {
        if (row.kind == okText) {
            // Each text gets a path that holds its own key, a space, a quote, a UTF-8 letter and a
            // newline, so the texts differ from one another and all need escaping.
            SetText(convert, row.id, "/x/" + std::string(row.key) + " \"\xc3\xa9\n");
        } else {
            const int32_t value = NumberOf(convert, row.id);
            // A number already at the top of its range goes to the bottom, and any other goes to
            // the top, so each one moves off its default.
            SetNumber(convert, row.id, value == row.range.hi ? row.range.lo : row.range.hi);
        }
    }
    settings.Save();
    const std::string text = ReadFileBytes(dir / "x.cfg");

    TAppSettings loaded(dir / "x.cfg");
    loaded.Load();
    for (const TOptionInfo& row : ConvertOptionTable) {
        SCOPED_TRACE(row.key);
        // A row without the ouStored bit must be absent from the file and load back as its
        // default.
        const bool stored = (row.use & ouStored) != 0;
        // The four-space indent matches a member inside a section, as laid out in DefaultFile.
        const std::string member = "    \"" + std::string(row.key) + "\" : ";
        EXPECT_EQ(text.find(member) != std::string::npos, stored) << text;
        const TConvertSettings defaults;
        const TConvertSettings& expected = stored ? convert : defaults;
        EXPECT_EQ(NumberOf(loaded.convert, row.id), NumberOf(expected, row.id));
        EXPECT_EQ(TextOf(loaded.convert, row.id), TextOf(expected, row.id));
    }
    // Choices are kept as their words.
    EXPECT_NE(text.find("\"encodeMode\" : \"abr\",\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"outputMode\" : \"folder\",\r\n"), std::string::npos) << text;

    TAppSettings withBase("unused.cfg");
    // Loading ignores a baseFolder key even when the file holds one.
    withBase.LoadFromJSONText(R"({"convert":{"baseFolder":"/music"}})", {});
    EXPECT_EQ(withBase.convert.baseFolder, "");
}

TEST(Settings, GlobalInstanceCanBeReplaced)
{
    TTempDir dir;
    // InstallAppSettings takes ownership, and AppSettings then returns that very object.
    // Installing nullptr brings back an instance whose path lies beside the program.
    auto own = std::make_unique<TAppSettings>(dir / "g.cfg");
    TAppSettings* raw = own.get();
    InstallAppSettings(std::move(own));
    EXPECT_EQ(&AppSettings(), raw);
    EXPECT_EQ(AppSettings().configPath(), dir / "g.cfg");
    InstallAppSettings(nullptr);
    EXPECT_EQ(AppSettings().configPath(), ChangeExtension(platform::ExecutablePath(), ".cfg"));
}

} // namespace
