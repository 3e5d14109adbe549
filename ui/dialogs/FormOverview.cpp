/*
 * Counts the scanned collection at settings picked in the dialog and shows the result as a band
 * chart and a few lines of text. CountOverview walks every entry once. It adds all entries to the
 * totals and bitrate bands, and feeds each candidate, with its prediction for the chosen encoding,
 * into a plan summary. TfrmOverview keeps the source handed to SetSource; each control change asks
 * that source to plan what is missing, then recounts and redraws. Recount is also called from
 * outside as background predictions arrive, while loading_ keeps the controls' own signals quiet
 * during SetSource.
 */
#include "ui/dialogs/FormOverview.h"

#include "core/settings/Settings.h"
#include "core/text/Formatting.h"
#include "ui/Named.h"
#include "ui/dialogs/FormSettings.h"
#include "ui/main/FileListModel.h"

#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString Size(int64_t bytes)
{
    return LocaleFormatSize(bytes, SystemListLocale());
}

// Starts from the run's options, so output mode, minimum saving, algorithm quality and jobs stay
// as they are. Only the three encoding fields take the dialog's values, and these are what make a
// prediction under these settings differ from one under the run's own.
TConvertOptions OptionsAt(const TRunOptions& base, const TOverviewSettings& settings)
{
    TConvertOptions options = base;
    options.encodeMode = settings.encodeMode;
    options.vbrQuality = settings.vbrQuality;
    options.abrKbps = settings.abrKbps;
    return options;
}

} // namespace

// Returns all-zero figures when the source has no entry list, as with a default source before
// SetSource. Every entry counts toward files, bytes and bands, but only those passing IsCandidate
// at settings.minBitrate reach the plan summary, so candidates can be fewer than files.
TOverviewFigures CountOverview(const TOverviewSource& source, const TOverviewSettings& settings)
{
    TOverviewFigures f;
    if (source.entries == nullptr) {
        return f;
    }
    // Built once outside the loop, because options and context are the same for every entry.
    const TConvertOptions options = OptionsAt(source.options, settings);
    const TPlanContext context = PlanContextOf(options, settings.minBitrate);
    TCollectionBands bands;
    TPlanSummary summary;
    // The fields the plan reads, with the prediction under these settings in place of the
    // entry's own.
    TFileEntry probe;
    for (const auto& entry : *source.entries) {
        const TFileEntry& e = *entry;
        ++f.files;
        f.bytes += e.Size;
        f.unreadable += e.Info.valid ? 0 : 1;
        bands.Add(e);
        if (!IsCandidate(e, settings.minBitrate)) {
            continue;
        }
        probe.Info = e.Info;
        probe.Size = e.Size;
        probe.Status = e.Status;
        // The probe is reused across entries, so its prediction is zeroed before each lookup; when
        // findPrediction is absent or leaves the values alone, no earlier candidate's size or
        // seconds carry over.
        probe.PredictedSize = 0;
        probe.PredictedSeconds = 0;
        // The key comes from the context rather than from the entry, so it matches the options the
        // prediction was just looked up under.
        probe.PredictedKey = context.key;
        if (source.findPrediction) {
            source.findPrediction(e, options, probe.PredictedSize, probe.PredictedSeconds);
        }
        summary.Add(probe, context);
    }
    f.bands = bands.cells;
    f.candidates = summary.candidates;
    f.candidateSize = summary.candidateSize;
    f.planned = summary.planned;
    f.plannedSize = summary.plannedSize;
    f.predictedSize = summary.predictedSize;
    // A jobs value of 0 or less counts as one job, the same clamp ShowFigures uses for its text.
    f.predictedSeconds = summary.PredictedSeconds(std::max(source.options.jobs, 1));
    f.leftOut = summary.leftOut;
    f.leftOutSize = summary.leftOutSize;
    return f;
}

// For example, at a 16-pixel line height the dialog opens at 736 by 544 pixels.
TfrmOverview::TfrmOverview(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmOverview"));
    setWindowTitle(QStringLiteral("Collection overview"));
    CreateControls();
    // Room for the chart and for the figures on one line each, in the units of the font, so that
    // the dialog keeps its look at any scale.
    const int em = fontMetrics().height();
    resize(46 * em, 34 * em);
}

