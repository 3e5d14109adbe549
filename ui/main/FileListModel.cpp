/*
 * Orders the window's file entries and turns them into cell texts, and serves those texts through
 * a Qt table model over a list of entry pointers the window owns. Pairwise comparison
 * (CompareEntries) and the bulk sort (SortEntries) give the same order: column key first, then the
 * collated full path, then the path's bytes. SortEntries ranks each kind of text once through a
 * TListCollation, either its own or the one in a TSortKeyCache. The cache holds ranks by slot and
 * must be told through Carry when entries are renumbered and through Clear when they go. The
 * model's data() chooses between work text, tool tip, estimate, left-out reason and plain cell
 * text, all drawn from the same free functions and a TListLocale that is read again on every
 * SetRows.
 */
#include "ui/main/FileListModel.h"

#include "core/songs/Placement.h"
#include "core/text/Formatting.h"
#include "ui/main/ListCollation.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Rows indexed by TFileColumn.
// clang-format off
constexpr std::array<TColumnInfo, FileColumnCount> Columns = {{
    {"File",        false, 240},
    {"Folder",      false, 140},
    {"Size",        true,  75},
    {"New size",    true,  75},
    {"Saved",       true,  60},
    {"Bitrate",     true,  80},
    {"Mode",        false, 50},
    {"Rate",        true,  70},
    {"Length",      true,  65},
    {"Date / time", false, 140},
    {"Status",      false, 170},
}};
// clang-format on

// What each column holds, for its header's tool tip; indexed by TFileColumn.
constexpr std::array<const char*, FileColumnCount> ColumnTips = {
    "The file's name",
    "Its folder below the scanned one",
    "Its size on disk now",
    "The size of the converted result",
    "How much smaller the result is",
    "Its bitrate now",
    "Constant, variable or average bitrate",
    "Its sample rate",
    "Its playing time",
    "When the file was last changed",
    "A candidate, or what its conversion did",
};

// Three-way comparison built on operator< alone. Sign3(3, 5) is -1 and Sign3(5, 5) is 0; a NaN
// against anything also gives 0, because both tests are false.
template <typename T> int Sign3(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Folds the collator's and std::string's results, which may be any magnitude, into -1, 0 or 1, so
// CompareEntries can negate them and test them for equality.
int Sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// These three columns compare by collation; every other column, including numbers outside the
// list, compares by CompareNumbers.
bool IsTextColumn(int32_t column)
{
    return column == fcFile || column == fcFolder || column == fcStatus;
}

// Called only for text columns, so the default branch stands for fcStatus.
std::string_view TextKey(const TFileEntry& e, int32_t column)
{
    switch (column) {
    case fcFile:
        return e.FileName();
    case fcFolder:
        return e.SubFolder();
    default:
        return e.StatusText;
    }
}

// The key comparison of the non-text columns; 0 for columns without a key.
int CompareNumbers(const TFileEntry& a, const TFileEntry& b, int32_t column)
{
    switch (column) {
    case fcSize:
        return Sign3(a.Size, b.Size);
    case fcNewSize:
        return Sign3(a.NewSize, b.NewSize);
    case fcSaved:
        return Sign3(a.SavedPercent(), b.SavedPercent());
    case fcBitrate:
        return Sign3(a.Info.bitrate, b.Info.bitrate);
    case fcMode:
        return Sign3(static_cast<int32_t>(a.Info.mode), static_cast<int32_t>(b.Info.mode));
    case fcRate:
        return Sign3(a.Info.sampleRate, b.Info.sampleRate);
    case fcLength:
        return Sign3(a.Info.duration, b.Info.duration);
    case fcDateTime:
        return Sign3(a.MTime, b.MTime);
    default:
        return 0;
    }
}

// Each call converts both views to QString with an explicit length, so the views need no
// terminating zero; the collator's result is folded by Sign.
int CompareText(const QCollator& collator, std::string_view a, std::string_view b)
{
    return Sign(collator.compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                                 QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()))));
}

