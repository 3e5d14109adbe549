// The main window: folder choice, the file list, scanning, batch conversion and the log pane.
// One class, split by concern over MainFrame, MainList, MainScan, MainConvert and MainLifecycle.
#pragma once

#include "core/cache/ScanCache.h"
#include "core/convert/BatchRecord.h"
#include "core/convert/RunReport.h"
#include "core/mirror/MirrorRun.h"
#include "core/plan/Plan.h"
#include "core/scan/FolderScan.h"
#include "core/songs/FileEntry.h"
#include "core/worker/BatchDriver.h"
#include "ui/main/BackgroundPlan.h"
#include "ui/main/FileListModel.h"

#include <QMainWindow>
#include <QSize>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
class QTreeView;
class QWidget;
class TFileListView;
class TfrmAbout;
class TfrmOverview;
struct TOverviewSource;
struct TfrmMainSettings;
class TfrmSettings;

// The position of the progress bar (0..1000) while the file with 0-based index of count files is
// done/total through: the bar fills once over the whole run. Rounded half to even. (A run in
// workers passes the bytes of the whole run with index 0 of 1.)
int ConvertProgressPosition(int64_t done, int64_t total, int32_t index, int32_t count);

// The jobs a run would have: the setting, at most one per processor.
int32_t PlanJobs();
bool SamePlanContext(const TPlanContext& a, const TPlanContext& b);
// The status bar's plan: "N candidates (X MB) — about Y MB saved, about m:ss with J jobs".
QString PlanStatusText(const TPlanSummary& summary, int32_t jobs, const TListLocale& locale);
// The receipt of one converted file as its row's tool tip shows it: sizes and saving, samples of
// source and result, what became of each tag block, the fields kept that describe the source, and
// the backup's name.
QString ReceiptText(const TReportEntry& entry);
// The end of a run in a sentence for the status bar and the desktop's notification: "Converted 28
// of 28 in 1:25, saved 66.1 MB; 0 failed".
QString RunSummaryText(const TBatchCounts& counts, int32_t files, int64_t elapsedMs, bool stopped);
// The end of a mirror run in a sentence: "Mirrored: 3 converted, 5 copied, 12 unchanged, 0 failed;
// library 80.1 MB, mirror 41.5 MB".
QString MirrorSummaryText(const TMirrorCounts& counts, bool stopped);

