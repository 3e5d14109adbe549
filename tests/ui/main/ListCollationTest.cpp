// The list's ranks against its collator: whatever way a text is ranked (byte key or the
// collator's own key), two ranks must compare as the collator compares the two texts.
#include "ui/main/ListCollation.h"

#include "ui/main/FileListModel.h"

#include <QtTest>

#include <random>
#include <string>
#include <vector>

namespace {

int Sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

QCollator ListCollatorFor(const char* localeName)
{
    QCollator collator{QLocale(QString::fromLatin1(localeName))};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    collator.setIgnorePunctuation(false);
    return collator;
}

// Names as collections hold them: case, numbers with and without leading zeros, punctuation,
// accents precomposed and decomposed, letters some languages order apart, other scripts, control
// characters and very long numbers.
std::vector<std::string> NameSamples()
{
    std::vector<std::string> names = {
        "Track 1.mp3",
        "track 01.mp3",
        "Track 2.mp3",
        "Track 10.mp3",
        "Track 10 (live).mp3",
        "Track10.mp3",
        "track-10.mp3",
        "track_10.mp3",
        "0.mp3",
        "000.mp3",
        "",
        " ",
        "a",
        "A",
        "\xc3\x89t\xc3\xa9", // Été
        "Ete",
        "e\xcc\x81t\xc3\xa9", // e + combining acute
        "\xc3\x96l",          // Öl
        "Ol",
        "Oz",
        "\xc3\xa1ngel", // ángel
        "Angel",
        "Aa",
        "\xc3\x85se", // Åse
        "Zo\xc3\xab", // Zoë
        "Stra\xc3\x9f"
        "e", // Straße
        "Strasse",
        "\xc5\x81\xc3\xb3"
        "d\xc5\xba", // Łódź
        "Lodz",
        "chata",
        "hrad",
        "\xc4\x8d"
        "aj", // čaj
        "caj",
        "\xd0\x9c\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0", // Cyrillic
        "\xe9\x9f\xb3\xe6\xa5\xbd",                         // CJK
        "tab\there",
        "bell\x07here",
        "bellhere",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
        "Artist/Album/01 Song.mp3",
        "Artist Album/01 Song.mp3",
        "Artist 2/Album",
        "Artist 10/Album",
    };
    // And random words over a small alphabet, so that equal prefixes, numbers and accents meet.
    const std::vector<std::string> pieces = {"a",        "B", "e",  "\xc3\xa9", "o",
                                             "\xc3\xb6", "1", "01", "10",       " ",
                                             "-",        ".", "/",  "z",        "\xc3\xa0"};
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        std::string word;
        const int length = 1 + static_cast<int>(random() % 5);
        for (int k = 0; k < length; ++k) {
            word += pieces[random() % pieces.size()];
        }
        names.push_back(word);
    }
    return names;
}

} // namespace

class ListCollationTest : public QObject
{
    Q_OBJECT
private slots:
    void ranksFollowTheCollator();
    void pathRanksFollowTheCollator();
    void cachedRanksFollowNewEntries();
};

void ListCollationTest::ranksFollowTheCollator()
{
    const std::vector<std::string> names = NameSamples();
    std::vector<std::string_view> views(names.begin(), names.end());
    // English and German take the byte keys; Czech ("ch" after "h") and Danish ("aa" after "z")
    // reorder letters and must still come out in their own order.
    for (const char* locale : {"en_US", "de_DE", "fr_FR", "cs_CZ", "da_DK", "sv_SE"}) {
        const QCollator collator = ListCollatorFor(locale);
        const TListCollation collation(collator);
        const std::vector<uint32_t> ranks = collation.Ranks(views);
        QCOMPARE(ranks.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            for (size_t j = 0; j < names.size(); ++j) {
                const int expected = Sign(collator.compare(QString::fromStdString(names[i]),
                                                           QString::fromStdString(names[j])));
                const int got = ranks[i] < ranks[j] ? -1 : (ranks[i] > ranks[j] ? 1 : 0);
                if (got != expected) {
                    QFAIL(qPrintable(QStringLiteral("%1: \"%2\" against \"%3\": %4, the collator "
                                                    "says %5 (byte keys %6)")
                                         .arg(locale, QString::fromStdString(names[i]),
                                              QString::fromStdString(names[j]))
                                         .arg(got)
                                         .arg(expected)
                                         .arg(collation.ByteKeys())));
                }
            }
        }
    }
    // The list's own collator in this process's locale (C: English rules) takes the byte keys:
    // without them a large list sorts many times slower.
    QVERIFY(TListCollation(MakeListCollator()).ByteKeys());
}