// Replaces every '.', so it is fed numbers formatted with 'f', which carry one point: "44.1" with
// ',' becomes "44,1".
QString WithDecimalPoint(QString text, char32_t decimalPoint)
{
    if (decimalPoint != U'.') {
        text.replace(QLatin1Char('.'), QString::fromUcs4(&decimalPoint, 1));
    }
    return text;
}

// The separator after the hour in the locale's short time format; ":" when none is found.
QString TimeSeparatorOf(const QLocale& locale)
{
    // Example: "HH:mm" finds 'H' at 0, the loop skips both H's to 2, and the scan takes ":" up to
    // 'm'. "h.mm" gives "."; "mm h", where nothing follows the hour, gives ":".
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype i = format.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    if (i < 0) {
        return QStringLiteral(":");
    }
    while (i < format.size() && format[i].toLower() == QLatin1Char('h')) {
        ++i;
    }
    qsizetype end = i;
    // The separator ends at the next letter or at a quote, which starts quoted literal text in Qt
    // formats.
    while (end < format.size() && !format[end].isLetter() && format[end] != QLatin1Char('\'')) {
        ++end;
    }
    return end > i ? format.mid(i, end - i) : QStringLiteral(":");
}

// The last tie-break: "Song.mp3" and "song.mp3" are two files on Linux that the case-insensitive
// comparison holds equal; their order must still be fixed.
int CompareExactPaths(const TFileEntry& a, const TFileEntry& b)
{
    // Plain std::string comparison, that is byte order: "Song.mp3" ('S' 0x53) comes before
    // "song.mp3" ('s' 0x73).
    return Sign(a.FullPath.compare(b.FullPath));
}

} // namespace

// std::array::at throws for a column outside 0..FileColumnCount-1, so data() and headerData()
// check the range before calling.
const TColumnInfo& ColumnInfo(int32_t column)
{
    return Columns.at(static_cast<size_t>(column));
}

QCollator MakeListCollator()
{
    // Under the C locale byte-like ordering would put accented names after Z; a US English
    // collator is used instead.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // "Track 2" before "Track 10", as file managers sort names.
    collator.setNumericMode(true);
    // Punctuation counts in the comparison, so names that differ only in punctuation are not held
    // equal.
    collator.setIgnorePunctuation(false);
    return collator;
}

// Example: sorting by Size with both sizes at 100 gives 0, so the collated FullPath decides, and
// when that ties too, the bytes do. descending then negates the final result, so the tie-breaks
// reverse as well.
int CompareEntries(const TFileEntry& a, const TFileEntry& b, int32_t column, bool descending,
                   const QCollator& collator)
{
    int result = IsTextColumn(column)
                     ? CompareText(collator, TextKey(a, column), TextKey(b, column))
                     : CompareNumbers(a, b, column);
    if (result == 0) {
        result = CompareText(collator, a.FullPath, b.FullPath);
    }
    if (result == 0) {
        result = CompareExactPaths(a, b);
    }
    return descending ? -result : result;
}

