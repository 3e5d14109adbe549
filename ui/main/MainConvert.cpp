// The batch conversion from the window's side: checks, confirmation, and the shared batch driver
// run in worker processes from the window's event loop (a timer looks at the workers' news), its
// lines, rows and figures shown as they arrive, with stop and close.
#include "core/convert/BatchRecord.h"
#include "core/convert/RunReport.h"
#include "core/convert/RunRestore.h"
#include "core/convert/TargetPath.h"
#include "core/lame/LameLoader.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/settings/Settings.h"
#include "core/songs/Placement.h"
#include "core/songs/Repair.h"
#include "core/text/Formatting.h"
#include "core/util/Numbers.h"
#include "core/worker/BatchDriver.h"
#include "ui/Prompts.h"
#include "ui/main/FileListModel.h"
#include "ui/main/FileListView.h"
#include "ui/main/MainForm.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#if QT_CONFIG(systemtrayicon)
#include <QSystemTrayIcon>
#endif

namespace {

// How often the window looks at the workers' news while a run goes on.
constexpr int BatchPollMs = 20;

// The folders below the output folder that a run into it would make for files: those that do not
// exist yet, deepest first.
std::vector<std::string> FoldersToBeMade(const std::vector<TFileEntry*>& files,
                                         const TConvertOptions& options)
{
    std::vector<std::string> made;
    if (options.outputMode != omFolder) {
        return made;
    }
    // Only a run into an output folder makes folders of its own; replacing in place or writing
    // beside the source gives an empty list, so nothing is removed after such a run.
    const std::string root = WithoutTrailingDelimiter(options.outputFolder);
    for (const TFileEntry* e : files) {
        // Each file's target folder is walked upward while it lies inside the output folder, does
        // not exist yet and is not listed already; a listed folder ends the walk because its
        // parents were listed with it. For example, with root/A missing, a target
        // root/A/B/song.mp3 lists root/A/B and then root/A.
        std::string folder =
            WithoutTrailingDelimiter(FolderOf(BuildTargetPath(e->FullPath, options)));
        while (LiesInsideFolder(folder, root) && !platform::DirectoryExists(folder) &&
               std::find(made.begin(), made.end(), folder) == made.end()) {
            made.push_back(folder);
            folder = WithoutTrailingDelimiter(FolderOf(folder));
        }
    }
    // A folder's path is longer than its parent's, so longest first puts every folder before its
    // parent; EndBatch removes them in this order, and a parent is then empty when its turn comes.
    // Folders of equal length cannot contain each other, so their order does not matter.
    std::sort(made.begin(), made.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return made;
}

} // namespace

QString ReceiptText(const TReportEntry& e)
{
    const char32_t point = SystemListLocale().decimalPoint;
    const auto size = [point](int64_t bytes) {
        return QString::fromStdString(FormatSize(bytes, point));
    };
    QStringList lines;
    // The saving is a percentage of the source size: 10,000,000 bytes before and 8,000,000 after
    // give 20.0 %. A source of zero bytes gives 0 instead of dividing by zero, and a result larger
    // than its source gives a negative figure.
    const double saving = e.sourceSize > 0 ? static_cast<double>(e.sourceSize - e.resultSize) *
                                                 100.0 / static_cast<double>(e.sourceSize)
                                           : 0.0;
    lines.append(QStringLiteral("Size: %1 before, %2 after; saved %3 (%4 %)")
                     .arg(size(e.sourceSize), size(e.resultSize), size(e.sourceSize - e.resultSize),
                          QString::number(saving, 'f', 1)));
    lines.append(QStringLiteral("Samples: %1 in the source, %2 in the result")
                     .arg(e.sourceSamples)
                     .arg(e.resultSamples));
    // Tag blocks are paired with their names by position, up to the shorter of the two lists, so a
    // surplus on either side is not shown.
    for (size_t b = 0; b < e.tags.size() && b < TagBlockNames.size(); ++b) {
        lines.append(QStringLiteral("%1: %2").arg(QString::fromLatin1(TagBlockNames[b]),
                                                  QString::fromStdString(e.tags[b])));
    }
    if (!e.describesSource.empty()) {
        QStringList fields;
        for (const std::string& field : e.describesSource) {
            fields.append(QString::fromStdString(field));
        }
        lines.append(QStringLiteral("Kept, describes the source: ") +
                     fields.join(QStringLiteral(", ")));
    }
    // The result path is shown only where it differs from the file's own path; a file converted in
    // place has nothing to add here.
    if (!e.result.empty() && e.result != e.path) {
        lines.append(QStringLiteral("Result: ") + QString::fromStdString(e.result));
    }
    if (!e.backup.empty()) {
        lines.append(QStringLiteral("Backup: ") + QString::fromStdString(FileNameOf(e.backup)));
    }
    return lines.join(QLatin1Char('\n'));
}

// A negative elapsed time is shown as zero. The text reads like "Converted 3 of 5 in ..., saved
// ...; 1 skipped, 1 failed": the skipped count appears only when above zero, the failed count
// always.
QString RunSummaryText(const TBatchCounts& counts, int32_t files, int64_t elapsedMs, bool stopped)
{
    const std::string elapsed =
        FormatLength(static_cast<double>(std::max<int64_t>(elapsedMs, 0)) / 1000.0);
    QString text =
        QStringLiteral("%1 %2 of %3 in %4, saved %5; ")
            .arg(stopped ? QStringLiteral("Stopped: converted") : QStringLiteral("Converted"))
            .arg(counts.converted)
            .arg(files)
            .arg(QString::fromStdString(elapsed))
            .arg(QString::fromStdString(FormatSize(counts.saved, SystemListLocale().decimalPoint)));
    if (counts.skipped > 0) {
        text += QStringLiteral("%1 skipped, ").arg(counts.skipped);
    }
    return text + QStringLiteral("%1 failed").arg(counts.failed);
}

// Linked and pruned appear only when above zero; converted, copied, unchanged and failed are
// always given, followed by both sizes formatted with the list locale's decimal point.
QString MirrorSummaryText(const TMirrorCounts& counts, bool stopped)
{
    const char32_t point = SystemListLocale().decimalPoint;
    QString text = QStringLiteral("%1: %2 converted, %3 copied, ")
                       .arg(stopped ? QStringLiteral("Mirror stopped") : QStringLiteral("Mirrored"))
                       .arg(counts.converted)
                       .arg(counts.copied);
    if (counts.linked > 0) {
        text += QStringLiteral("%1 linked, ").arg(counts.linked);
    }
    text += QStringLiteral("%1 unchanged, ").arg(counts.unchanged);
    if (counts.pruned > 0) {
        text += QStringLiteral("%1 pruned, ").arg(counts.pruned);
    }
    return text + QStringLiteral("%1 failed; library %2, mirror %3")
                      .arg(counts.failed)
                      .arg(QString::fromStdString(FormatSize(counts.librarySize, point)))
                      .arg(QString::fromStdString(FormatSize(counts.mirrorSize, point)));
}

int ConvertProgressPosition(int64_t done, int64_t total, int32_t index, int32_t count)
{
    // Without a total or a file count there is nothing to measure, so the position is 0 rather
    // than a division by zero.
    if (total <= 0 || count <= 0) {
        return 0;
    }
    // The position is on a scale of 1000 over count files: file index contributes whole shares and
    // done/total the part of the current one. With done 50 of 200, index 1 and count 4, it is
    // (0.25 + 1) * 1000 / 4 = 312.5, then rounded.
    const double position =
        (static_cast<double>(done) / static_cast<double>(total) + index) * 1000.0 / count;
    return RoundToInt32(position);
}

void TfrmMain::btnConvertSelectedClick()
{
    // A selection is converted as it stands, with no prediction check, so files the predictions
    // would leave out are converted when picked by hand.
    ConvertFiles(SelectedEntries());
}

void TfrmMain::btnConvertAllClick()
{
    // Files predicted to grow or to save too little are left out with their reason; selected
    // explicitly they are converted.
    constexpr int64_t LeftOutNamed = 50;
    // At most LeftOutNamed files are named in the log, and the rest go into one closing line: with
    // 120 left out, 50 lines name files and one says "70 more".
    const TPlanContext plan = PlanContext();
    std::vector<TFileEntry*> work;
    int64_t leftOut = 0;
    for (const auto& e : FEntries) {
        if (!IsCandidate(*e)) {
            continue;
        }
        if (LeftOutByPrediction(*e, plan)) {
            if (++leftOut <= LeftOutNamed) {
                Log(QString::fromStdString("Left out: " + EscapeControlCharacters(e->FullPath) +
                                           " - " + ReasonText(*e, plan)));
            }
            continue;
        }
        work.push_back(e.get());
    }
    if (leftOut > LeftOutNamed) {
        Log(QStringLiteral("Left out: %1 more files predicted to grow or to save too little")
                .arg(leftOut - LeftOutNamed));
    }
    ConvertFiles(work);
}

void TfrmMain::ConvertFiles(const std::vector<TFileEntry*>& files)
{
    ClearRunSummary();
    // Into a folder, the mirror setting makes any conversion a mirror run of the whole scanned
    // folder: the copy is complete only with the songs that are not converted.
    const TConvertSettings& stored = AppSettings().convert;
    // The mirror is decided by the stored settings. A mirror run covers the whole scanned folder,
    // so an empty file list is no reason to stop when it applies.
    const bool mirror = stored.mirror && stored.outputMode == omFolder;
    const auto count = static_cast<int32_t>(files.size());
    if (count == 0 && !mirror) {
        Prompts().Message(this, pkInformation, QStringLiteral("No files to convert."));
        return;
    }
    // One attempt is made to load LAME before giving up; only if it is still missing afterwards
    // does the conversion stop with an error.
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
    if (mirror) {
        if (FFolder.empty()) {
            Prompts().Message(this, pkInformation,
                              QStringLiteral("Scan a folder first: the mirror copies the scanned "
                                             "folder into the output folder."));
            return;
        }
        StartMirror(options);
        return;
    }
    // Confirmation is asked only for replacing in place without a backup; the short-circuit keeps
    // the prompt from showing in any other mode.
    if (options.outputMode == omReplace && !options.keepBackup &&
        !Prompts().Confirm(
            this, QStringLiteral("Replace %1 in place?").arg(CountText(count, "file", "files")) +
                      QStringLiteral("\r\nOriginal files will be overwritten "
                                     "(no backup is kept)."))) {
        return;
    }

    // Always in workers, even one: a crash inside LAME then fails a file, not the window.
    TBatchSetup setup;
    setup.workers.program = FWorkerProgram;
    setup.workers.lamePath = AppSettings().general.lamePath;
    setup.workers.jobs = AppSettings().convert.jobs;
    // The driver is made and started before any run state is touched. If it does not start, it is
    // destroyed here, and the window's fields and busy state stay as they were.
    auto batch = std::make_unique<TBatchDriver>(setup, options, files, &FCache, BatchCallbacks());
    if (std::string reason; !batch->Start(reason)) {
        Log(QStringLiteral("The converter could not be started: ") +
            QString::fromStdString(reason));
        Prompts().Message(this, pkError,
                          QStringLiteral("The conversion could not start: %1")
                              .arg(QString::fromStdString(reason)));
        return;
    }
    SetBusy(true);
    // The report and the reported flags are sized to the file list, so the index every callback
    // receives points at the same slot in both as in FBatchFiles.
    FLastRun.assign(files.size(), TReportEntry());
    FReported.assign(files.size(), false);
    FReceiptOf.clear();
    FLastRunMs = 0;
    FLastRunRestored = false;
    // The missing folders must be found before the run starts, because once the workers create
    // them they exist and would no longer be listed for removal.
    FMadeFolders = FoldersToBeMade(files, options);
    FBatch = std::move(batch);
    FBatchFiles = files;
    // The row of each file in the list as it stands: rows are not rebuilt until the run ends, so
    // an outcome redraws its row where it is.
    FBatchRows.clear();
    for (size_t row = 0; row < FShown.size(); ++row) {
        FBatchRows.emplace(FShown[row], static_cast<int>(row));
    }
    // The start time is what BatchProgressText measures elapsed time from, against the FBatchNowMs
    // that each tick sets.
    FBatchStartMs = FClock();
    FBatchTimer->start(BatchPollMs);
}

TBatchCallbacks TfrmMain::BatchCallbacks()
{
    TBatchCallbacks callbacks;
    // The stop request is read through an atomic flag, so it can be set elsewhere and seen here
    // without a lock.
    callbacks.stopRequested = [this] { return FStopRequested.load(); };
    callbacks.log = [this](const std::string& line) { Log(QString::fromStdString(line)); };
    callbacks.started = [this](size_t index, int32_t ordinal) {
        // The file's size is kept with its entry so that the finished callback can add it to
        // FBytesFinished. The row first shows no percentage.
        FInWork.push_back({index, ordinal, FBatchFiles[index]->Size});
        SetWorkText(FInWork.back(), -1);
        ShowFilesInWork();
    };
    // When a file finishes, its size moves into FBytesFinished; the progress callback subtracts
    // that sum to find the bytes of the file still in work. Its row loses its work text and is
    // redrawn.
    callbacks.finished = [this](size_t index) {
        const auto it = std::find_if(FInWork.begin(), FInWork.end(),
                                     [index](const TInWork& w) { return w.index == index; });
        if (it != FInWork.end()) {
            FBytesFinished += it->size;
            FInWork.erase(it);
        }
        FModel->SetWorkText(FBatchFiles[index], QString());
        if (const auto row = FBatchRows.find(FBatchFiles[index]); row != FBatchRows.end()) {
            FModel->RowChanged(row->second);
        }
        ShowFilesInWork();
    };
    // Every outcome fills the file's report slot. Only converted files get a receipt for the
    // status tooltip. Any cached backup answer and the plan summary are dropped, because the file
    // on disk may have changed.
    callbacks.outcome = [this](size_t index, const TConvertResult& result) {
        FLastRun[index] = ReportEntryOf(FBatchFiles[index]->FullPath, result);
        FReported[index] = true;
        if (result.status == csConverted) {
            FReceiptOf[FBatchFiles[index]->FullPath] = index;
        }
        FBackupKnown.erase(FBatchFiles[index]->FullPath);
        FPlanSummaryKnown = false;
    };
    callbacks.summaryWithDuration = true;
    callbacks.progress = [this](const TBatchProgress& progress) {
        // The bytes beyond the finished files belong to the one file in work; with several at
        // once they cannot be told apart, so those rows say only that they are converting.
        if (FInWork.size() == 1 && FInWork.front().size > 0) {
            // With 30 MB done, 20 MB of it in finished files and 40 MB in the file in work, own is
            // 10 MB and the row shows 25 %. The clamp keeps it between 0 and 99, so a row never
            // shows 100 before its file is finished.
            const int64_t own = progress.bytesDone - FBytesFinished;
            SetWorkText(FInWork.front(), static_cast<int>(std::clamp<int64_t>(
                                             own * 100 / FInWork.front().size, 0, 99)));
        }
        pbProgress->setValue(
            ConvertProgressPosition(progress.bytesDone, progress.bytesTotal, 0, 1));
        const std::string saved = FormatSize(progress.saved, SystemListLocale().decimalPoint);
        SetPanelText(1, QString::fromStdString(
                            BatchProgressText(static_cast<int64_t>(FBatchNowMs - FBatchStartMs),
                                              progress.bytesDone, progress.bytesTotal, saved)));
    };
    callbacks.decimalPoint = SystemListLocale().decimalPoint;
    return callbacks;
}

void TfrmMain::SetWorkText(const TInWork& work, int percent)
{
    const TFileEntry* entry = FBatchFiles[work.index];
    // A percent below zero means no figure, giving the plain "converting..." text used at a file's
    // start and when several files run at once.
    FModel->SetWorkText(entry, percent < 0 ? QStringLiteral("converting...")
                                           : QStringLiteral("converting... %1 %").arg(percent));
    if (const auto row = FBatchRows.find(entry); row != FBatchRows.end()) {
        FModel->RowChanged(row->second);
    }
}

void TfrmMain::ShowFilesInWork()
{
    // Every file in work by name while they fit in a glance; beyond that, their number.
    constexpr size_t NamesShown = 3;
    // With nothing in work the panel keeps its last text.
    if (FInWork.empty()) {
        return;
    }
    const auto total = static_cast<int>(FBatchFiles.size());
    // Past three files only the count is shown, with the ordinal of the most recently started
    // file, as in "Converting 5 files at once, 12 / 40 started".
    if (FInWork.size() > NamesShown) {
        SetPanelText(0, QStringLiteral("Converting %1 at once, %2 / %3 started")
                            .arg(CountText(static_cast<int64_t>(FInWork.size()), "file", "files"))
                            .arg(FInWork.back().ordinal)
                            .arg(total));
        return;
    }
    QStringList ordinals;
    QStringList names;
    for (const TInWork& w : FInWork) {
        ordinals.append(QString::number(w.ordinal));
        names.append(QString::fromUtf8(FBatchFiles[w.index]->FileName()));
    }
    SetPanelText(0, QStringLiteral("Converting %1 / %2: %3")
                        .arg(ordinals.join(QStringLiteral(", ")))
                        .arg(total)
                        .arg(names.join(QStringLiteral(", "))));
}

void TfrmMain::BatchTick()
{
    if (!FBatch) {
        return;
    }
    bool going = false;
    try {
        // The clock is read before the step so that progress reported during this tick measures
        // elapsed time against now.
        FBatchNowMs = FClock();
        // Only what the workers have said by now: the window never waits for them.
        going = FBatch->Step(0);
    } catch (...) {
        // Progress reset, list refreshed, busy state left; no summary, no cache save; then the
        // exception is shown.
        EndBatch();
        // The exception goes on to the caller after EndBatch has torn the run down, so the window
        // is not left busy with a driver that failed.
        throw;
    }
    if (going) {
        return;
    }
    // The scan cache is saved once, when the run has ended, and only if the run changed it; a save
    // failure is logged and the run still ends.
    if (FCache.dirty()) {
        std::string errorText;
        if (!FCache.Save(AppSettings().CachePath(), errorText)) {
            Log(QStringLiteral("The scan cache could not be saved: ") +
                QString::fromStdString(errorText));
        }
    }
    EndBatch();
}

void TfrmMain::EndBatch()
{
    // The timer stops first so that no tick reaches a driver that is being torn down.
    FBatchTimer->stop();
    if (FBatch) {
        // The files the run never came to are in its report as stopped before they started.
        for (size_t i = 0; i < FReported.size() && i < FBatchFiles.size(); ++i) {
            if (!FReported[i]) {
                FLastRun[i] = NotStartedEntry(FBatchFiles[i]->FullPath);
            }
        }
        // Elapsed time, counts and the stop flag are read from the driver before it is reset
        // below.
        FLastRunMs = FBatch->ElapsedMs();
        const QString summary =
            RunSummaryText(FBatch->Counts(), static_cast<int32_t>(FBatchFiles.size()), FLastRunMs,
                           FBatch->Stopped());
        FRunSummary = summary;
        Notify(QStringLiteral("Conversion finished"), summary);
    }
    FReported.clear();
    FBatch.reset();
    // A stopped or failed run leaves no empty folder of its own making in the output folder;
    // rmdir takes only empty ones, so a folder that got a song stays.
    for (const std::string& folder : FMadeFolders) {
        QDir().rmdir(QString::fromStdString(folder));
    }
    FMadeFolders.clear();
    FBatchFiles.clear();
    FBatchRows.clear();
    FInWork.clear();
    FBytesFinished = 0;
    // The list is rebuilt only now; during the run rows kept their places so FBatchRows stayed
    // valid.
    pbProgress->setValue(0);
    RefreshList();
    EndWork();
}

bool TfrmMain::SelectionHasBackup() const
{
    // Enough rows are looked at to find a backup among a hand-picked selection, without a file
    // look-up for each of a hundred thousand rows selected at once.
    constexpr int RowsLookedAt = 256;
    // Only the first 256 selected rows are checked, so a backup that only a later row has is not
    // found.
    const QModelIndexList rows = lvFiles->selectionModel()->selectedRows();
    for (int i = 0; i < rows.size() && i < RowsLookedAt; ++i) {
        const TFileEntry* e = FModel->EntryAt(rows[i].row());
        if (e != nullptr && HasBackup(e->FullPath)) {
            return true;
        }
    }
    return false;
}

void TfrmMain::ShowOriginalAgain(TFileEntry& e)
{
    // After a restore the file is analysed again, and its size and time read from disk; the cache
    // gets the new values. Its backup flag and receipt are dropped because the converted file they
    // described is gone.
    e.Info = AnalyzeMp3(e.FullPath);
    GetFileSizeAndTime(e.FullPath, e.Size, e.MTime);
    e.Status = fsNone;
    e.StatusText.clear();
    e.OrigSize = 0;
    e.NewSize = 0;
    FPlanSummaryKnown = false;
    FCache.Store(e.FullPath, e.Size, e.MTime, e.Info);
    FBackupKnown.erase(e.FullPath);
    FReceiptOf.erase(e.FullPath);
}

void TfrmMain::SaveCacheIfDirty()
{
    if (FCache.dirty()) {
        std::string errorText;
        if (!FCache.Save(AppSettings().CachePath(), errorText)) {
            Log(QStringLiteral("The scan cache could not be saved: ") +
                QString::fromStdString(errorText));
        }
    }
}

void TfrmMain::miRestoreClick()
{
    const std::vector<TFileEntry*> files = SelectedEntries();
    // Nothing is restored while a run is going on, or when no rows are selected.
    if (files.empty() || FBusy) {
        return;
    }
    ClearRunSummary();
    const TRepairLog log = [this](const std::string& line) { Log(QString::fromStdString(line)); };
    int32_t restored = 0;
    int32_t failed = 0;
    int32_t withoutBackup = 0;
    for (TFileEntry* e : files) {
        // Songs never converted with a backup are simply not part of it: counted, not failed.
        if (!HasBackup(e->FullPath)) {
            ++withoutBackup;
            continue;
        }
        // An empty problem text means the restore succeeded.
        const std::string problem = RestoreFromBackup(e->FullPath, log);
        if (!problem.empty()) {
            Log(QString::fromStdString("FAIL  " + e->FullPath + " - " + problem));
            ++failed;
            continue;
        }
        ShowOriginalAgain(*e);
        Log(QString::fromStdString(RestoredLine(e->FullPath)));
        ++restored;
    }
    QString summary = QStringLiteral("Restored %1").arg(CountText(restored, "song", "songs"));
    if (failed > 0) {
        summary += QStringLiteral(", %1 failed").arg(failed);
    }
    if (withoutBackup > 0) {
        summary += withoutBackup == 1
                       ? QStringLiteral("; 1 selected song has no backup")
                       : QStringLiteral("; %1 selected songs have no backup").arg(withoutBackup);
    }
    Log(summary);
    SaveCacheIfDirty();
    FRunSummary = summary;
    RefreshList();
    UpdateControls();
}

int32_t TfrmMain::LastRunRestorable() const
{
    // Once the last run has been put back, or while a run is busy, nothing counts as restorable,
    // so a run can be put back only once.
    return FLastRunRestored || FBusy ? 0 : RestorableCount(FLastRun);
}

void TfrmMain::miRestoreRunClick()
{
    const int32_t count = LastRunRestorable();
    if (count == 0) {
        return;
    }
    if (!Prompts().Confirm(this, QStringLiteral("Put back the originals of %1 from their backups?")
                                         .arg(CountText(count, "song", "songs")) +
                                     QStringLiteral("\r\nThe converted files are deleted; a song "
                                                    "changed since the run is left as it is."))) {
        return;
    }
    ClearRunSummary();
    // Entries are looked up by path so the restored callback can redraw the matching entry. With
    // duplicate paths, emplace keeps the first. The map is captured by reference and outlives
    // RestoreRun, which uses it.
    std::unordered_map<std::string, TFileEntry*> byPath;
    for (const auto& e : FEntries) {
        byPath.emplace(e->FullPath, e.get());
    }
    TRunRestoreCallbacks callbacks;
    callbacks.log = [this](const std::string& line) { Log(QString::fromStdString(line)); };
    callbacks.restored = [this, &byPath](const std::string& path) {
        if (const auto it = byPath.find(path); it != byPath.end()) {
            ShowOriginalAgain(*it->second);
        }
    };
    const TRunRestoreCounts counts = RestoreRun(FLastRun, callbacks);
    Log(QString::fromStdString(RunRestoreSummaryLine(counts)));
    // The run is marked as put back whatever the counts, even when some songs failed or had
    // changed.
    FLastRunRestored = true;
    SaveCacheIfDirty();
    QString summary = QStringLiteral("Restored %1 of the last run")
                          .arg(CountText(counts.restored, "song", "songs"));
    if (counts.changed > 0) {
        summary += QStringLiteral("; %1 changed since the run, left alone").arg(counts.changed);
    }
    if (counts.failed > 0) {
        summary += QStringLiteral("; %1 failed").arg(counts.failed);
    }
    FRunSummary = summary;
    RefreshList();
    UpdateControls();
}

bool TfrmMain::KnownBackup(const TFileEntry& entry) const
{
    // Each path's backup answer is looked up on disk once and kept: try_emplace adds a false
    // placeholder, and only a new entry is filled from HasBackup. An outcome or a restore erases
    // the path so that the next call looks again.
    const auto [it, added] = FBackupKnown.try_emplace(entry.FullPath, false);
    if (added) {
        it->second = HasBackup(entry.FullPath);
    }
    return it->second;
}

QVariant TfrmMain::StatusNotes(const TFileEntry& entry, int role) const
{
    const bool backup = KnownBackup(entry);
    // The decoration role gets only the backup icon. Every other role gets the receipt, the backup
    // name or nothing, in that order.
    if (role == Qt::DecorationRole) {
        return backup ? QVariant(style()->standardIcon(QStyle::SP_DialogSaveButton)) : QVariant();
    }
    if (const auto receipt = FReceiptOf.find(entry.FullPath);
        receipt != FReceiptOf.end() && receipt->second < FLastRun.size()) {
        return ReceiptText(FLastRun[receipt->second]);
    }
    if (backup) {
        return QStringLiteral("Backup: ") +
               QString::fromStdString(FileNameOf(entry.FullPath) + std::string(BackupSuffix));
    }
    return QVariant();
}

void TfrmMain::ClearRunSummary()
{
    FRunSummary.clear();
}

void TfrmMain::Notify(const QString& title, const QString& text)
{
    // Only a user who looks elsewhere needs telling; the window shows the end itself.
    if (isActiveWindow()) {
        return;
    }
    QApplication::alert(this);
#if QT_CONFIG(systemtrayicon)
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    // The tray icon is made once with the window as parent and reused for later messages.
    if (FTray == nullptr) {
        FTray = new QSystemTrayIcon(windowIcon(), this);
        FTray->setToolTip(QStringLiteral("Vellumtrack"));
        // A click on the message or the icon brings the window back.
        connect(FTray, &QSystemTrayIcon::messageClicked, this, [this] { activateWindow(); });
        connect(FTray, &QSystemTrayIcon::activated, this, [this] { activateWindow(); });
    }
    FTray->show();
    // The message asks to show for ten seconds; the icon is hidden five seconds after that, tied
    // to the icon's own lifetime through the timer's context.
    FTray->showMessage(title, text, QSystemTrayIcon::Information, 10000);
    // The icon is there for the message only.
    QTimer::singleShot(15000, FTray, [tray = FTray] { tray->hide(); });
#else
    (void)title;
    (void)text;
#endif
}
