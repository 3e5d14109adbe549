// The batch conversion driver: checks, confirmation, the run over the work list in worker
// processes with progress, stop and close, and the recording of each outcome as it arrives.
#include "core/convert/BatchRecord.h"
#include "core/convert/ConvertRun.h"
#include "core/lame/LameLoader.h"
#include "core/settings/Settings.h"
#include "core/songs/Placement.h"
#include "core/songs/Repair.h"
#include "core/text/Formatting.h"
#include "core/util/Numbers.h"
#include "core/worker/WorkerBatch.h"
#include "ui/Prompts.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"
#include "ui/main/ScopeExit.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QTreeView>

#include <unordered_map>

namespace {

// How long one look at the workers waits for news before the window's messages are pumped.
constexpr int32_t BatchWaitMs = 20;

} // namespace

int ConvertProgressPosition(int64_t done, int64_t total, int32_t index, int32_t count)
{
    if (total <= 0 || count <= 0) {
        return 0;
    }
    const double position =
        (static_cast<double>(done) / static_cast<double>(total) + index) * 1000.0 / count;
    return RoundToInt32(position);
}

void TfrmMain::btnConvertSelectedClick()
{
    ConvertFiles(SelectedEntries());
}

void TfrmMain::btnConvertAllClick()
{
    std::vector<TFileEntry*> work;
    for (const auto& e : FEntries) {
        if (IsCandidate(*e)) {
            work.push_back(e.get());
        }
    }
    ConvertFiles(work);
}

void TfrmMain::ConvertFiles(const std::vector<TFileEntry*>& files)
{
    const auto count = static_cast<int32_t>(files.size());
    if (count == 0) {
        Prompts().Message(this, pkInformation, QStringLiteral("No files to convert."));
        return;
    }
    if (!IsLameLoaded()) {
        ReportLame(true);
    }
    if (!IsLameLoaded()) {
        Prompts().Message(
            this, pkError,
            QStringLiteral("The LAME library is not available. Set its path in Settings."));
        return;
    }
    TConvertOptions options;
    AppSettings().convert.ToConvertOptions(options);
    options.baseFolder = FFolder;
    if (options.outputMode == omFolder && options.outputFolder.empty()) {
        Prompts().Message(this, pkError,
                          QStringLiteral("Output folder is not set (Settings / Output)."));
        return;
    }
    if (options.outputMode == omReplace && !options.keepBackup &&
        !Prompts().Confirm(this, QStringLiteral("Replace %1 file(s) in place?").arg(count) +
                                     QStringLiteral("\r\nOriginal files will be overwritten "
                                                    "(no backup is kept)."))) {
        return;
    }

    std::vector<std::string> paths;
    for (const TFileEntry* entry : files) {
        paths.push_back(entry->FullPath);
    }
    // Always in workers, even one: a crash inside LAME then fails a file, not the window.
    TWorkerSetup setup;
    setup.program = FWorkerProgram;
    setup.lamePath = AppSettings().general.lamePath;
    setup.jobs = AppSettings().convert.jobs;
    TWorkerBatch batch(setup, options, paths);
    if (std::string reason; !batch.Start(reason)) {
        Log(QStringLiteral("The converter could not be started: ") +
            QString::fromStdString(reason));
        Prompts().Message(this, pkError,
                          QStringLiteral("The conversion could not start: %1")
                              .arg(QString::fromStdString(reason)));
        return;
    }

    SetBusy(true);
    TBatchCounts counts;
    Log(QString::fromStdString(BatchStartLine(count, options)));
    TScopeExit finalSteps([this] {
        pbProgress->setValue(0);
        RefreshList();
        SetBusy(false);
    });
    RunBatch(batch, files, options, counts);
    const std::string saved = FormatSize(counts.saved, SystemListLocale().decimalPoint);
    Log(QString::fromStdString(BatchSummaryLine(counts, saved, FStopRequested)));
    if (FCache.dirty()) {
        std::string errorText;
        if (!FCache.Save(AppSettings().CachePath(), errorText)) {
            Log(QStringLiteral("The scan cache could not be saved: ") +
                QString::fromStdString(errorText));
        }
    }
}