namespace {

// Marks a cache slot with no rank yet; a real rank is a position among the texts ranked, so it
// stays below this.
constexpr uint32_t NoRank = UINT32_MAX;

// The texts a sort ranks: 0 name, 1 folder, 2 path (the three a cache keeps), 3 status.
std::string_view RankedText(const TFileEntry& e, int which)
{
    switch (which) {
    case 0:
        return e.FileName();
    case 1:
        return e.SubFolder();
    case 2:
        return e.FullPath;
    default:
        return e.StatusText;
    }
}

// The number a non-text column sorts by; NaN (never a real value) goes first rather than
// breaking the sort's order.
double NumberKey(const TFileEntry& e, int32_t column)
{
    // Columns with no number leave 0 for every entry, so every key ties and the path order,
    // already set, stands.
    double value = 0;
    switch (column) {
    case fcSize:
        value = static_cast<double>(e.Size);
        break;
    case fcNewSize:
        value = static_cast<double>(e.NewSize);
        break;
    case fcSaved:
        value = e.SavedPercent();
        break;
    case fcBitrate:
        value = e.Info.bitrate;
        break;
    case fcMode:
        value = static_cast<int32_t>(e.Info.mode);
        break;
    case fcRate:
        value = e.Info.sampleRate;
        break;
    case fcLength:
        value = e.Info.duration;
        break;
    case fcDateTime:
        value = static_cast<double>(e.MTime);
        break;
    default:
        break;
    }
    // NaN is replaced by negative infinity, so an ascending sort puts it first and OrderedBits
    // never sees it.
    return std::isnan(value) ? -HUGE_VAL : value;
}

// The bits of a number, turned so that they order as the numbers do; 0 and -0 are one value.
uint64_t OrderedBits(double value)
{
    // -0.0 == 0 is true, so both zeros get +0.0's bits and tie.
    if (value == 0) {
        value = 0;
    }
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr uint64_t Sign = uint64_t{1} << 63;
    // Negatives have every bit inverted, so a larger magnitude gives a smaller key; positives get
    // the sign bit set, which puts them above every negative. 1.0 (0x3FF0...) becomes 0xBFF0...,
    // and -1.0 (0xBFF0...) becomes 0x400F..., which is smaller.
    return (bits & Sign) != 0 ? ~bits : bits | Sign;
}

} // namespace

namespace {

// The ranks of entries' texts of one kind (RankedText); keyed tells whether the byte keys
// covered them all. Whole paths are ranked from their folders' and names' ranks (nameRanks, of
// the same entries) where the keys allow it.
std::vector<uint32_t> MakeRanks(const std::vector<TFileEntry*>& entries, int which,
                                const TListCollation& collation, bool* keyed,
                                const std::vector<uint32_t>* nameRanks = nullptr,
                                bool namesKeyed = false,
                                std::vector<uint32_t>* folderRanks = nullptr)
{
    // Everything but whole paths that have name ranks goes through TListCollation::Ranks; the
    // second argument is true only for paths.
    const size_t n = entries.size();
    std::vector<std::string_view> texts(n);
    if (which != 2 || nameRanks == nullptr) {
        for (size_t i = 0; i < n; ++i) {
            texts[i] = RankedText(*entries[i], which);
        }
        // Paths are all distinct: no time goes into looking for repeats.
        return collation.Ranks(texts, which == 2, keyed);
    }
    // Path route: the path, folder and name views of each entry are handed to PathRanks with the
    // names' ranks; when folderRanks is given it receives the folders' ranks too. The views point
    // into the entries, which must outlive the call.
    std::vector<std::string_view> folders(n);
    std::vector<std::string_view> names(n);
    for (size_t i = 0; i < n; ++i) {
        const TFileEntry& e = *entries[i];
        texts[i] = e.FullPath;
        folders[i] = e.SubFolder();
        names[i] = e.FileName();
    }
    return collation.PathRanks(texts, folders, names, *nameRanks, namesKeyed, folderRanks);
}

} // namespace

TSortKeyCache::TSortKeyCache() = default;
TSortKeyCache::~TSortKeyCache() = default;

// shrink_to_fit releases the memory, and keyed_ is reset with it; the collation built so far is
// kept.
void TSortKeyCache::Clear()
{
    for (std::vector<uint32_t>& ranks : ranks_) {
        ranks.clear();
        ranks.shrink_to_fit();
    }
    std::fill(std::begin(keyed_), std::end(keyed_), false);
}

// Each kind that has been ranked is remapped into the new numbering. Example: from = {2, -1, 0}
// gives {old[2], NoRank, old[0]}. Kinds never ranked stay empty, and keyed_ is left as it was.
void TSortKeyCache::Carry(const std::vector<int32_t>& from)
{
    for (std::vector<uint32_t>& ranks : ranks_) {
        if (ranks.empty()) {
            continue;
        }
        std::vector<uint32_t> carried(from.size(), NoRank);
        for (size_t k = 0; k < from.size(); ++k) {
            const int32_t old = from[k];
            if (old >= 0 && static_cast<size_t>(old) < ranks.size()) {
                carried[k] = ranks[static_cast<size_t>(old)];
            }
        }
        ranks.swap(carried);
    }
}