// Whole paths are ranked from their folders' and names' ranks where the keys allow it; either
// way every pair of paths (and of folders) must compare as the collator compares them.
void ListCollationTest::pathRanksFollowTheCollator()
{
    struct TCase
    {
        const char* name;
        std::vector<std::string> paths; // below the root "/m"
        bool fromFolders;               // the faster way applies
    };
    std::vector<TCase> cases = {
        {"albums of artists, numbers at the folders' ends",
         {"Artist 10/Album/01 a.mp3", "Artist 2/Album/01 a.mp3", "Artist 2/Album/2 b.mp3",
          "Artist 2/Album b/1.mp3", "artist 2/album/10 A.mp3", "Artist 1/x.mp3"},
         true},
        {"a folder whose name begins another's, parted by a space before the delimiter",
         {"A/c.mp3", "A b/a.mp3", "A-b/a.mp3", "Ab/z.mp3", "A/a.mp3"},
         true},
        {"case twins: one folder to the collator",
         {"Rock/b.mp3", "rock/a.mp3", "ROCK/c.mp3", "Rock/A.mp3"},
         true},
        {"accented names within a folder",
         {"x/\xc3\x89t\xc3\xa9.mp3", "x/Ete.mp3", "x/Ezz.mp3", "x/\xc3\xa1ngel.mp3"},
         true},
        {"files beside subfolders: names meet the subfolders' names",
         {"A/c.mp3", "A/B/x.mp3", "A/d/y.mp3", "A b/y.mp3"},
         false},
        {"files in the root beside folders", {"b.mp3", "a/z.mp3", "c/a.mp3"}, false},
        {"folders that differ only by accents: the names' letters decide first",
         {"\xc3\x89t\xc3\xa9/a.mp3", "Ete/b.mp3", "Ete/a.mp3", "\xc3\x89t\xc3\xa9/b.mp3"},
         false},
        {"letters the byte keys leave to the collator",
         {"\xd0\x9c/a.mp3", "b/\xe9\x9f\xb3.mp3", "a/b.mp3"},
         false},
        {"every file in the root", {"b.mp3", "A.mp3", "a.mp3", "10.mp3", "9.mp3"}, true},
    };
    // And random trees of two levels over a small alphabet, so that prefixes, numbers, case and
    // accents meet in folders and names.
    const std::vector<std::string> pieces = {"a",  "B",  "e", "\xc3\xa9", "1",
                                             "01", "10", " ", "-",        "z"};
    std::mt19937 random(11);
    const auto word = [&] {
        std::string w;
        const int length = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < length; ++k) {
            w += pieces[random() % pieces.size()];
        }
        return w;
    };
    for (int t = 0; t < 20; ++t) {
        TCase c{"random tree", {}, false};
        for (int f = 0; f < 30; ++f) {
            c.paths.push_back(word() + "/" + word() + "/" + word() + ".mp3");
        }
        cases.push_back(c);
    }

    const QCollator collator = MakeListCollator();
    const TListCollation collation(collator);
    const auto sign = [](uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); };
    for (const TCase& c : cases) {
        std::vector<TFileEntry> entries(c.paths.size());
        std::vector<std::string_view> paths, folders, names;
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].SetPath("/m/" + c.paths[i], 2);
        }
        for (const TFileEntry& e : entries) {
            paths.push_back(e.FullPath);
            folders.push_back(e.SubFolder());
            names.push_back(e.FileName());
        }
        bool namesKeyed = false;
        const std::vector<uint32_t> nameRanks = collation.Ranks(names, false, &namesKeyed);
        std::vector<uint32_t> folderRanks;
        const std::vector<uint32_t> ranks =
            collation.PathRanks(paths, folders, names, nameRanks, namesKeyed, &folderRanks);
        QCOMPARE(ranks.size(), paths.size());
        if (c.name != std::string("random tree")) {
            QVERIFY2(folderRanks.empty() != c.fromFolders, c.name);
        }
        for (size_t i = 0; i < paths.size(); ++i) {
            for (size_t j = 0; j < paths.size(); ++j) {
                const auto text = [](std::string_view v) {
                    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
                };
                const int expected = Sign(collator.compare(text(paths[i]), text(paths[j])));
                QVERIFY2(sign(ranks[i], ranks[j]) == expected,
                         qPrintable(QStringLiteral("%1: \"%2\" against \"%3\"")
                                        .arg(c.name, text(paths[i]), text(paths[j]))));
                if (!folderRanks.empty()) {
                    const int folderOrder =
                        Sign(collator.compare(text(folders[i]), text(folders[j])));
                    QVERIFY2(sign(folderRanks[i], folderRanks[j]) == folderOrder,
                             qPrintable(QStringLiteral("%1: folders \"%2\" against \"%3\"")
                                            .arg(c.name, text(folders[i]), text(folders[j]))));
                }
            }
        }
    }
}

// The window keeps ranks between sorts by slot; entries added by a later scan, or a list shown
// whole after a filtered one, must be ranked among the rest, not with stale neighbours.
void ListCollationTest::cachedRanksFollowNewEntries()
{
    std::vector<TFileEntry> owned(6);
    const char* paths[] = {"/m/d.mp3", "/m/b.mp3", "/m/f.mp3", "/m/a.mp3", "/m/e.mp3", "/m/c.mp3"};
    for (size_t i = 0; i < owned.size(); ++i) {
        owned[i].SetPath(paths[i], 2);
    }
    const QCollator collator = MakeListCollator();
    TSortKeyCache cache;
    const auto sortSlots = [&](std::vector<uint32_t> slotList) {
        std::vector<TFileEntry*> entries;
        for (uint32_t slot : slotList) {
            entries.push_back(&owned[slot]);
        }
        SortEntries(entries, fcFile, false, collator, &cache, &slotList);
        QString names;
        for (const TFileEntry* e : entries) {
            names += QString::fromUtf8(e->FileName().substr(0, 1));
        }
        return names;
    };
    QCOMPARE(sortSlots({0, 2, 4}), QStringLiteral("def"));
    QCOMPARE(sortSlots({0, 1, 2, 3, 4, 5}), QStringLiteral("abcdef"));
    QCOMPARE(sortSlots({5, 1}), QStringLiteral("bc"));
    cache.Clear();
    QCOMPARE(sortSlots({3, 0}), QStringLiteral("ad"));
}

QTEST_MAIN(ListCollationTest)
#include "ListCollationTest.moc"
