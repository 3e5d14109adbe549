// The file list's order and cell texts, without widgets.
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// An entry below /m; the file name and subfolder come from the path.
TFileEntry Entry(const std::string& path)
{
    // SetPath fills the file name and folder from the path; the entry is marked valid because the
    // tests below show that an invalid entry leaves its bitrate, mode, rate and length cells
    // empty.
    TFileEntry e;
    e.SetPath(path, 2);
    e.Info.valid = true;
    return e;
}

// Takes the entry by value so it can be chained as WithSaved(Entry(...), ...). The saving column
// reads these two sizes: 1000 down to 900 is a 10% saving, and 1000 up to 1050 is -5%.
TFileEntry WithSaved(TFileEntry e, int64_t orig, int64_t now)
{
    e.OrigSize = orig;
    e.NewSize = now;
    return e;
}

// The status is always set to converted, whatever the text says, so sorting on column 10 can only
// order these rows by their text.
TFileEntry WithStatus(TFileEntry e, const std::string& text)
{
    e.Status = fsConverted;
    e.StatusText = text;
    return e;
}

// The bitrate is in kbps. The mode defaults to CBR so that cases which only vary the bitrate leave
// the mode column tied.
TFileEntry WithBitrate(TFileEntry e, int32_t kbps, TMp3Mode mode = mmCBR)
{
    e.Info.bitrate = kbps;
    e.Info.mode = mode;
    return e;
}

// Reduces a sorted list to its full paths so the result can be compared with a case's expected
// QStringList and printed when it differs.
QStringList Paths(const std::vector<TFileEntry*>& entries)
{
    QStringList result;
    for (const TFileEntry* e : entries) {
        result.append(QString::fromStdString(e->FullPath));
    }
    return result;
}

// One sort scenario: the column index, the direction, the entries (copied for each run), and the
// full paths in the order every sort path must produce.
struct TSortCase
{
    const char* name;
    int32_t column;
    bool descending;
    std::vector<TFileEntry> entries;
    QStringList expected;
};

} // namespace

// QtTest runs these slots in the order they are declared, and each one builds its own entries, so
// none depends on another's state.
class FileListTest : public QObject
{
    Q_OBJECT
private slots:
    void sortOrders();
    void cellTexts();
    void cellTextsFollowLocale();
    void dateTimeUsesZoneRulesOfThatDate();
    void statusCell();
    void wordsUsersRead();
    void progressPosition();
};