// Built lazily from MakeListCollator. When SortEntries has a cache it uses this collation, not the
// collator passed to it.
const TListCollation& TSortKeyCache::Collation()
{
    if (!collation_) {
        collation_ = std::make_unique<TListCollation>(MakeListCollator());
    }
    return *collation_;
}

const std::vector<uint32_t>& TSortKeyCache::Ranks(int which,
                                                  const std::vector<TFileEntry*>& entries,
                                                  const std::vector<uint32_t>& slotOf,
                                                  const TListCollation& collation)
{
    std::vector<uint32_t>& ranks = ranks_[which];
    // Grows the vector to the largest slot plus one, so every slot in slotOf can be indexed; it
    // never shrinks here. An empty slotOf gives 0.
    const uint32_t slotCount =
        slotOf.empty() ? 0 : *std::max_element(slotOf.begin(), slotOf.end()) + 1;
    if (ranks.size() < slotCount) {
        ranks.resize(slotCount, NoRank);
    }
    // If any entry lacks a rank, all of them are ranked again, since ranks from separate rankings
    // cannot be compared.
    const bool complete = std::all_of(slotOf.begin(), slotOf.end(),
                                      [&ranks](uint32_t slot) { return ranks[slot] != NoRank; });
    if (!complete) {
        std::vector<uint32_t> made;
        if (which == 2) {
            // Whole paths follow from their names' ranks where the keys allow it.
            const std::vector<uint32_t>& bySlot = Ranks(0, entries, slotOf, collation);
            // The names' ranks are reordered from slot order into entry order, the order MakeRanks
            // works in.
            std::vector<uint32_t> nameRanks(entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                nameRanks[i] = bySlot[slotOf[i]];
            }
            std::vector<uint32_t> folderRanks;
            made =
                MakeRanks(entries, which, collation, nullptr, &nameRanks, keyed_[0], &folderRanks);
            // The folders' ranks come with them: the folder column's first sort takes no time.
            if (!folderRanks.empty()) {
                std::vector<uint32_t>& folders = ranks_[1];
                // Folder ranks are written for the same slots, with the size ranks_[2] already
                // has; any other slot's folder rank is dropped as no longer comparable.
                folders.assign(ranks.size(), NoRank);
                for (size_t i = 0; i < entries.size(); ++i) {
                    folders[slotOf[i]] = folderRanks[i];
                }
                keyed_[1] = false;
            }
        } else {
            made = MakeRanks(entries, which, collation, &keyed_[which]);
        }
        // Slots outside this set of entries lose their old ranks, which would not be comparable
        // with the new ones.
        std::fill(ranks.begin(), ranks.end(), NoRank);
        for (size_t i = 0; i < entries.size(); ++i) {
            ranks[slotOf[i]] = made[i];
        }
    }
    return ranks;
}

