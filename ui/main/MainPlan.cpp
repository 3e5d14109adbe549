// The plan from the window's side: predictions of the candidates made in the background after a
// scan, a run or a change of settings, shown in the list and the status bar as they arrive, and
// the collection overview.
#include "core/plan/Plan.h"
#include "core/platform/Platform.h"
#include "core/settings/Settings.h"
#include "core/text/Formatting.h"
#include "ui/dialogs/FormOverview.h"
#include "ui/main/Application.h"
#include "ui/main/BackgroundPlan.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"

#include <QAction>
#include <QMenu>
#include <QSpinBox>

#include <algorithm>

namespace {

TConvertOptions OptionsInForce()
{
    TConvertOptions options;
    AppSettings().convert.ToConvertOptions(options);
    return options;
}

} // namespace

int32_t PlanJobs()
{
    return std::clamp(AppSettings().convert.jobs, 1,
                      std::max<int32_t>(platform::OnlineProcessorCount(), 1));
}

bool SamePlanContext(const TPlanContext& a, const TPlanContext& b)
{
    return a.key == b.key && a.minBitrate == b.minBitrate && a.outputMode == b.outputMode &&
           a.minSavingPercent == b.minSavingPercent;
}

QString PlanStatusText(const TPlanSummary& summary, int32_t jobs, const TListLocale& locale)
{
    QString text = CountText(summary.candidates, "candidate", "candidates") +
                   QStringLiteral(" (%1)").arg(LocaleFormatSize(summary.candidateSize, locale));
    if (summary.planned == 0) {
        return text;
    }
    text += QStringLiteral(" \u2014 about %1 saved, about %2 with %3")
                .arg(LocaleFormatSize(summary.PredictedSaving(), locale),
                     QString::fromStdString(FormatLength(summary.PredictedSeconds(jobs))),
                     CountText(jobs, "job", "jobs"));
    if (!summary.Complete()) {
        text += QStringLiteral(" (%1 of %2 planned)").arg(summary.planned).arg(summary.candidates);
    }
    return text;
}

void TfrmMain::CreatePlanning()
{
    auto setup = [this] {
        TWorkerSetup workers;
        workers.program = FWorkerProgram;
        workers.lamePath = AppSettings().general.lamePath;
        workers.jobs = PlanJobs();
        return workers;
    };
    FPlan = new TBackgroundPlan(
        setup, [this](const TPlanResult& result) { PlanArrived(result); }, this);
    connect(FPlan, &TBackgroundPlan::Planned, this,
            [this](const QString&) { RunGuarded([this] { PlanDelivered(); }); });
    connect(FPlan, &TBackgroundPlan::Failed, this, [this](const QString& reason) {
        // Said once: every later request would fail the same way.
        if (reason != FPlanFailure) {
            FPlanFailure = reason;
            Log(QStringLiteral("The sizes could not be predicted: ") + reason);
        }
    });
    // Whatever a scan or a run leaves is planned next.
    connect(this, &TfrmMain::WorkFinished, this,
            [this] { RunGuarded([this] { StartPlanning(); }); });

    miOverview = new QAction(QStringLiteral("Collection o&verview..."), this);
    miOverview->setObjectName(QStringLiteral("miOverview"));
    miTools->insertAction(miSettings, miOverview);
    connect(miOverview, &QAction::triggered, this,
            [this] { RunGuarded([this] { miOverviewClick(); }); });
}

TPlanContext TfrmMain::PlanContext() const
{
    return PlanContextOf(OptionsInForce(), AppSettings().scan.minBitrate);
}

void TfrmMain::StartPlanning()
{
    if (FPlan == nullptr) {
        return;
    }
    const TConvertOptions options = OptionsInForce();
    const TPlanContext context = PlanContextOf(options, AppSettings().scan.minBitrate);
    std::vector<TPlanItem> items;
    for (size_t i = 0; i < FEntries.size(); ++i) {
        TFileEntry& e = *FEntries[i];
        if (!::IsCandidate(e, context.minBitrate)) {
            continue;
        }
        if (HasPrediction(e, context)) {
            continue;
        }
        int64_t size = 0;
        float seconds = 0;
        if (FindPrediction(e, context.key, size, seconds)) {
            e.PredictedSize = size;
            e.PredictedSeconds = seconds;
            e.PredictedKey = context.key;
            continue;
        }
        // A file tried this session without a prediction is not tried again.
        if (FPlan->Find(context.key, e.FullPath, e.Size, e.MTime) == nullptr) {
            items.push_back({e.FullPath, e.Size, e.MTime, static_cast<uint64_t>(i)});
        }
    }
    FPlanKey = context.key;
    FPlan->Request(context.key, options, std::move(items));
    FModel->SetPlanContext(context);
    UpdateStatusBar();
}

