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