void SortEntries(std::vector<TFileEntry*>& entries, int32_t column, bool descending,
                 const QCollator& collator, TSortKeyCache* cache,
                 const std::vector<uint32_t>* slotOf)
{
    const size_t n = entries.size();
    // Without slot numbers covering every entry, the cache cannot be indexed, so the sort ranks
    // everything itself.
    if (slotOf == nullptr || slotOf->size() != n) {
        cache = nullptr;
    }
    // Only without a cache is a collation built for this one sort, from the caller's collator.
    std::optional<TListCollation> own;
    if (cache == nullptr) {
        own.emplace(collator);
    }
    const TListCollation& collation = cache != nullptr ? cache->Collation() : *own;
    // The ranks of one kind of text, by position in entries.
    const auto ranksOf = [&](int which) {
        if (cache != nullptr && which < 3) {
            const std::vector<uint32_t>& bySlot = cache->Ranks(which, entries, *slotOf, collation);
            std::vector<uint32_t> ranks(n);
            for (size_t i = 0; i < n; ++i) {
                ranks[i] = bySlot[(*slotOf)[i]];
            }
            return ranks;
        }
        if (which != 2) {
            return MakeRanks(entries, which, collation, nullptr);
        }
        // Without a cache, paths are still ranked through the names' ranks, made just before.
        bool namesKeyed = false;
        const std::vector<uint32_t> nameRanks = MakeRanks(entries, 0, collation, &namesKeyed);
        return MakeRanks(entries, 2, collation, nullptr, &nameRanks, namesKeyed);
    };

    // The path order first, which every tie of the column falls back to.
    std::vector<TRankItem> items(n);
    {
        // Each item pairs a path rank with its entry's position, so a sort can move items while
        // keeping their entries.
        const std::vector<uint32_t> pathRanks = ranksOf(2);
        for (uint32_t i = 0; i < n; ++i) {
            items[i] = {pathRanks[i], i};
        }
    }
    RadixSort(items);
    // Paths the collation holds equal ("Song.mp3" and "song.mp3") by their bytes.
    for (size_t first = 0; first < n;) {
        size_t end = first + 1;
        while (end < n && items[end].key == items[first].key) {
            ++end;
        }
        if (end - first > 1) {
            std::sort(items.begin() + static_cast<std::ptrdiff_t>(first),
                      items.begin() + static_cast<std::ptrdiff_t>(end),
                      [&](const TRankItem& x, const TRankItem& y) {
                          return CompareExactPaths(*entries[x.index], *entries[y.index]) < 0;
                      });
        }
        first = end;
    }
    // Descending turns the whole order over, the tie-breaks' included.
    if (descending) {
        // Reversing before the key sort reverses the ties' path order as well, matching
        // CompareEntries, which negates the tie-breaks too.
        std::reverse(items.begin(), items.end());
    }
    // XOR with all ones complements a key, and complemented keys sort in reverse: ranks 3 and 5
    // become ~3 > ~5.
    const uint64_t flip = descending ? ~uint64_t{0} : 0;
    if (IsTextColumn(column)) {
        const std::vector<uint32_t> ranks =
            ranksOf(column == fcFile ? 0 : (column == fcFolder ? 1 : 3));
        for (TRankItem& item : items) {
            item.key = ranks[item.index] ^ flip;
        }
    } else {
        for (TRankItem& item : items) {
            // Columns outside the list get NumberKey 0 for every entry, so every key ties and the
            // sort leaves the path order: the same as CompareEntries with the path alone.
            item.key = OrderedBits(NumberKey(*entries[item.index], column)) ^ flip;
        }
    }
    // Depends on RadixSort keeping equal keys in their current order; otherwise ties would lose
    // the path order built above.
    RadixSort(items);
    std::vector<TFileEntry*> sorted(n);
    for (size_t i = 0; i < n; ++i) {
        sorted[i] = entries[items[i].index];
    }
    entries.swap(sorted);
}

TListLocale SystemListLocale()
{
    const QLocale locale = QLocale::system();
    TListLocale result;
    // Qt returns the decimal point as a string; its first code point is used, and an empty string
    // keeps '.'.
    const QList<uint> point = locale.decimalPoint().toUcs4();
    if (!point.isEmpty()) {
        result.decimalPoint = point.front();
    }
    result.timeSeparator = TimeSeparatorOf(locale);
    return result;
}

QString LocaleFormatSize(int64_t bytes, const TListLocale& locale)
{
    return QString::fromStdString(FormatSize(bytes, locale.decimalPoint));
}

QString CountText(int64_t count, const char* one, const char* many)
{
    // Only a count of exactly 1 takes the singular; 0 and negative counts take the plural.
    return QString::number(count) + QLatin1Char(' ') + QString::fromLatin1(count == 1 ? one : many);
}