bool TfrmMain::FindPrediction(const TFileEntry& e, const std::string& key, int64_t& size,
                              float& seconds) const
{
    if (e.PredictedKey == key && e.PredictedSize > 0) {
        size = e.PredictedSize;
        seconds = e.PredictedSeconds;
        return true;
    }
    if (const TKnownPrediction* known = FPlan->Find(key, e.FullPath, e.Size, e.MTime)) {
        size = known->size;
        seconds = known->seconds;
        return known->size > 0;
    }
    return FCache.LookupPrediction(e.FullPath, e.Size, e.MTime, key, size, seconds);
}

void TfrmMain::PlanArrived(const TPlanResult& result)
{
    if (result.known.size > 0) {
        // Kept for a rescan or the next start, under whichever settings it was made.
        FCache.StorePrediction(result.path, result.known.fileSize, result.known.mtime, result.key,
                               result.known.size, result.known.seconds);
    }
    // Predictions under other settings (the overview's) stay with the planning alone.
    if (result.key != FPlanKey || result.tag >= FEntries.size() || result.known.size <= 0) {
        return;
    }
    TFileEntry& e = *FEntries[result.tag];
    // The entry at that place may belong to a newer scan by now.
    if (e.FullPath != result.path || e.Size != result.known.fileSize ||
        e.MTime != result.known.mtime || e.Status != fsNone) {
        return;
    }
    e.PredictedSize = result.known.size;
    e.PredictedSeconds = result.known.seconds;
    e.PredictedKey = result.key;
    FPlanSummaryKnown = false;
}

void TfrmMain::PlanDelivered()
{
    // Once the planning has ended, its predictions are saved with the cache (a scan or a run,
    // which save it too, never overlap with it).
    if (FPlan->Pending() == 0 && FCache.dirty() && !FBusy) {
        std::string errorText;
        if (!FCache.Save(AppSettings().CachePath(), errorText)) {
            Log(QStringLiteral("The scan cache could not be saved: ") +
                QString::fromStdString(errorText));
        }
    }
    // The rows show new estimates where they stand; the order and the filter wait for the next
    // refresh, so that rows do not move under the mouse.
    FModel->AllRowsChanged();
    UpdateStatusBar();
    if (FOverview != nullptr && FOverview->isVisible()) {
        FOverview->Recount();
    }
}

TOverviewSource TfrmMain::OverviewSource()
{
    TOverviewSource source;
    source.entries = &FEntries;
    source.options = AppSettings().convert;
    source.options.jobs = PlanJobs();
    source.findPrediction = [this](const TFileEntry& e, const TConvertOptions& options,
                                   int64_t& size, float& seconds) {
        return FindPrediction(e, PlanKey(options), size, seconds);
    };
    source.requestPlanning = [this](const TConvertOptions& options, int32_t minBitrate) {
        const std::string key = PlanKey(options);
        std::vector<TPlanItem> items;
        for (size_t i = 0; i < FEntries.size(); ++i) {
            const TFileEntry& e = *FEntries[i];
            int64_t size = 0;
            float seconds = 0;
            if (::IsCandidate(e, minBitrate) && !FindPrediction(e, key, size, seconds)) {
                items.push_back({e.FullPath, e.Size, e.MTime, static_cast<uint64_t>(i)});
            }
        }
        FPlan->Request(key, options, std::move(items));
    };
    source.pendingPlanning = [this] { return FPlan->Pending(); };
    return source;
}

void TfrmMain::miOverviewClick()
{
    if (FOverview == nullptr) {
        FOverview = new TfrmOverview(this);
        connect(FOverview, &TfrmOverview::SettingsChosen, this,
                [this] { RunGuarded([this] { OverviewSettingsChosen(); }); });
    }
    const TAppSettings& settings = AppSettings();
    FOverview->SetSource(OverviewSource(), {settings.scan.minBitrate, settings.convert.encodeMode,
                                            settings.convert.vbrQuality, settings.convert.abrKbps});
    FOverview->exec();
    // The window's own settings are planned again, should the overview have asked for others.
    StartPlanning();
}

void TfrmMain::OverviewSettingsChosen()
{
    const TOverviewSettings chosen = FOverview->Chosen();
    TAppSettings& settings = AppSettings();
    settings.scan.minBitrate = chosen.minBitrate;
    settings.convert.encodeMode = chosen.encodeMode;
    settings.convert.vbrQuality = chosen.vbrQuality;
    settings.convert.abrKbps = chosen.abrKbps;
    settings.Save();
    FUpdatingMinBitrate = true;
    seMinBitrate->setValue(chosen.minBitrate);
    FUpdatingMinBitrate = false;
    StartPlanning();
    if (!FBusy) {
        RefreshList();
    }
}
