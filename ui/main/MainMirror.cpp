// A mirror run from the window: the scanned folder copied into the output folder, its candidates
// converted, in a thread of its own (the run blocks while it walks, copies and waits for its
// workers), its lines and figures handed to the window's event loop as they come.
#include "core/mirror/MirrorRun.h"
#include "core/settings/Settings.h"
#include "ui/Prompts.h"
#include "ui/main/Application.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"

#include <QMetaObject>
#include <QProgressBar>
#include <QString>

#include <exception>

void TfrmMain::StartMirror(const TConvertOptions& convert)
{
    const TAppSettings& settings = AppSettings();
    TMirrorOptions options;
    options.library = FFolder;
    options.output = convert.outputFolder;
    options.convert = convert;
    options.batch.workers.program = FWorkerProgram;
    options.batch.workers.lamePath = settings.general.lamePath;
    options.batch.workers.jobs = settings.convert.jobs;
    options.patterns = settings.convert.mirrorPatterns;
    options.prune = settings.convert.mirrorPrune;
    options.minBitrate = settings.scan.minBitrate;
    options.listHidden = settings.scan.showHidden;
    options.cachePath = settings.CachePath();
    // The run reads the cache from its file: what this window learnt goes there first.
    SaveCacheIfDirty();

    TMirrorCallbacks callbacks;
    callbacks.stopRequested = [this] { return FStopRequested.load(); };
    // Called on the run's thread: the window's own work is queued to its event loop.
    callbacks.log = [this](const std::string& line) {
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdString(line)] { Log(text); }, Qt::QueuedConnection);
    };
    callbacks.progress = [this](int32_t done, int32_t total) {
        QMetaObject::invokeMethod(
            this,
            [this, done, total] {
                if (FMirroring && total > 0) {
                    pbProgress->setValue(static_cast<int>(int64_t{done} * 1000 / total));
                    SetPanelText(0, QStringLiteral("Mirroring %1 / %2").arg(done).arg(total));
                }
            },
            Qt::QueuedConnection);
    };
    callbacks.decimalPoint = SystemListLocale().decimalPoint;

    SetBusy(true);
    FMirroring = true;
    pbProgress->setValue(0);
    SetPanelText(0, QStringLiteral("Mirroring %1").arg(QString::fromStdString(FFolder)));
    FMirrorThread = std::thread([this, options = std::move(options), callbacks] {
        TMirrorOutcome outcome;
        try {
            outcome = RunMirror(options, callbacks);
        } catch (const std::exception& e) {
            outcome.end = meRefused;
            outcome.refusal = std::string("The mirror run ended: ") + e.what();
        }
        QMetaObject::invokeMethod(
            this, [this, outcome] { RunGuarded([this, &outcome] { EndMirror(outcome); }); },
            Qt::QueuedConnection);
    });
}

void TfrmMain::EndMirror(const TMirrorOutcome& outcome)
{
    if (FMirrorThread.joinable()) {
        FMirrorThread.join();
    }
    FMirroring = false;
    pbProgress->setValue(0);
    // The run kept the cache file up to date with what it analysed.
    FCache.Load(AppSettings().CachePath());
    if (outcome.end == meRefused) {
        const QString refusal = QString::fromStdString(outcome.refusal);
        Log(refusal);
        FRunSummary = QStringLiteral("No mirror made: ") + refusal;
        RefreshList();
        EndWork();
        Prompts().Message(this, pkError, refusal);
        return;
    }
    {
        FRunSummary = MirrorSummaryText(outcome.counts, outcome.end == meStopped);
        Notify(QStringLiteral("Mirror finished"), FRunSummary);
    }
    RefreshList();
    EndWork();
}
