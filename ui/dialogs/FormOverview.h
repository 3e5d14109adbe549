// The collection overview: the scanned files by bitrate band and mode as a chart, and what a
// conversion at chosen settings would do (candidates, predicted saving and time), recounted at
// once as the settings are changed.
#pragma once

#include "core/convert/ConvertTypes.h"
#include "core/songs/FileEntry.h"
#include "ui/dialogs/BandChart.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The settings the overview counts with: the candidate rule's minimum bitrate and the encoding.
struct TOverviewSettings
{
    int32_t minBitrate = 256;
    TEncodeMode encodeMode = emVBR;
    int32_t vbrQuality = 5;
    int32_t abrKbps = 192;
};

// What the overview asks of the window: the entries, the run's options as they stand, the
// predictions known for other settings, and background planning of those still missing.
struct TOverviewSource
{
    const std::vector<std::unique_ptr<TFileEntry>>* entries = nullptr;
    // The run's options in force (output mode, minimum saving, algorithm quality, jobs).
    TRunOptions options;
    // Looks up the prediction of entry under options' encoding; false when none is known.
    std::function<bool(const TFileEntry& entry, const TConvertOptions& options, int64_t& size,
                       float& seconds)>
        findPrediction;
    // Asks for predictions under options for the candidates without one; results are told by
    // TfrmOverview::Recount.
    std::function<void(const TConvertOptions& options, int32_t minBitrate)> requestPlanning;
    // How many files the background planning still has to do.
    std::function<int64_t()> pendingPlanning;
};

// Every figure of the overview at one setting.
struct TOverviewFigures
{
    TChartGrid bands{};
    int64_t files = 0;
    int64_t bytes = 0;
    int64_t unreadable = 0; // no band: the analysis failed
    int64_t candidates = 0;
    int64_t candidateSize = 0;
    int64_t planned = 0; // candidates with a prediction
    int64_t plannedSize = 0;
    int64_t predictedSize = 0;
    double predictedSeconds = 0; // with the jobs in force
    int64_t leftOut = 0;         // would grow or save too little
    int64_t leftOutSize = 0;
};

TOverviewFigures CountOverview(const TOverviewSource& source, const TOverviewSettings& settings);

class TfrmOverview final : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmOverview(QWidget* parent = nullptr);

    // The collection and the settings to start from; counts at once.
    void SetSource(TOverviewSource source, const TOverviewSettings& start);
    // Counts again at the controls' settings (new predictions arrived, or a control changed).
    void Recount();
    TOverviewSettings Chosen() const;
    const TOverviewFigures& Figures() const { return figures_; }

signals:
    // "Use these settings": the window makes Chosen() its settings.
    void SettingsChosen();

private:
    void CreateControls();
    void ShowFigures();
    void UpdateModeControls();
    void ControlChanged();
    void btnApplyClick();

    TBandChart* pnlChart = nullptr;
    QLabel* lblFiles = nullptr;
    QLabel* lblCandidates = nullptr;
    QLabel* lblSaving = nullptr;
    QLabel* lblLeftOut = nullptr;
    QLabel* lblPlanning = nullptr;
    QSpinBox* seMinBitrate = nullptr;
    QRadioButton* rbVbr = nullptr;
    QRadioButton* rbAbr = nullptr;
    QComboBox* cbVbrQuality = nullptr;
    QSpinBox* seAbrKbps = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnClose = nullptr;

    TOverviewSource source_;
    TOverviewFigures figures_;
    bool loading_ = false;
};
