// The batch conversion driver: checks, confirmation, the run over the work list with progress,
// stop and close, and the recording of each outcome.
#include "core/convert/BatchRecord.h"
#include "core/convert/Converter.h"
#include "core/lame/LameLoader.h"
#include "core/scan/Formatting.h"
#include "core/settings/Settings.h"
#include "core/util/Numbers.h"
#include "ui/Prompts.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"
#include "ui/main/ScopeExit.h"

#include <QProgressBar>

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

void TfrmMain::OnConvertProgress(int64_t done, int64_t total, bool& cancel)
{
    if (total > 0) {
        pbProgress->setValue(ConvertProgressPosition(done, total, FConvIndex, FConvTotal));
    }
    PumpMessages();
    cancel = FStopRequested;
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

    SetBusy(true);
    TBatchCounts counts;
    FConvTotal = count;
    FConvIndex = 0;
    Log(QString::fromStdString(BatchStartLine(count, options)));
    TScopeExit finalSteps([this] {
        pbProgress->setValue(0);
        RefreshList();
        SetBusy(false);
    });
    const TConvertProgress progress = [this](int64_t done, int64_t total, bool& cancel) {
        OnConvertProgress(done, total, cancel);
    };
    for (int32_t i = 0; i < count; ++i) {
        if (FStopRequested) {
            break;
        }
        FConvIndex = i;
        TFileEntry& entry = *files[static_cast<size_t>(i)];
        SetPanelText(0, QStringLiteral("Converting %1 / %2: %3")
                            .arg(i + 1)
                            .arg(count)
                            .arg(QString::fromStdString(entry.FileName)));
        const TConvertResult result = ConvertFile(entry.FullPath, options, progress);
        Log(QString::fromStdString(RecordConvertOutcome(entry, result, options, &FCache, counts)));
    }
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