QString LogTimeStamp(const TListLocale& locale)
{
    const QTime now = QTime::currentTime();
    const QString& sep = locale.timeSeparator;
    // Each field is two digits with a leading zero; only the separator comes from the locale.
    return QString::asprintf("%02d", now.hour()) + sep + QString::asprintf("%02d", now.minute()) +
           sep + QString::asprintf("%02d", now.second());
}

QString LocalDateTimeText(int64_t mtimeMs, const TListLocale& locale)
{
    const platform::TCalendarTime t = UnixMsToLocalDateTime(mtimeMs);
    const QString& sep = locale.timeSeparator;
    // The date uses '-' whatever the locale; only the time separator follows it.
    return QString::asprintf("%04d-%02d-%02d %02d", t.year, t.month, t.day, t.hour) + sep +
           QString::asprintf("%02d", t.minute) + sep + QString::asprintf("%02d", t.second);
}

QString SampleRateText(int32_t hertz, const TListLocale& locale)
{
    // Up to three decimals, the zeros at the end dropped: 44.1, 48, 22.05, 11.025.
    QString text = QString::number(hertz / 1000.0, 'f', 3);
    while (text.endsWith(QLatin1Char('0'))) {
        text.chop(1);
    }
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    return WithDecimalPoint(text, locale.decimalPoint) + QStringLiteral(" kHz");
}

QString PlainStatusText(const QString& text)
{
    // The decoder's own complaint, as LAME words it ("hip: Can't rewind stream by 637 bits!").
    static const QRegularExpression decoderNote(QStringLiteral(" \\(decoder: .*\\)"));
    static const QRegularExpression stoppedAt(
        QStringLiteral("the decoder stopped at frame (\\d+) of (\\d+)"));
    QString shown = text;
    shown.remove(decoderNote);
    // The frame numbers are kept. "the decoder stopped at frame 120 of 400" becomes "the audio
    // could not be read to its end (frame 120 of 400)".
    shown.replace(stoppedAt, QStringLiteral("the audio could not be read to its end (frame "
                                            "\\1 of \\2)"));
    return shown;
}

QString StatusCellText(const TFileEntry& entry, int32_t minBitrate)
{
    // Precedence: an outcome's text, then a read error, then damage, then whether it is a
    // candidate; empty otherwise.
    if (!entry.StatusText.empty()) {
        return PlainStatusText(QString::fromStdString(entry.StatusText));
    }
    if (!entry.Info.valid) {
        return QStringLiteral("error: ") + QString::fromStdString(entry.Info.error);
    }
    if (entry.Info.damage != mdNone) {
        return QString::fromStdString(DamageText(entry.Info));
    }
    if (IsCandidate(entry, minBitrate)) {
        return QStringLiteral("candidate");
    }
    return QString();
}

QString CellText(const TFileEntry& e, int32_t column, int32_t minBitrate, const TListLocale& locale)
{
    // OrigSize above zero marks a converted entry; until then New size and Saved are blank here
    // and EstimateCellText may fill them.
    const bool converted = e.OrigSize > 0;
    switch (column) {
    case fcFile:
        return QString::fromUtf8(e.FileName().data(), static_cast<qsizetype>(e.FileName().size()));
    case fcFolder:
        return QString::fromUtf8(e.SubFolder().data(),
                                 static_cast<qsizetype>(e.SubFolder().size()));
    case fcSize:
        // The file as it is now, beside its bitrate and length: after an in-place conversion
        // the new one (the original's size is in the Saved figure).
        return LocaleFormatSize(e.Size, locale);
    case fcNewSize:
        return converted ? LocaleFormatSize(e.NewSize, locale) : QString();
    case fcSaved:
        return converted ? WithDecimalPoint(QString::number(e.SavedPercent(), 'f', 1),
                                            locale.decimalPoint) +
                               QStringLiteral(" %")
                         : QString();
    case fcBitrate:
        return e.Info.valid ? QString::number(e.Info.bitrate) + QStringLiteral(" kbps") : QString();
    case fcMode: {
        const auto mode = static_cast<size_t>(e.Info.mode);
        // The mode is bounds-checked against Mp3ModeNames, so an unknown value shows blank.
        return e.Info.valid && mode < Mp3ModeNames.size() ? QString::fromLatin1(Mp3ModeNames[mode])
                                                          : QString();
    }
    case fcRate:
        return e.Info.valid ? SampleRateText(e.Info.sampleRate, locale) : QString();
    case fcLength:
        return e.Info.valid ? QString::fromStdString(FormatLength(e.Info.duration)) : QString();
    case fcDateTime:
        // The date comes from the entry's MTime, so it is shown even when Info is not valid.
        return LocalDateTimeText(e.MTime, locale);
    case fcStatus:
        return StatusCellText(e, minBitrate);
    default:
        return QString();
    }
}