void FileListTest::sortOrders()
{
    const std::vector<TSortCase> cases = {
        {"same name in two folders: full path decides, case ignored",
         0,
         false,
         {Entry("/m/b/x.mp3"), Entry("/m/c.mp3"), Entry("/m/a/X.mp3")},
         {"/m/c.mp3", "/m/a/X.mp3", "/m/b/x.mp3"}},
        {"descending reverses the tie-break too",
         0,
         true,
         {Entry("/m/b/x.mp3"), Entry("/m/c.mp3"), Entry("/m/a/X.mp3")},
         {"/m/b/x.mp3", "/m/a/X.mp3", "/m/c.mp3"}},
        {"accented names sort among their letters",
         0,
         false,
         {Entry("/m/Zebra.mp3"),
          Entry("/m/\xc3\xa9"
                "cole.mp3"),
          Entry("/m/Eagle.mp3"), Entry("/m/ant.mp3")},
         {"/m/ant.mp3", "/m/Eagle.mp3",
          "/m/\xc3\xa9"
          "cole.mp3",
          "/m/Zebra.mp3"}},
        {"folder column, empty folder first",
         1,
         false,
         {Entry("/m/Rock/a.mp3"), Entry("/m/z.mp3"), Entry("/m/jazz/b.mp3")},
         {"/m/z.mp3", "/m/jazz/b.mp3", "/m/Rock/a.mp3"}},
        {"saved: files without a result (-1000) first",
         4,
         false,
         {WithSaved(Entry("/m/c.mp3"), 1000, 900), Entry("/m/b.mp3"),
          WithSaved(Entry("/m/d.mp3"), 1000, 1050), Entry("/m/a.mp3")},
         {"/m/a.mp3", "/m/b.mp3", "/m/d.mp3", "/m/c.mp3"}},
        {"saved descending: files without a result last",
         4,
         true,
         {WithSaved(Entry("/m/c.mp3"), 1000, 900), Entry("/m/b.mp3"),
          WithSaved(Entry("/m/d.mp3"), 1000, 1050), Entry("/m/a.mp3")},
         {"/m/c.mp3", "/m/d.mp3", "/m/b.mp3", "/m/a.mp3"}},
        {"status: rows without an outcome first by path, then grouped by text",
         10,
         false,
         {WithStatus(Entry("/m/e.mp3"), "skipped: too small"), Entry("/m/z.mp3"),
          WithStatus(Entry("/m/a.mp3"), "failed: broken"),
          WithStatus(Entry("/m/b.mp3"), "converted: VBR 120 kbps"), Entry("/m/c.mp3")},
         {"/m/c.mp3", "/m/z.mp3", "/m/b.mp3", "/m/a.mp3", "/m/e.mp3"}},
        {"bitrate ties fall back to the path",
         5,
         false,
         {WithBitrate(Entry("/m/c.mp3"), 320), WithBitrate(Entry("/m/b.mp3"), 128),
          WithBitrate(Entry("/m/a.mp3"), 320)},
         {"/m/b.mp3", "/m/a.mp3", "/m/c.mp3"}},
        {"mode by its ordinal",
         6,
         false,
         {WithBitrate(Entry("/m/a.mp3"), 1, mmABR), WithBitrate(Entry("/m/b.mp3"), 1, mmVBR),
          WithBitrate(Entry("/m/c.mp3"), 1, mmUnknown), WithBitrate(Entry("/m/d.mp3"), 1, mmCBR)},
         {"/m/c.mp3", "/m/d.mp3", "/m/b.mp3", "/m/a.mp3"}},
        {"size column uses the size of the file now",
         2,
         false,
         {[] {
              // The sizes before and after a conversion say 5000 and 10 here, but the file's Size
              // is 10, so a.mp3 sorting ahead of b.mp3 (3000) shows that the column reads Size.
              TFileEntry e = WithSaved(Entry("/m/a.mp3"), 5000, 10);
              e.Size = 10;
              return e;
          }(),
          [] {
              TFileEntry e = Entry("/m/b.mp3");
              e.Size = 3000;
              return e;
          }()},
         {"/m/a.mp3", "/m/b.mp3"}},
        {"numbers inside names by value, as file managers sort",
         0,
         false,
         {Entry("/m/Track 10.mp3"), Entry("/m/Track 2.mp3"), Entry("/m/track 1.mp3")},
         {"/m/track 1.mp3", "/m/Track 2.mp3", "/m/Track 10.mp3"}},
        {"names equal but for case: the exact path breaks the last tie",
         0,
         false,
         {Entry("/m/song.mp3"), Entry("/m/Song.mp3"), Entry("/m/SONG.mp3")},
         {"/m/SONG.mp3", "/m/Song.mp3", "/m/song.mp3"}},
        {"names equal but for case, descending",
         0,
         true,
         {Entry("/m/Song.mp3"), Entry("/m/song.mp3"), Entry("/m/SONG.mp3")},
         {"/m/song.mp3", "/m/Song.mp3", "/m/SONG.mp3"}},
        {"equal names: paths with files beside subfolders as the collator orders them",
         0,
         false,
         {Entry("/m/A/c.mp3"), Entry("/m/A/B/c.mp3"), Entry("/m/A b/c.mp3"), Entry("/m/c.mp3")},
         {"/m/A b/c.mp3", "/m/A/B/c.mp3", "/m/A/c.mp3", "/m/c.mp3"}},
        {"equal bitrates: folders that differ only by accents, the names' letters first",
         5,
         true,
         {Entry("/m/Ete/b.mp3"),
          Entry("/m/\xc3\x89t\xc3\xa9"
                "/a.mp3"),
          Entry("/m/Ete/a.mp3")},
         {"/m/Ete/b.mp3",
          "/m/\xc3\x89t\xc3\xa9"
          "/a.mp3",
          "/m/Ete/a.mp3"}},
        {"equal sizes, descending: the path order turned over",
         2,
         true,
         {Entry("/m/Artist 2/x.mp3"), Entry("/m/Artist 10/x.mp3"), Entry("/m/artist 1/y.mp3")},
         {"/m/Artist 10/x.mp3", "/m/Artist 2/x.mp3", "/m/artist 1/y.mp3"}},
        {"a stored column beyond the list sorts by path alone",
         15,
         false,
         {WithBitrate(Entry("/m/b.mp3"), 1), Entry("/m/C.mp3"), WithBitrate(Entry("/m/a.mp3"), 9)},
         {"/m/a.mp3", "/m/b.mp3", "/m/C.mp3"}},
    };
    // One collator is shared by every sort in every case, as the list model would use one for the
    // whole list.
    const QCollator collator = MakeListCollator();
    for (const TSortCase& c : cases) {
        // A copy of the entries owns them for this case. It is never resized after the pointers
        // are taken, so the pointers and the pointer arithmetic below stay valid.
        std::vector<TFileEntry> owned = c.entries;
        std::vector<TFileEntry*> fast;
        for (TFileEntry& e : owned) {
            fast.push_back(&e);
        }
        // Both copies are taken before any sort, so all three sort paths start from the same input
        // order.
        std::vector<TFileEntry*> reference = fast;
        std::vector<TFileEntry*> cached = fast;
        // The plain path, with no key cache.
        SortEntries(fast, c.column, c.descending, collator);
        // Twice through one cache: the second sort reads the kept keys.
        TSortKeyCache cache;
        // Before the first cached sort each pointer sits at its own index in owned, so its slot is
        // that index: 0, 1, 2 and so on.
        std::vector<uint32_t> slotOf;
        for (uint32_t i = 0; i < cached.size(); ++i) {
            slotOf.push_back(i);
        }
        // Sorting first in the opposite direction fills the cache and scrambles the order. The
        // second sort then has to reuse the kept keys from positions that differ from its input
        // order.
        SortEntries(cached, c.column, !c.descending, collator, &cache, &slotOf);
        // After the first sort, each slot is recomputed from the pointer's offset into owned. A
        // slot therefore still names the same entry, and the cache can find the key it stored for
        // that entry.
        std::vector<uint32_t> slotsNow;
        for (const TFileEntry* e : cached) {
            slotsNow.push_back(static_cast<uint32_t>(e - owned.data()));
        }
        // Only this second, cache-served sort is checked. Its result must equal the uncached and
        // comparator-only orders.
        SortEntries(cached, c.column, c.descending, collator, &cache, &slotsNow);
        QVERIFY2(Paths(cached) == c.expected, c.name);
        // A stable sort driven by CompareEntries alone serves as the reference. Because it is
        // stable, ties it leaves would keep input order, so a pass here means the comparator
        // decides every case on its own.
        std::stable_sort(reference.begin(), reference.end(), [&](TFileEntry* a, TFileEntry* b) {
            return CompareEntries(*a, *b, c.column, c.descending, collator) < 0;
        });
        // On failure the message shows the order actually produced.
        QVERIFY2(Paths(fast) == c.expected,
                 qPrintable(c.name + QStringLiteral(": ") + Paths(fast).join(" ")));
        QVERIFY2(Paths(reference) == c.expected, c.name);
    }
}

