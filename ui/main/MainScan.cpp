// The folder scan from the window's side: folder check, history, busy state, status texts and
// the progress bar around the shared scan service, which the window advances in short pieces
// from its own event loop.
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/scan/FolderScan.h"
#include "core/settings/Settings.h"
#include "ui/Prompts.h"
#include "ui/main/Application.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"

#include <QComboBox>
#include <QProgressBar>

namespace {

// How long one piece of a scan may keep the window from its messages.
constexpr uint64_t ScanSliceMs = 30;

} // namespace

void TfrmMain::Scan(bool force)
{
    const std::string folder = AbsoluteScanFolder(cbFolder->currentText().toStdString());
    if (folder.empty() || !platform::DirectoryExists(folder)) {
        Prompts().Message(this, pkError,
                          QStringLiteral("Folder does not exist: ") +
                              QString::fromStdString(folder));
        return;
    }
    TAppSettings& settings = AppSettings();
    settings.general.AddFolder(folder);
    cbFolder->clear();
    for (const std::string& f : settings.general.folders) {
        cbFolder->addItem(QString::fromStdString(f));
    }
    cbFolder->setEditText(QString::fromStdString(folder));

    SetBusy(true);
    ClearRunSummary();
    FBackupKnown.clear();
    // The rows and the shown list go together with the entries, before the event loop runs again.
    ClearEntries();
    FFolder = folder;
    const std::string name = FileNameOf(folder);
    setWindowTitle(QString::fromStdString(name.empty() ? folder : name) +
                   QStringLiteral(" \u2014 Vellumtrack"));
    pbProgress->setMaximum(1000);
    // What the cache knows of the folder is the list at once, while the folder is listed and
    // every file checked on a thread; the scan then puts right what changed. A forced rescan
    // shows nothing it would not trust.
    if (!force) {
        FEntries =
            CachedEntries(FCache, folder, settings.general.recursive, settings.scan.showHidden);
        if (!FEntries.empty()) {
            RefreshList();
        }
    }

    TScanCallbacks callbacks;
    callbacks.stopRequested = [this] { return FStopRequested.load(); };
    callbacks.folderEntered = [this](const std::string& entered) { FListingFolder = entered; };
    callbacks.listing = [this](int32_t found) {
        // A slow folder (a network share) is named while it holds the listing up.
        const QString text = QStringLiteral("Listing... %1 files").arg(found);
        SetPanelText(0, FListingFolder.empty() ? text
                                               : text + QStringLiteral(" in ") +
                                                     QString::fromStdString(FListingFolder));
    };
    callbacks.checking = [this](int32_t checked, int32_t total) {
        pbProgress->setValue(total > 0 ? static_cast<int>(int64_t{checked} * 1000 / total) : 0);
        SetPanelText(0, QStringLiteral("Checking %1 / %2").arg(checked).arg(total));
    };
    callbacks.progress = [this](int32_t index, int32_t total) {
        pbProgress->setValue(static_cast<int>(int64_t{index + 1} * 1000 / total));
        if (index % 16 == 0) {
            SetPanelText(0, QStringLiteral("Scanning %1 / %2").arg(index + 1).arg(total));
        }
    };
    callbacks.log = [this](const std::string& line) { Log(QString::fromStdString(line)); };
    callbacks.decimalPoint = SystemListLocale().decimalPoint;
    callbacks.listHidden = settings.scan.showHidden;
    try {
        FScan = std::make_unique<TFolderScan>(folder, force, settings.general.recursive, FCache,
                                              settings.CachePath(), FEntries, callbacks, true);
    } catch (...) {
        // The view goes with the scan that would have checked it.
        ClearEntries();
        EndScan();
        throw;
    }
    UpdateStatusBar();
    PostScanSlice();
}

void TfrmMain::PostScanSlice()
{
    // Queued behind whatever the window has to handle by now (a Stop, a close, a repaint).
    QMetaObject::invokeMethod(
        this, [this] { RunGuarded([this] { ScanSlice(); }); }, Qt::QueuedConnection);
}

void TfrmMain::ScanSlice()
{
    if (!FScan) {
        return;
    }
    bool going = false;
    try {
        const uint64_t start = FClock();
        going = FScan->Step([this, start] { return FClock() - start < ScanSliceMs; });
    } catch (...) {
        // The window leaves the busy state with the entries made so far, then the exception is
        // shown.
        EndScan();
        throw;
    }
    if (going) {
        PostScanSlice();
        return;
    }
    const TScanOutcome outcome = FScan->Outcome();
    if (outcome.cacheSaveFailed) {
        Log(QStringLiteral("The scan cache could not be saved: ") +
            QString::fromStdString(outcome.cacheSaveError));
    }
    EndScan();
}

void TfrmMain::EndScan()
{
    // The scan's entries settle first; the view's entries that did not carry over stay alive with
    // the scan until the rows no longer show them.
    std::unique_ptr<TFolderScan> scan = std::move(FScan);
    if (scan) {
        scan->SettleEntries();
        FSortKeys->Carry(scan->CarriedFrom());
    }
    FListingFolder.clear();
    pbProgress->setValue(0);
    RefreshList();
    scan.reset();
    EndWork();
}