void TfrmMain::RunBatch(TWorkerBatch& batch, const std::vector<TFileEntry*>& files,
                        const TConvertOptions& options, TBatchCounts& counts)
{
    const auto count = static_cast<int32_t>(files.size());
    // The row of each file in the list as it stands: rows are not rebuilt until the run ends, so
    // an outcome redraws its row where it is.
    std::unordered_map<const TFileEntry*, int> rowOf;
    for (size_t row = 0; row < FShown.size(); ++row) {
        rowOf.emplace(FShown[row], static_cast<int>(row));
    }
    QElapsedTimer elapsed;
    elapsed.start();
    int32_t started = 0;
    std::vector<TBatchEvent> events;
    for (bool running = true; running;) {
        if (FStopRequested) {
            batch.Stop();
        }
        events.clear();
        running = batch.Step(BatchWaitMs, events);
        for (const TBatchEvent& event : events) {
            TFileEntry& entry = *files[event.index];
            if (!event.finished) {
                ++started;
                SetPanelText(0, QStringLiteral("Converting %1 / %2: %3")
                                    .arg(started)
                                    .arg(count)
                                    .arg(QString::fromStdString(entry.FileName)));
                continue;
            }
            for (const std::string& repair : event.result.repairs) {
                Log(QString::fromStdString(repair));
            }
            Log(QString::fromStdString(
                RecordConvertOutcome(entry, event.result, options, &FCache, counts)));
            for (const std::string& line : DiagnosticLines(event.diagnostics)) {
                Log(QString::fromStdString(line));
            }
            if (const auto it = rowOf.find(&entry); it != rowOf.end()) {
                FModel->RowChanged(it->second);
            }
        }
        pbProgress->setValue(ConvertProgressPosition(batch.BytesDone(), batch.BytesTotal(), 0, 1));
        const std::string saved = FormatSize(counts.saved, SystemListLocale().decimalPoint);
        SetPanelText(1, QString::fromStdString(BatchProgressText(
                            elapsed.elapsed(), batch.BytesDone(), batch.BytesTotal(), saved)));
        PumpMessages();
    }
}

bool TfrmMain::SelectionHasBackup() const
{
    // Enough rows are looked at to find a backup among a hand-picked selection, without a file
    // look-up for each of a hundred thousand rows selected at once.
    constexpr int RowsLookedAt = 256;
    const QModelIndexList rows = lvFiles->selectionModel()->selectedRows();
    for (int i = 0; i < rows.size() && i < RowsLookedAt; ++i) {
        const TFileEntry* e = FModel->EntryAt(rows[i].row());
        if (e != nullptr && HasBackup(e->FullPath)) {
            return true;
        }
    }
    return false;
}

void TfrmMain::miRestoreClick()
{
    const std::vector<TFileEntry*> files = SelectedEntries();
    if (files.empty() || FBusy) {
        return;
    }
    const TRepairLog log = [this](const std::string& line) { Log(QString::fromStdString(line)); };
    for (TFileEntry* e : files) {
        const std::string problem = RestoreFromBackup(e->FullPath, log);
        if (!problem.empty()) {
            Log(QString::fromStdString("FAIL  " + e->FullPath + " - " + problem));
            continue;
        }
        // The entry shows the original again, as a scan would find it.
        e->Info = AnalyzeMp3(e->FullPath);
        GetFileSizeAndTime(e->FullPath, e->Size, e->MTime);
        e->Status = fsNone;
        e->StatusText.clear();
        e->OrigSize = 0;
        e->NewSize = 0;
        FCache.Store(e->FullPath, e->Size, e->MTime, e->Info);
        Log(QString::fromStdString(RestoredLine(e->FullPath)));
    }
    if (FCache.dirty()) {
        std::string errorText;
        if (!FCache.Save(AppSettings().CachePath(), errorText)) {
            Log(QStringLiteral("The scan cache could not be saved: ") +
                QString::fromStdString(errorText));
        }
    }
    RefreshList();
    UpdateControls();
}
