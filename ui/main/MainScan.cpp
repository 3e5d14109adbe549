// The folder scan from the window's side: folder check, history, busy state, status texts and
// the progress bar around the shared scan service.
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/scan/FolderScan.h"
#include "core/settings/Settings.h"
#include "ui/Prompts.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"
#include "ui/main/ScopeExit.h"

#include <QComboBox>
#include <QProgressBar>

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
    TScopeExit finalSteps([this] {
        pbProgress->setValue(0);
        RefreshList();
        SetBusy(false);
    });
    // The rows and the shown list go together with the entries, before any message is pumped.
    ClearEntries();
    FFolder = folder;
    const std::string name = FileNameOf(folder);
    setWindowTitle(QString::fromStdString(name.empty() ? folder : name) +
                   QStringLiteral(" \u2014 Vellumtrack"));
    pbProgress->setMaximum(1000);

    TScanCallbacks callbacks;
    callbacks.stopRequested = [this] { return FStopRequested; };
    callbacks.listing = [this](int32_t found) {
        SetPanelText(0, QStringLiteral("Listing... %1 files").arg(found));
        PumpMessages();
    };
    callbacks.progress = [this](int32_t index, int32_t total) {
        FSortKeys->Prime(static_cast<uint32_t>(FEntries.size() - 1), *FEntries.back(),
                         FSort.column);
        pbProgress->setValue(static_cast<int>(int64_t{index + 1} * 1000 / total));
        if (index % 16 == 0) {
            SetPanelText(0, QStringLiteral("Scanning %1 / %2").arg(index + 1).arg(total));
            PumpMessages();
        }
    };
    callbacks.log = [this](const std::string& line) { Log(QString::fromStdString(line)); };
    callbacks.decimalPoint = SystemListLocale().decimalPoint;
    const TScanOutcome outcome = ScanFolder(folder, force, settings.general.recursive, FCache,
                                            settings.CachePath(), FEntries, callbacks);
    if (outcome.cacheSaveFailed) {
        Log(QStringLiteral("The scan cache could not be saved: ") +
            QString::fromStdString(outcome.cacheSaveError));
    }
}