QString EstimateSizeText(int64_t bytes, const TListLocale& locale)
{
    // Binary units: 711680 bytes is exactly 695 KB, and 3250585 bytes is about 3.1 MB, shown with
    // one decimal.
    constexpr double KB = 1024.0;
    const auto value = static_cast<double>(bytes);
    const char32_t point = locale.decimalPoint;
    if (value >= KB * KB * KB) {
        return QString::fromStdString(FormatFixed(value / (KB * KB * KB), 2, point)) +
               QStringLiteral(" GB");
    }
    if (value >= KB * KB) {
        return QString::fromStdString(FormatFixed(value / (KB * KB), 1, point)) +
               QStringLiteral(" MB");
    }
    return QString::fromStdString(FormatFixed(value / KB, 0, point)) + QStringLiteral(" KB");
}

QString EstimateCellText(const TFileEntry& e, int32_t column, const TPlanContext& plan,
                         const TListLocale& locale)
{
    // An estimate appears only in New size or Saved, for an entry not converted, with status
    // fsNone and a prediction under the plan.
    if ((column != fcNewSize && column != fcSaved) || e.OrigSize > 0 || e.Status != fsNone ||
        !HasPrediction(e, plan)) {
        return QString();
    }
    const QString approx = QStringLiteral("\u2248 ");
    if (column == fcNewSize) {
        return approx + EstimateSizeText(e.PredictedSize, locale);
    }
    // Whole percents: a prediction is not good to a tenth.
    return approx + QString::number(std::lround(PredictedSavingPercent(e))) + QStringLiteral(" %");
}

QString LeftOutCellText(const TFileEntry& e, const TPlanContext& plan)
{
    // An outcome's text takes the cell before any reason.
    return e.StatusText.empty() && LeftOutByPrediction(e, plan)
               ? QString::fromStdString(ReasonText(e, plan))
               : QString();
}

QString StatusTipText(const TFileEntry& e, const TPlanContext& plan)
{
    // The tip keeps StatusText in full, without the PlainStatusText shortening the cell applies.
    QString tip = QString::fromStdString(ReasonText(e, plan));
    if (!e.StatusText.empty()) {
        tip += QLatin1Char('\n') + QString::fromStdString(e.StatusText);
    }
    return tip;
}

TFileListModel::TFileListModel(QObject* parent) : QAbstractTableModel(parent)
{
    // The locale is read again on each SetRows, so a change in the system locale shows after the
    // next refresh.
    locale_ = SystemListLocale();
}

void TFileListModel::SetRows(const std::vector<TFileEntry*>* shown, int32_t minBitrate)
{
    // Work texts are dropped along with the old rows, inside the reset brackets, so views see one
    // change.
    beginResetModel();
    shown_ = shown;
    workText_.clear();
    minBitrate_ = minBitrate;
    locale_ = SystemListLocale();
    endResetModel();
}

