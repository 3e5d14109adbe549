// The file list's data side: sort order, cell texts and the table model over the shown entries.
// Everything that decides an order or a text is a free function, testable without widgets.
#pragma once

#include "core/plan/Plan.h"
#include "core/songs/FileEntry.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

// The columns of the file list, in display order; the settings store the sort column's number.
enum TFileColumn : int32_t
{
    fcFile,
    fcFolder,
    fcSize,
    fcNewSize,
    fcSaved,
    fcBitrate,
    fcMode,
    fcRate,
    fcLength,
    fcDateTime,
    fcStatus
};
constexpr int32_t FileColumnCount = fcStatus + 1;

// The window's sort order. The column is kept as stored, even outside the list's columns: such a
// column sorts by path and shows no arrow.
struct TSortState
{
    int32_t column = fcFile;
    bool descending = false;
};

// The collator for file names: case-insensitive in the user's locale. Under the C or POSIX locale,
// English rules, since plain byte order puts accented names after Z.
QCollator MakeListCollator();

// The order of two entries: -1, 0 or 1. Ties on the key fall back to FullPath; descending negates
// the whole result, the tie-break included. Columns outside the list compare by FullPath alone.
int CompareEntries(const TFileEntry& a, const TFileEntry& b, int32_t column, bool descending,
                   const QCollator& collator);
class TListCollation;

// Collation ranks of the texts that never change during an entry's life (name, folder, path),
// kept between refreshes by slot, numbered like the window's entries. Cleared with the entries.
class TSortKeyCache
{
public:
    TSortKeyCache();
    ~TSortKeyCache();
    TSortKeyCache(const TSortKeyCache&) = delete;
    TSortKeyCache& operator=(const TSortKeyCache&) = delete;
    void Clear();
    // The entries were renumbered: slot k is now what slot from[k] was (-1 for a new entry, which
    // makes the next ranking rank them all anew).
    void Carry(const std::vector<int32_t>& from);
    // The ranks of entries' FileName (0), SubFolder (1) or FullPath (2), indexed by slot
    // (slotOf[i] is the slot of entries[i]). Made for all of entries at once when any of them
    // has none yet: ranks are comparable only among the texts ranked together.
    const std::vector<uint32_t>& Ranks(int which, const std::vector<TFileEntry*>& entries,
                                       const std::vector<uint32_t>& slotOf,
                                       const TListCollation& collation);
    // The list's collation, made on first use.
    const TListCollation& Collation();

private:
    std::unique_ptr<TListCollation> collation_;
    std::vector<uint32_t> ranks_[3];
    // Whether the byte keys covered every text ranked (names make the paths' ranks faster).
    bool keyed_[3] = {};
};

// Sorts entries in the order of CompareEntries: every text is ranked once per sort (or taken
// from the cache), then the entries are put in path order and sorted by the column's numbers
// with a stable sort, so that ties keep the path order. With a cache, slotOf[i] names the cache
// slot of entries[i] and the ranks of names, folders and paths outlive the sort.
void SortEntries(std::vector<TFileEntry*>& entries, int32_t column, bool descending,
                 const QCollator& collator, TSortKeyCache* cache = nullptr,
                 const std::vector<uint32_t>* slotOf = nullptr);

// Locale-dependent pieces of the cell texts, read once per refresh.
struct TListLocale
{
    char32_t decimalPoint = U'.';
    QString timeSeparator = QStringLiteral(":");
};
TListLocale SystemListLocale();

QString LocaleFormatSize(int64_t bytes, const TListLocale& locale);
// A count with its noun in the right number: "1 file", "0 files", "2 candidates".
QString CountText(int64_t count, const char* one, const char* many);
// "hh:nn:ss" of now, local time, with the locale's time separator.
QString LogTimeStamp(const TListLocale& locale);
// "yyyy-mm-dd hh:nn:ss" of an instant in local time.
QString LocalDateTimeText(int64_t mtimeMs, const TListLocale& locale);
// "44.1 kHz", with the locale's decimal separator.
QString SampleRateText(int32_t hertz, const TListLocale& locale);
// An outcome as the list shows it: in plain words, without the decoder's own complaint (the
// cell's tool tip and the log keep the whole text).
QString PlainStatusText(const QString& text);
QString StatusCellText(const TFileEntry& entry, int32_t minBitrate);
// The text of one cell (a column of TFileColumn).
QString CellText(const TFileEntry& entry, int32_t column, int32_t minBitrate,
                 const TListLocale& locale);
// A predicted size, to the precision a prediction has: "695 KB", "3.1 MB", "1.25 GB".
QString EstimateSizeText(int64_t bytes, const TListLocale& locale);
// Before a conversion, "New size" and "Saved" show the prediction under the plan's settings as
// an estimate ("≈ 3.1 MB", "≈ 44 %"); empty when the cell shows no estimate.
QString EstimateCellText(const TFileEntry& entry, int32_t column, const TPlanContext& plan,
                         const TListLocale& locale);
// The Status cell of a file that "Convert candidates" leaves out by its prediction: the reason;
// empty for any other file.
QString LeftOutCellText(const TFileEntry& entry, const TPlanContext& plan);
// The Status cell's tool tip: why the file is or is not converted, then a conversion's outcome
// in full.
QString StatusTipText(const TFileEntry& entry, const TPlanContext& plan);

// The rows of lvFiles: one per shown entry, in display order. The window owns the entries.
class TFileListModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TFileListModel(QObject* parent = nullptr);

    // Replaces the rows (a model reset); minBitrate feeds the Status cell.
    void SetRows(const std::vector<TFileEntry*>* shown, int32_t minBitrate);
    // The settings the estimates and reasons are shown for.
    void SetPlanContext(const TPlanContext& plan) { plan_ = plan; }
    // Predictions arrived: every row is redrawn where it stands.
    void AllRowsChanged();
    TFileEntry* EntryAt(int row) const;
    // The entry of row changed (an outcome arrived): its cells are redrawn where they stand.
    void RowChanged(int row);
    // While a file is being converted its Status cell shows text ("converting... 40 %") instead
    // of the entry's own; an empty text gives the cell back.
    void SetWorkText(const TFileEntry* entry, const QString& text);
    // What the window knows of a row beyond its entry, asked for the Status cell's icon
    // (Qt::DecorationRole) and tool tip; an invalid value leaves the cell as it is.
    using TStatusNotes = std::function<QVariant(const TFileEntry& entry, int role)>;
    void SetStatusNotes(TStatusNotes notes) { notes_ = std::move(notes); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const std::vector<TFileEntry*>* shown_ = nullptr;
    std::unordered_map<const TFileEntry*, QString> workText_;
    TStatusNotes notes_;
    int32_t minBitrate_ = 256;
    TPlanContext plan_;
    TListLocale locale_;
};

// Caption, alignment and initial width of each column, indexed by column.
struct TColumnInfo
{
    const char* caption;
    bool right;
    int width;
};
const TColumnInfo& ColumnInfo(int32_t column);