void FileListTest::cellTexts()
{
    TFileEntry e = Entry("/m/Rock/1970/song.mp3");
    // 1073741824 is 1024³ bytes and shows as "1.00 GB". One byte less stays in MB as "1024.00 MB",
    // so the unit changes exactly at 2³⁰. The 3725.4 s length shows as 62:05: 62 minutes 5
    // seconds, with hours not split out.
    e.Size = 1073741824;
    e.Info.bitrate = 320;
    e.Info.mode = mmCBR;
    e.Info.sampleRate = 44100;
    e.Info.duration = 3725.4;
    const TListLocale point;
    const QStringList expected = {"song.mp3", "Rock/1970", "1.00 GB",  "",     "",
                                  "320 kbps", "CBR",       "44.1 kHz", "62:05"};
    for (int32_t c = 0; c < expected.size(); ++c) {
        QCOMPARE(CellText(e, c, 256, point), expected[c]);
    }
    e.Size = 1073741823;
    QCOMPARE(CellText(e, 2, 256, point), QStringLiteral("1024.00 MB"));

    // After a conversion in place the file is the result: its size stands beside its new
    // bitrate, and the saving says how much smaller it became.
    e.OrigSize = 5000000;
    e.NewSize = 4000000;
    e.Size = 4000000;
    // 4000000 / 1048576 = 3.81. Columns 2 and 3 match because Size equals NewSize, and (5000000 −
    // 4000000) / 5000000 gives 20.0 %.
    QCOMPARE(CellText(e, 2, 256, point), QStringLiteral("3.81 MB"));
    QCOMPARE(CellText(e, 3, 256, point), QStringLiteral("3.81 MB"));
    QCOMPARE(CellText(e, 4, 256, point), QStringLiteral("20.0 %"));

    TFileEntry broken = Entry("/m/broken.mp3");
    broken.Info.valid = false;
    broken.Info.error = "no MPEG audio frames";
    broken.Info.bitrate = 320;
    // Invalid info blanks these cells even though a bitrate is set. Column 10 then shows the error
    // after "error: ".
    for (int32_t c : {5, 6, 7, 8}) {
        QCOMPARE(CellText(broken, c, 256, point), QString());
    }
    QCOMPARE(CellText(broken, 10, 256, point), QStringLiteral("error: no MPEG audio frames"));
}