class TfrmMain final : public QMainWindow
{
    Q_OBJECT
public:
    // arguments: the command line without the program's own name.
    explicit TfrmMain(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The dialogs made at start-up; the window makes its own on first use when none are given.
    void AttachDialogs(TfrmAbout* about, TfrmSettings* settings);
    // The clock (milliseconds) that ends each piece of a scan and times a conversion run; it is
    // read between two steps of either. Tests pass their own.
    void SetClock(std::function<uint64_t()> clock);

    // Shared operations of the window.
    void SetBusy(bool value);
    void Log(const QString& msg);
    void miLogCopyClick();
    void miLogSaveClick();
    void UpdateControls();
    bool IsCandidate(const TFileEntry& entry) const;

    // File list.
    // The rows anew: filtered, sorted and shown. orderOnly when only the order or the filter
    // changed, not the entries: the plan's summary is then kept rather than counted again.
    void RefreshList(bool orderOnly = false);
    void UpdateStatusBar(bool recount = true);
    void UpdateSortIndicators();
    // The hint of the empty list: what to do first, or why a scanned folder shows no rows.
    QString EmptyListText() const;
    void lvFilesColumnClick(int column);
    void lvFilesSelectItem();
    void chbCandidatesOnlyChange();
    void seMinBitrateChange();
    void miSelectCandidatesClick();

    // Folder scan: starts it; the window's event loop runs it in pieces until WorkFinished.
    void Scan(bool force);

    // Batch conversion: starts the run; the window's event loop drives it until WorkFinished.
    void ConvertFiles(const std::vector<TFileEntry*>& files);
    void btnConvertSelectedClick();
    void btnConvertAllClick();
    // The worker program of conversion runs (vellumtrack-cli beside the program); tests set theirs.
    void SetWorkerProgram(std::string program) { FWorkerProgram = std::move(program); }
    void miRestoreClick();
    bool SelectionHasBackup() const;
    // The last conversion run: its report kept, saved on request, and undone.
    void miSaveReportClick();
    void miRestoreRunClick();
    const std::vector<TReportEntry>& LastRunReport() const { return FLastRun; }
    // The songs of the last run that an undo would put back.
    int32_t LastRunRestorable() const;

    // Start-up, lifecycle and folder choice.
    void ReportLame(bool quiet);
    void FormShow();
    bool FormCloseQuery();
    void FormDropFiles(const QStringList& fileNames);
    void btnBrowseClick();
    void miOpenFolderClick();
    void miExitClick();
    void miSettingsClick();
    void miAboutClick();

    // The plan: predictions of the candidates in the background, and the collection overview.
    TPlanContext PlanContext() const;
    // Plans the candidates at the settings in force that have no prediction yet.
    void StartPlanning();
    void miOverviewClick();
    TfrmOverview* Overview() const { return FOverview; }
    TBackgroundPlan* Planning() const { return FPlan; }

    // Read access for tests and benchmarks.
    const std::vector<std::unique_ptr<TFileEntry>>& Entries() const { return FEntries; }
    const std::vector<TFileEntry*>& Shown() const { return FShown; }
    const std::string& Folder() const { return FFolder; }
    bool Busy() const { return FBusy; }
    TScanCache& Cache() { return FCache; }
    QString PanelText(int panel) const;
    // Replaces the entries as a scan would (benchmarks fill large lists this way); no refresh.
    void AdoptEntries(std::vector<std::unique_ptr<TFileEntry>> entries);
    std::vector<TFileEntry*> SelectedEntries() const;

signals:
    // A scan or a conversion run has ended: its final steps ran and the window is idle (or
    // closing, when a close was asked for meanwhile).
    void WorkFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Construction, one short setup per area.
    void CreateTopPanel(QWidget* parent);
    void CreateListAndLog(QWidget* parent);
    void CreateStatusBar();
    void CreateMenus();
    void DescribeControls();
    void ConnectHandlers();
    void FormCreate();
    void RestoreGeometry(const TfrmMainSettings& stored);
    void KeepFittedFrameOnScreen();
    void RestoreListLayout(const TfrmMainSettings& stored);
    void StoreListLayout(TfrmMainSettings& stored) const;

    void SetPanelText(int panel, const QString& text);
    void ElidePanel(QLabel* label);
    void PostScanSlice();
    void ScanSlice();
    void EndScan();
    TBatchCallbacks BatchCallbacks();
    struct TInWork
    {
        size_t index;    // in FBatchFiles
        int32_t ordinal; // counts the files started in the run
        int64_t size;    // of the source when it started
    };
    void SetWorkText(const TInWork& work, int percent);
    void ShowFilesInWork();
    void BatchTick();
    void EndBatch();
    void EndWork();
    void ClearEntries();
    void CreatePlanning();
    // The prediction of e under key known this session or kept in the cache.
    bool FindPrediction(const TFileEntry& e, const std::string& key, int64_t& size,
                        float& seconds) const;
    void PlanArrived(const TPlanResult& result);
    void PlanDelivered();
    TOverviewSource OverviewSource();
    void OverviewSettingsChosen();
    // The window's knowledge of a row beyond its entry: the backup mark and the receipt.
    QVariant StatusNotes(const TFileEntry& entry, int role) const;
    bool KnownBackup(const TFileEntry& entry) const;
    // The entry restored from its backup shows the original again, as a scan would find it.
    void ShowOriginalAgain(TFileEntry& entry);
    void SaveCacheIfDirty();
    // Whatever the last run, restore or mirror said in the status bar gives way to what comes.
    void ClearRunSummary();
    void Notify(const QString& title, const QString& text);
    // A mirror run of the scanned folder into the output folder, in a thread of its own.
    void StartMirror(const TConvertOptions& options);
    void EndMirror(const TMirrorOutcome& outcome);
    int SelectedCount() const;
    // Selects the rows of entries (those still shown) and makes current's row current and visible.
    void SelectEntries(const std::vector<TFileEntry*>& entries, const TFileEntry* current);

    // Controls.
    QWidget* pnlTop = nullptr;
    QLabel* lblFolder = nullptr;
    QComboBox* cbFolder = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnScan = nullptr;
    QPushButton* btnConvertSelected = nullptr;
    QPushButton* btnConvertAll = nullptr;
    QPushButton* btnStop = nullptr;
    QCheckBox* chbCandidatesOnly = nullptr;
    QLabel* lblMinBitrate = nullptr;
    QSpinBox* seMinBitrate = nullptr;
    TFileListView* lvFiles = nullptr;
    TFileListModel* FModel = nullptr;
    QSplitter* splitLog = nullptr;
    QPlainTextEdit* memoLog = nullptr;
    QProgressBar* pbProgress = nullptr;
    QStatusBar* sbMain = nullptr;
    QLabel* sbPanels[3] = {nullptr, nullptr, nullptr};

    // Menus.
    QMenu* miFile = nullptr;
    QMenu* miTools = nullptr;
    QMenu* miHelp = nullptr;
    QMenu* popupList = nullptr;
    QMenu* popupLog = nullptr;
    QAction* miSelectFolder = nullptr;
    QAction* miRescan = nullptr;
    QAction* miForceRescan = nullptr;
    QAction* miOpenFolder = nullptr;
    QAction* miExit = nullptr;
    QAction* miSelectCandidates = nullptr;
    QAction* miConvertSelected = nullptr;
    QAction* miConvertAll = nullptr;
    QAction* miRestore = nullptr;
    QAction* miStop = nullptr;
    QAction* miSettings = nullptr;
    QAction* miOverview = nullptr;
    QAction* miAbout = nullptr;
    QAction* miPopupConvert = nullptr;
    QAction* miPopupSelectCandidates = nullptr;
    QAction* miPopupRestore = nullptr;
    QAction* miOpenFolderPopup = nullptr;
    QAction* miLogCopy = nullptr;
    QAction* miLogSave = nullptr;
    QAction* miSaveReport = nullptr;
    QAction* miRestoreRun = nullptr;
    QAction* miLogSaveReport = nullptr;

    // State.
    std::vector<std::unique_ptr<TFileEntry>> FEntries;
    std::vector<TFileEntry*> FShown;
    TScanCache FCache;
    std::unique_ptr<TSortKeyCache> FSortKeys;
    // The plan's summary of every entry as last counted, under FPlanSummaryContext; a change to
    // the entries clears FPlanSummaryKnown.
    TPlanSummary FPlanSummary;
    TPlanContext FPlanSummaryContext;
    bool FPlanSummaryKnown = false;
    TSortState FSort;
    std::string FFolder;
    bool FBusy = false;
    // Read by a mirror run's thread too.
    std::atomic<bool> FStopRequested = false;
    bool FCloseRequested = false;
    // The running scan or conversion run (made after the entries and the cache it works on, so
    // it goes first).
    std::unique_ptr<TFolderScan> FScan;
    std::string FListingFolder; // the folder a scan's listing reads
    std::unique_ptr<TBatchDriver> FBatch;
    std::vector<TFileEntry*> FBatchFiles;
    std::unordered_map<const TFileEntry*, int> FBatchRows;
    std::vector<TInWork> FInWork;
    int64_t FBytesFinished = 0; // sources of the files with an outcome
    // Folders below the output folder that did not exist when the run started, deepest first.
    std::vector<std::string> FMadeFolders;
    QTimer* FBatchTimer = nullptr;
    uint64_t FBatchStartMs = 0;
    uint64_t FBatchNowMs = 0;
    std::string FWorkerProgram = WorkerProgramPath();
    bool FUpdatingMinBitrate = false;
    // The report of the last conversion run: one record per file once the run has ended. While a
    // run goes on, the outcomes so far (reported marks which files have one).
    std::vector<TReportEntry> FLastRun;
    std::vector<bool> FReported;
    int64_t FLastRunMs = 0;
    bool FLastRunRestored = false;
    // The receipts of the last run by the path of the song (rows look theirs up by path).
    std::unordered_map<std::string, size_t> FReceiptOf;
    // Whether a song has a backup, looked up once per song shown until the next change.
    mutable std::unordered_map<std::string, bool> FBackupKnown;
    // The last run's sentence, kept in the status bar until the next action.
    QString FRunSummary;
    QSystemTrayIcon* FTray = nullptr;
    // The mirror run's thread; set while one goes on.
    std::thread FMirrorThread;
    bool FMirroring = false;

    // The size the window was given when its stored size did not fit the screen; invalid when it
    // fitted.
    QSize FFittedSize;
    QStringList FArguments;
    bool FShownOnce = false;
    std::function<uint64_t()> FClock;
    TfrmAbout* FAbout = nullptr;
    TfrmSettings* FSettingsDialog = nullptr;
    TfrmOverview* FOverview = nullptr;
    TBackgroundPlan* FPlan = nullptr;
    std::string FPlanKey; // of the settings in force, as last planned
    QString FPlanFailure; // why the planning could not start, once logged
};