// Both radio buttons sit in the same group box, so Qt keeps them mutually exclusive and checking
// one unchecks the other. Only rbVbr's toggled signal is connected, because it fires on either
// choice and so each mode change recounts once rather than twice. The VBR quality list is filled
// from VbrQualityNames, so an item's index is the -V value that Chosen reads.
void TfrmOverview::CreateControls()
{
    auto* layout = new QVBoxLayout(this);
    lblFiles = Named(new QLabel(this), "lblFiles");
    QFont bold = lblFiles->font();
    bold.setBold(true);
    lblFiles->setFont(bold);
    pnlChart = Named(new TBandChart(this), "pnlChart");

    auto* settings = Named(new QGroupBox(QStringLiteral("Convert at"), this), "gbSettings");
    auto* grid = new QGridLayout(settings);
    auto* lblMinBitrate =
        Named(new QLabel(QStringLiteral("&Min bitrate (kbps):"), settings), "lblMinBitrate");
    seMinBitrate = Named(new QSpinBox(settings), "seMinBitrate");
    seMinBitrate->setRange(MinBitrateRange.lo, MinBitrateRange.hi);
    seMinBitrate->setSingleStep(16);
    lblMinBitrate->setBuddy(seMinBitrate);
    rbVbr = Named(new QRadioButton(QStringLiteral("&VBR of quality:"), settings), "rbVbr");
    cbVbrQuality = Named(new QComboBox(settings), "cbVbrQuality");
    for (const char* name : VbrQualityNames) {
        cbVbrQuality->addItem(QString::fromLatin1(name));
    }
    rbAbr = Named(new QRadioButton(QStringLiteral("&ABR of (kbps):"), settings), "rbAbr");
    seAbrKbps = Named(new QSpinBox(settings), "seAbrKbps");
    seAbrKbps->setRange(OptionInfo(opAbrKbps).range.lo, OptionInfo(opAbrKbps).range.hi);
    seAbrKbps->setSingleStep(16);
    grid->addWidget(lblMinBitrate, 0, 0);
    grid->addWidget(seMinBitrate, 0, 1, Qt::AlignLeft);
    grid->addWidget(rbVbr, 1, 0);
    grid->addWidget(cbVbrQuality, 1, 1, Qt::AlignLeft);
    grid->addWidget(rbAbr, 2, 0);
    grid->addWidget(seAbrKbps, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);

    auto* results = Named(new QGroupBox(QStringLiteral("Would convert"), this), "gbResults");
    auto* lines = new QVBoxLayout(results);
    lblCandidates = Named(new QLabel(results), "lblCandidates");
    lblSaving = Named(new QLabel(results), "lblSaving");
    lblLeftOut = Named(new QLabel(results), "lblLeftOut");
    lblPlanning = Named(new QLabel(results), "lblPlanning");
    lblPlanning->setForegroundRole(QPalette::PlaceholderText);
    // Word wrap lets long figure lines break inside the results group instead of widening the
    // dialog, and mouse selection lets the figures be copied.
    for (QLabel* label : {lblCandidates, lblSaving, lblLeftOut, lblPlanning}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(label);
    }
    lines->addStretch(1);

    auto* row = new QHBoxLayout();
    row->addWidget(settings);
    // The results group takes the spare width, while the settings group keeps its natural size.
    row->addWidget(results, 1);

    btnApply = Named(new QPushButton(QStringLiteral("&Use these settings"), this), "btnApply");
    btnApply->setToolTip(
        QStringLiteral("Make this minimum bitrate and encoding the program's settings"));
    btnClose = Named(new QPushButton(QStringLiteral("Close"), this), "btnClose");
    // Close is the default button, so Enter closes the dialog rather than applying settings. Close
    // rejects, so neither button ever ends the dialog as accepted.
    btnClose->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btnApply);
    buttons->addWidget(btnClose);

    layout->addWidget(lblFiles);
    layout->addWidget(pnlChart, 1);
    layout->addLayout(row);
    layout->addLayout(buttons);

    // These signals also fire while SetSource fills the controls; ControlChanged returns at once
    // then because loading_ is set.
    connect(seMinBitrate, &QSpinBox::valueChanged, this, &TfrmOverview::ControlChanged);
    connect(seAbrKbps, &QSpinBox::valueChanged, this, &TfrmOverview::ControlChanged);
    connect(cbVbrQuality, &QComboBox::currentIndexChanged, this, &TfrmOverview::ControlChanged);
    connect(rbVbr, &QRadioButton::toggled, this, &TfrmOverview::ControlChanged);
    connect(btnApply, &QPushButton::clicked, this, &TfrmOverview::btnApplyClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// Without loading_, each setValue or setChecked would request planning and recount with
// half-loaded settings. Instead a single ControlChanged at the end does both once, with every
// value in place.
void TfrmOverview::SetSource(TOverviewSource source, const TOverviewSettings& start)
{
    source_ = std::move(source);
    loading_ = true;
    seMinBitrate->setValue(start.minBitrate);
    rbVbr->setChecked(start.encodeMode == emVBR);
    rbAbr->setChecked(start.encodeMode == emABR);
    cbVbrQuality->setCurrentIndex(start.vbrQuality);
    seAbrKbps->setValue(start.abrKbps);
    loading_ = false;
    ControlChanged();
}

// Reads the controls directly, so the result always reflects what is on screen. Any state other
// than ABR checked counts as VBR, and a combo index of -1 (no current item) becomes quality 0.
TOverviewSettings TfrmOverview::Chosen() const
{
    TOverviewSettings s;
    s.minBitrate = seMinBitrate->value();
    s.encodeMode = rbAbr->isChecked() ? emABR : emVBR;
    s.vbrQuality = std::max(cbVbrQuality->currentIndex(), 0);
    s.abrKbps = seAbrKbps->value();
    return s;
}

void TfrmOverview::UpdateModeControls()
{
    cbVbrQuality->setEnabled(rbVbr->isChecked());
    seAbrKbps->setEnabled(rbAbr->isChecked());
}

// The recount runs right away with the predictions already known; candidates still without one
// show as missing until Recount is called again.
void TfrmOverview::ControlChanged()
{
    if (loading_) {
        return;
    }
    UpdateModeControls();
    const TOverviewSettings chosen = Chosen();
    // What is missing for these settings is planned in the background; its results recount.
    if (source_.requestPlanning) {
        source_.requestPlanning(OptionsAt(source_.options, chosen), chosen.minBitrate);
    }
    Recount();
}

void TfrmOverview::Recount()
{
    // Figures() returns what is stored here, so it holds the last count shown.
    figures_ = CountOverview(source_, Chosen());
    ShowFigures();
}

// For example, with plannedSize 100 MB and predictedSize 70 MB the saving is 30 MB and the percent
// 30, rounded with lround. The percent is measured over the planned candidates only, not all of
// them, and a plannedSize of 0 gives 0 %.
void TfrmOverview::ShowFigures()
{
    const TOverviewFigures& f = figures_;
    const TOverviewSettings chosen = Chosen();
    pnlChart->SetGrid(f.bands);
    pnlChart->SetMinBitrate(chosen.minBitrate);

    QString files = CountText(f.files, "file", "files") + QStringLiteral(", ") + Size(f.bytes);
    if (f.unreadable > 0) {
        files += QStringLiteral("; %1 could not be read").arg(f.unreadable);
    }
    lblFiles->setText(files);
    lblCandidates->setText(CountText(f.candidates, "candidate", "candidates") +
                           QStringLiteral(" (%1) at %2 kbps or more")
                               .arg(Size(f.candidateSize))
                               .arg(chosen.minBitrate));

    const int32_t jobs = std::max(source_.options.jobs, 1);
    // There are three cases: no candidates, candidates but none predicted yet, and some predicted.
    if (f.candidates == 0) {
        lblSaving->setText(QStringLiteral("Nothing to convert at these settings."));
    } else if (f.planned == 0) {
        lblSaving->setText(QStringLiteral("The saving is not known yet."));
    } else {
        const int64_t saving = f.plannedSize - f.predictedSize;
        const double percent = f.plannedSize > 0 ? static_cast<double>(saving) * 100.0 /
                                                       static_cast<double>(f.plannedSize)
                                                 : 0.0;
        QString text = QStringLiteral("About %1 saved (%2 %), about %3 with %4")
                           .arg(Size(saving))
                           .arg(std::lround(percent))
                           .arg(QString::fromStdString(FormatLength(f.predictedSeconds)))
                           .arg(CountText(jobs, "job", "jobs"));
        // When only part of the candidates have a prediction, the text says the saving covers only
        // those.
        if (f.planned < f.candidates) {
            text += QStringLiteral(" for the %1 planned so far").arg(f.planned);
        }
        lblSaving->setText(text + QLatin1Char('.'));
    }
    // The text is set even when the line is hidden; "it would" or "they would" follows the count.
    lblLeftOut->setVisible(f.leftOut > 0);
    lblLeftOut->setText(
        QStringLiteral("%1 (%2) left out: %3 grow or save too little.")
            .arg(CountText(f.leftOut, "file", "files"), Size(f.leftOutSize),
                 f.leftOut == 1 ? QStringLiteral("it would") : QStringLiteral("they would")));
    // For example, 120 candidates with 90 planned gives "Planning 30 of 120". The line shows only
    // while pendingPlanning reports work left, and it stays hidden when the source has no such
    // callback.
    const int64_t missing = f.candidates - f.planned;
    const bool planning = source_.pendingPlanning && source_.pendingPlanning() > 0;
    lblPlanning->setVisible(missing > 0 && planning);
    lblPlanning->setText(QStringLiteral("Planning %1 of %2 candidates in the background...")
                             .arg(missing)
                             .arg(f.candidates));
}

// Only signals; the dialog stays open, and the receiver reads Chosen() to take the settings.
void TfrmOverview::btnApplyClick()
{
    emit SettingsChosen();
}