void TFileListModel::RowChanged(int row)
{
    if (EntryAt(row) != nullptr) {
        // Redraws every column of the one row; a row with no entry is ignored.
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
}

void TFileListModel::AllRowsChanged()
{
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

// Nothing is signalled here; the cell shows the text when its row is next redrawn, for example
// through RowChanged.
void TFileListModel::SetWorkText(const TFileEntry* entry, const QString& text)
{
    if (text.isEmpty()) {
        workText_.erase(entry);
    } else {
        workText_[entry] = text;
    }
}

TFileEntry* TFileListModel::EntryAt(int row) const
{
    // Returns null for no rows or a row out of range, so data() and RowChanged can pass any row.
    if (shown_ == nullptr || row < 0 || static_cast<size_t>(row) >= shown_->size()) {
        return nullptr;
    }
    return (*shown_)[static_cast<size_t>(row)];
}

int TFileListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: any valid parent has no children.
    return parent.isValid() || shown_ == nullptr ? 0 : static_cast<int>(shown_->size());
}

int TFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FileColumnCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const
{
    const TFileEntry* e = EntryAt(index.row());
    if (e == nullptr || index.column() < 0 || index.column() >= FileColumnCount) {
        return QVariant();
    }
    // The Status icon comes only from the window's notes; without notes the cell has none.
    if (role == Qt::DecorationRole && index.column() == fcStatus && notes_) {
        return notes_(*e, role);
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        // Work text wins over everything else in the Status cell, for both the text and the tip.
        if (index.column() == fcStatus && !workText_.empty()) {
            if (const auto it = workText_.find(e); it != workText_.end()) {
                return it->second;
            }
        }
        // A status cell's tip says why, and shows an outcome in full, the technical part
        // included.
        if (role == Qt::ToolTipRole && index.column() == fcStatus) {
            QString tip = StatusTipText(*e, plan_);
            // What the window knows beyond the entry (its receipt, its backup) follows.
            if (notes_) {
                // The notes are joined by a blank line, and only when the tip already has text, so
                // a tip made of notes alone does not start with empty lines.
                if (const QVariant more = notes_(*e, role); more.isValid()) {
                    tip += (tip.isEmpty() ? QString() : QStringLiteral("\n\n")) + more.toString();
                }
            }
            return tip;
        }
        // The estimate is tried before the plain text, so an unconverted file's blank New size and
        // Saved show "≈" figures.
        if (QString text = EstimateCellText(*e, index.column(), plan_, locale_); !text.isEmpty()) {
            return text;
        }
        if (index.column() == fcStatus) {
            if (QString text = LeftOutCellText(*e, plan_); !text.isEmpty()) {
                return text;
            }
        }
        return CellText(*e, index.column(), minBitrate_, locale_);
    }
    // Estimates in a muted colour, set apart from the sizes of real results.
    if (role == Qt::ForegroundRole &&
        !EstimateCellText(*e, index.column(), plan_, locale_).isEmpty()) {
        return QGuiApplication::palette().brush(QPalette::PlaceholderText);
    }
    if (role == Qt::TextAlignmentRole) {
        // Right alignment for the numeric columns, taken from the Columns table.
        const Qt::Alignment h = ColumnInfo(index.column()).right ? Qt::AlignRight : Qt::AlignLeft;
        return QVariant::fromValue(h | Qt::AlignVCenter);
    }
    return QVariant();
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal headers have content; the vertical header gets nothing.
    if (orientation != Qt::Horizontal || section < 0 || section >= FileColumnCount) {
        return QVariant();
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(ColumnInfo(section).caption);
    }
    if (role == Qt::ToolTipRole) {
        // Each column's own tip ends with the sorting hint.
        return QString::fromLatin1(ColumnTips[static_cast<size_t>(section)]) +
               QStringLiteral(". Click to sort by it, again to reverse.");
    }
    if (role == Qt::TextAlignmentRole) {
        const Qt::Alignment h = ColumnInfo(section).right ? Qt::AlignRight : Qt::AlignLeft;
        return QVariant::fromValue(h | Qt::AlignVCenter);
    }
    return QVariant();
}