void FileListTest::cellTextsFollowLocale()
{
    TFileEntry e = Entry("/m/a.mp3");
    e.Size = 5000000;
    e.OrigSize = 1000;
    e.NewSize = 900;
    e.MTime = 0;
    // A comma as the decimal separator and "." between time fields. So 5000000 bytes shows as
    // "4,77 MB", 22050 Hz as "22,05 kHz", and 1000→900 as "10,0 %".
    const TListLocale comma{U',', QStringLiteral(".")};
    e.Info.sampleRate = 22050;
    QCOMPARE(CellText(e, 2, 256, comma), QStringLiteral("4,77 MB"));
    QCOMPARE(CellText(e, 7, 256, comma), QStringLiteral("22,05 kHz"));
    QCOMPARE(CellText(e, 4, 256, comma), QStringLiteral("10,0 %"));
    // tzset makes the C library reread TZ. Without it, the epoch would be shown in whatever zone
    // the process started with.
    qputenv("TZ", "UTC");
    tzset();
    QCOMPARE(CellText(e, 9, 256, comma), QStringLiteral("1970-01-01 00.00.00"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d$"))
                .match(LogTimeStamp(comma))
                .hasMatch());
}

void FileListTest::dateTimeUsesZoneRulesOfThatDate()
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const TListLocale point;
    // 2021-07-01 12:00:00.999 UTC is summer time; 2021-01-01 12:00 UTC is not.
    QCOMPARE(LocalDateTimeText(1625140800999, point), QStringLiteral("2021-07-01 14:00:00"));
    // The 999 ms in the first stamp is dropped rather than rounded, giving 14:00:00.
    QCOMPARE(LocalDateTimeText(1609502400000, point), QStringLiteral("2021-01-01 13:00:00"));
    // TZ is put back to UTC so the tests that run after this one do not see Berlin time.
    qputenv("TZ", "UTC");
    tzset();
}

