// The file list: filter, sort, rows, status bar panels and the list's own commands.
#include "core/settings/Settings.h"
#include "ui/main/FileListModel.h"
#include "ui/main/FileListView.h"
#include "ui/main/MainForm.h"
#include "ui/main/ScopeExit.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSpinBox>
#include <QTreeView>

#include <algorithm>
#include <unordered_set>

namespace {

// The rows for which pick says yes, as runs of whole rows: one range per run, so that selecting
// a hundred thousand rows stays one short pass.
template <typename TPick> QItemSelection RowRuns(const TFileListModel& model, TPick pick)
{
    QItemSelection selection;
    int runStart = -1;
    const int rows = model.rowCount();
    // The loop runs one step past the last row, where picked is always false, so a run reaching
    // the end is closed too: with 5 rows and rows 2 to 4 picked, row 5 adds the range 2 to 4.
    for (int row = 0; row <= rows; ++row) {
        const bool picked = row < rows && pick(*model.EntryAt(row));
        if (picked && runStart < 0) {
            runStart = row;
        } else if (!picked && runStart >= 0) {
            // Each range spans every column, so each picked row is selected whole and counts in
            // selectedRows.
            selection.select(model.index(runStart, 0), model.index(row - 1, FileColumnCount - 1));
            runStart = -1;
        }
    }
    return selection;
}

} // namespace

// Builds the shown list from FEntries through the filter, sorts it, swaps it into the model and
// puts the user's selection back; orderOnly spares the status bar its recount of the plan summary.
void TfrmMain::RefreshList(bool orderOnly)
{
    const int32_t minBitrate = AppSettings().scan.minBitrate;
    const bool candidatesOnly = chbCandidatesOnly->isChecked();
    std::vector<TFileEntry*> shown;
    // The index in FEntries of each shown entry, kept parallel to shown and handed to SortEntries
    // with it.
    std::vector<uint32_t> slotOf;
    shown.reserve(FEntries.size());
    slotOf.reserve(FEntries.size());
    for (size_t i = 0; i < FEntries.size(); ++i) {
        TFileEntry* e = FEntries[i].get();
        // An entry whose Status is other than fsNone stays in view even when the filter would hide
        // it as no candidate.
        if (!candidatesOnly || ::IsCandidate(*e, minBitrate) || e->Status != fsNone) {
            shown.push_back(e);
            slotOf.push_back(static_cast<uint32_t>(i));
        }
    }
    SortEntries(shown, FSort.column, FSort.descending, MakeListCollator(), FSortKeys.get(),
                &slotOf);
    // The user's selection belongs to the files, not to the row numbers a new order gives them.
    const std::vector<TFileEntry*> selected = SelectedEntries();
    // Read before the model changes, as entry pointers, since the rows are about to be renumbered.
    const TFileEntry* current = FModel->EntryAt(lvFiles->currentIndex().row());
    {
        lvFiles->setUpdatesEnabled(false);
        // Updates come back on when this block ends, so the view repaints once, after the new rows
        // and selection are in place.
        TScopeExit unlock([this] { lvFiles->setUpdatesEnabled(true); });
        // The rows let go of the old list before it changes.
        FModel->SetRows(nullptr, minBitrate);
        FModel->SetPlanContext(PlanContext());
        // After the swap the old rows sit in the local shown and go when the method returns; the
        // model is then pointed at FShown.
        FShown.swap(shown);
        FModel->SetRows(&FShown, minBitrate);
        SelectEntries(selected, current);
    }
    UpdateStatusBar(!orderOnly);
    UpdateControls();
}

// The model lets go of its rows before FShown and FEntries are emptied: both it and FShown hold
// raw pointers to entries that FEntries owns.
void TfrmMain::ClearEntries()
{
    FModel->SetRows(nullptr, AppSettings().scan.minBitrate);
    FShown.clear();
    FSortKeys->Clear();
    FPlanSummaryKnown = false;
    FEntries.clear();
}

void TfrmMain::AdoptEntries(std::vector<std::unique_ptr<TFileEntry>> entries)
{
    // Clearing first also drops the sort keys and the known plan summary, which belong to the old
    // entries.
    ClearEntries();
    FEntries = std::move(entries);
}

void TfrmMain::UpdateStatusBar(bool recount)
{
    const TPlanContext plan = PlanContext();
    // A million entries take a noticeable moment to count; a new order or filter changes none.
    if (recount || !FPlanSummaryKnown || !SamePlanContext(plan, FPlanSummaryContext)) {
        FPlanSummary = TPlanSummary();
        for (const auto& e : FEntries) {
            FPlanSummary.Add(*e, plan);
        }
        FPlanSummaryContext = plan;
        FPlanSummaryKnown = true;
    }
    const TPlanSummary& summary = FPlanSummary;
    SetPanelText(0, CountText(static_cast<int64_t>(FEntries.size()), "file", "files") +
                        QStringLiteral(", %1 shown").arg(FShown.size()));
    // The end of the last run, restore or mirror stays in view until the next of them.
    SetPanelText(1, !FRunSummary.isEmpty()
                        ? FRunSummary
                        : PlanStatusText(summary, PlanJobs(), SystemListLocale()));
    SetPanelText(2, QStringLiteral("%1 selected").arg(SelectedCount()));
    lvFiles->SetEmptyText(EmptyListText());
}