void FileListTest::statusCell()
{
    TFileEntry e = Entry("/m/a.mp3");
    e.Info.bitrate = 256;
    // The second argument is a kbps limit: 256 kbps at a limit of 256 is a candidate, and at a
    // limit of 320 it is not. A VBR file at 260 kbps counts as well.
    QCOMPARE(StatusCellText(e, 256), QStringLiteral("candidate"));
    QCOMPARE(StatusCellText(e, 320), QString());
    e.Info.mode = mmVBR;
    e.Info.bitrate = 260;
    QCOMPARE(StatusCellText(e, 256), QStringLiteral("candidate"));
    e.Status = fsFailed;
    e.StatusText = "failed: no space";
    QCOMPARE(StatusCellText(e, 256), QStringLiteral("failed: no space"));
    // Once a status is set, its text replaces the candidate mark, even when that text is empty.
    e.Status = fsSkipped;
    e.StatusText.clear();
    QCOMPARE(StatusCellText(e, 256), QString());
}

void FileListTest::wordsUsersRead()
{
    struct TCount
    {
        int64_t count;
        const char* one;
        const char* many;
        const char* expected;
    };
    const TCount counts[] = {
        {0, "file", "files", "0 files"},
        {1, "file", "files", "1 file"},
        {2, "file", "files", "2 files"},
        {1, "candidate", "candidates", "1 candidate"},
        {21, "candidate", "candidates", "21 candidates"},
    };
    // Zero takes the plural form, as in "0 files".
    for (const TCount& c : counts) {
        QCOMPARE(CountText(c.count, c.one, c.many), QString::fromLatin1(c.expected));
    }

    struct TRate
    {
        int32_t hertz;
        const char* expected;
    };
    const TRate rates[] = {{44100, "44.1 kHz"},   {48000, "48 kHz"}, {22050, "22.05 kHz"},
                           {11025, "11.025 kHz"}, {8000, "8 kHz"},   {0, "0 kHz"}};
    // Trailing zeros are dropped ("48 kHz", "11.025 kHz"), and 0 Hz still gets the unit.
    for (const TRate& r : rates) {
        QCOMPARE(SampleRateText(r.hertz, TListLocale()), QString::fromLatin1(r.expected));
    }

    // Outcomes in plain words; the decoder's own complaint stays in the tool tip and the log.
    struct TStatus
    {
        const char* name;
        const char* stored;
        const char* shown;
    };
    const TStatus statuses[] = {
        {"decoder stopped early",
         "failed: the decoder stopped at frame 5388 of 5390 (decoder: hip: Can't rewind stream by "
         "637 bits!)",
         "failed: the audio could not be read to its end (frame 5388 of 5390)"},
        {"plain already", "skipped: has other hard links", "skipped: has other hard links"},
        {"an output folder result", "converted: VBR 190 kbps in the output folder",
         "converted: VBR 190 kbps in the output folder"},
    };
    // Every row is stored as failed, yet "skipped" and "converted" texts come through unchanged,
    // so the shown words follow StatusText rather than Status.
    for (const TStatus& st : statuses) {
        TFileEntry e = Entry("/m/a.mp3");
        e.Status = fsFailed;
        e.StatusText = st.stored;
        QVERIFY2(StatusCellText(e, 256) == QString::fromLatin1(st.shown), st.name);
    }
}

void FileListTest::progressPosition()
{
    struct TCase
    {
        int64_t done, total;
        int32_t index, count;
        int expected;
    };
    const TCase cases[] = {
        {50, 100, 1, 4, 375}, // half-way through the second of four
        {0, 100, 0, 4, 0},    {100, 100, 3, 4, 1000},
        {1, 16, 0, 1, 62},  // 62.5: halves go to the even neighbour
        {3, 16, 0, 1, 188}, // 187.5
        {1, 3, 2, 3, 778},  // 777.78
    };
    // The position is on a 0–1000 scale: (index + done/total) / count × 1000. For example, (2 +
    // 1/3) / 3 × 1000 = 777.78, which rounds to 778.
    for (const TCase& c : cases) {
        QCOMPARE(ConvertProgressPosition(c.done, c.total, c.index, c.count), c.expected);
    }
}

// No widgets are needed, so the test runs with a QCoreApplication instead of a GUI application.
QTEST_GUILESS_MAIN(FileListTest)
#include "FileListTest.moc"