QString TfrmMain::EmptyListText() const
{
    // The cases go from least to most known: no folder, a scan under way, nothing found, and last,
    // files that the candidates filter hides.
    if (FFolder.empty()) {
        return QStringLiteral("Choose a folder and press Scan (F5).");
    }
    const QString folder = QString::fromStdString(FFolder);
    if (FScan) {
        return QStringLiteral("Scanning %1...").arg(folder);
    }
    if (FEntries.empty()) {
        return QStringLiteral("No MP3 files in %1").arg(folder);
    }
    return QStringLiteral("No candidates among the %1 in %2.\nClear \"Show candidates only\" to "
                          "see every file.")
        .arg(CountText(static_cast<int64_t>(FEntries.size()), "file", "files"), folder);
}

void TfrmMain::UpdateSortIndicators()
{
    // A stored column outside the list's columns, negative included, gives -1, which shows no
    // arrow.
    const bool known = FSort.column >= 0 && FSort.column < FileColumnCount;
    lvFiles->header()->setSortIndicator(
        known ? FSort.column : -1, FSort.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TfrmMain::lvFilesColumnClick(int column)
{
    // While busy the sort stays as it is and the list is not reordered; only the header arrow is
    // put back.
    if (!FBusy) {
        if (column == FSort.column) {
            FSort.descending = !FSort.descending;
        } else {
            FSort.column = column;
            FSort.descending = false;
        }
    }
    // The header moves its arrow on a click by itself; put it back where the sort state says.
    UpdateSortIndicators();
    if (!FBusy) {
        RefreshList(true);
    }
}

void TfrmMain::lvFilesSelectItem()
{
    UpdateControls();
    SetPanelText(2, QStringLiteral("%1 selected").arg(SelectedCount()));
}

void TfrmMain::chbCandidatesOnlyChange()
{
    if (!FBusy) {
        RefreshList(true);
    }
}

void TfrmMain::seMinBitrateChange()
{
    // Set while the window writes the spin box itself after the Settings dialog, which deals with
    // the new value on its own.
    if (FUpdatingMinBitrate) {
        return;
    }
    const int value = seMinBitrate->value();
    if (value == AppSettings().scan.minBitrate) {
        return;
    }
    AppSettings().scan.minBitrate = value;
    // While busy the new value is only stored; the list and the plan are left for later.
    if (!FBusy) {
        RefreshList();
        StartPlanning();
    }
}

void TfrmMain::SelectEntries(const std::vector<TFileEntry*>& entries, const TFileEntry* current)
{
    // Nothing to restore leaves the selection as the new rows left it.
    if (entries.empty() && current == nullptr) {
        return;
    }
    // A set gives each row a quick lookup instead of a search through the whole selection.
    const std::unordered_set<const TFileEntry*> wanted(entries.begin(), entries.end());
    lvFiles->selectionModel()->select(
        RowRuns(*FModel, [&wanted](const TFileEntry& e) { return wanted.count(&e) > 0; }),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (current == nullptr) {
        return;
    }
    // The current row is found by position in FShown, which matches the model's row order.
    const auto it = std::find(FShown.begin(), FShown.end(), current);
    if (it != FShown.end()) {
        const QModelIndex index = FModel->index(static_cast<int>(it - FShown.begin()), 0);
        // NoUpdate moves the current row without touching the selection made just above.
        lvFiles->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        lvFiles->scrollTo(index);
    }
}

void TfrmMain::miSelectCandidatesClick()
{
    const QItemSelection selection =
        RowRuns(*FModel, [this](const TFileEntry& e) { return IsCandidate(e); });
    {
        lvFiles->setUpdatesEnabled(false);
        TScopeExit unlock([this] { lvFiles->setUpdatesEnabled(true); });
        lvFiles->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    }
    UpdateControls();
}

int TfrmMain::SelectedCount() const
{
    return static_cast<int>(lvFiles->selectionModel()->selectedRows().size());
}

std::vector<TFileEntry*> TfrmMain::SelectedEntries() const
{
    // selectedRows comes in the order rows were selected, not in list order; sorting gives the
    // entries in the order the list shows them.
    QModelIndexList rows = lvFiles->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<TFileEntry*> result;
    result.reserve(static_cast<size_t>(rows.size()));
    for (const QModelIndex& index : rows) {
        // A row with no entry behind it is skipped rather than returned as null.
        if (TFileEntry* e = FModel->EntryAt(index.row())) {
            result.push_back(e);
        }
    }
    return result;
}
