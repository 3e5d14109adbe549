// The four pages of the Settings dialog: their controls and layouts.
#include "core/convert/ConvertTypes.h"
#include "core/settings/Settings.h"
#include "ui/Named.h"
#include "ui/dialogs/FormSettings.h"
#include "ui/dialogs/RadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A spin box over a setting's range; step is what one click of its arrows or a key adds.
QSpinBox* NumberBox(const char* name, TIntRange range, int step, QWidget* parent)
{
    // Qt keeps a typed or stepped value within lo..hi; with a step of 16, one press of the up
    // arrow turns 128 into 144.
    auto* box = Named(new QSpinBox(parent), name);
    box->setRange(range.lo, range.hi);
    box->setSingleStep(step);
    return box;
}

// Creates a page with no parent, so it belongs to whatever it is later placed in; the caption is
// stored as the page's window title and is read as Latin-1.
QWidget* NewPage(const char* name, const char* caption)
{
    auto* page = Named(new QWidget, name);
    page->setWindowTitle(QString::fromLatin1(caption));
    return page;
}

} // namespace

// Creates the page's controls into the dialog's member pointers, so this must run before anything
// reads those members.
QWidget* TfrmSettings::CreateGeneralPage()
{
    QWidget* page = NewPage("tsGeneral", "General");
    lblLamePath =
        Named(new QLabel(
                  QStringLiteral("&LAME library (empty: next to the program, then system library)"),
                  page),
              "lblLamePath");
    edLamePath = Named(new QLineEdit(page), "edLamePath");
    btnLameBrowse = Named(new QPushButton(QStringLiteral("B&rowse..."), page), "btnLameBrowse");
    // Created without text; word wrap makes long text grow downward instead of widening the
    // dialog, and mouse selection lets the user copy it.
    lblLameInfo = Named(new QLabel(page), "lblLameInfo");
    lblLameInfo->setWordWrap(true);
    lblLameInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The buddy makes the label's &L mnemonic move the focus to the path edit.
    lblLamePath->setBuddy(edLamePath);

    auto* pathRow = new QHBoxLayout;
    // Stretch factor 1 gives all spare width in the row to the path edit, while the button keeps
    // its own size.
    pathRow->addWidget(edLamePath, 1);
    pathRow->addWidget(btnLameBrowse);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lblLamePath);
    layout->addLayout(pathRow);
    layout->addWidget(lblLameInfo);
    // The stretch takes the leftover height and keeps the controls together at the top of the
    // page.
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::CreateScanPage()
{
    QWidget* page = NewPage("tsScan", "Scan");
    lblMinBitrate = Named(
        new QLabel(QStringLiteral("Candidates: files with a &bitrate of at least (kbps):"), page),
        "lblMinBitrate");
    // The bitrate range comes straight from MinBitrateRange, not from OptionInfo as on the other
    // number boxes; the arrows move it in steps of 16 kbps.
    seMinBitrate = NumberBox("seMinBitrate", MinBitrateRange, 16, page);
    lblMinBitrate->setBuddy(seMinBitrate);
    chbRecursive = Named(new QCheckBox(QStringLiteral("Scan &subfolders"), page), "chbRecursive");
    chbShowHidden =
        Named(new QCheckBox(QStringLiteral("Show &hidden files (names starting with a dot)"), page),
              "chbShowHidden");

    auto* row = new QHBoxLayout;
    row->addWidget(lblMinBitrate);
    row->addWidget(seMinBitrate);
    // The trailing stretch keeps the label and the box side by side at the left instead of
    // spreading them over the width.
    row->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(row);
    layout->addSpacing(12);
    layout->addWidget(chbRecursive);
    layout->addWidget(chbShowHidden);
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::CreateConversionPage()
{
    QWidget* page = NewPage("tsConversion", "Conversion");
    // Each button stands for an encoding mode constant, so the chosen mode is read back and set
    // through the group by that value, not by button position.
    rgEncodeMode =
        Named(new TRadioGroup(
                  QStringLiteral("Encoding mode"),
                  {{emVBR, QStringLiteral("&VBR - variable bitrate by quality (LAME -V)")},
                   {emABR, QStringLiteral("A&BR - average bitrate (target bitrate, may vary)")}},
                  page),
              "rgEncodeMode");
    lblVbrQuality = Named(new QLabel(QStringLiteral("VBR &quality:"), page), "lblVbrQuality");
    // Both quality combo boxes start with no items; nothing on this page fills them.
    cbVbrQuality = Named(new QComboBox(page), "cbVbrQuality");
    lblAbrKbps =
        Named(new QLabel(QStringLiteral("ABR &target bitrate (kbps):"), page), "lblAbrKbps");
    seAbrKbps = NumberBox("seAbrKbps", OptionInfo(opAbrKbps).range, 16, page);
    lblAlgoQuality =
        Named(new QLabel(QStringLiteral("Encoder &algorithm quality:"), page), "lblAlgoQuality");
    cbAlgoQuality = Named(new QComboBox(page), "cbAlgoQuality");
    lblJobs = Named(new QLabel(QStringLiteral("&Parallel conversions:"), page), "lblJobs");
    // Parallel conversions step one at a time, within the limits of the option's own range.
    seJobs = NumberBox("seJobs", OptionInfo(opJobs).range, 1, page);
    lblModeInfo =
        Named(new QLabel(QStringLiteral(
                             "Sample rate and channels are kept; ID3 tags are copied unchanged."),
                         page),
              "lblModeInfo");
    // The buddies make each label's underlined letter (q, t, a, P) move the focus to the control
    // beside it.
    lblVbrQuality->setBuddy(cbVbrQuality);
    lblAbrKbps->setBuddy(seAbrKbps);
    lblAlgoQuality->setBuddy(cbAlgoQuality);
    lblJobs->setBuddy(seJobs);

    // Labels go in column 0 and controls in column 1, aligned left so that they keep their natural
    // width; column 2 has the only stretch, so it takes all extra width and the first two columns
    // stay compact.
    auto* grid = new QGridLayout;
    grid->addWidget(lblVbrQuality, 0, 0);
    grid->addWidget(cbVbrQuality, 0, 1, Qt::AlignLeft);
    grid->addWidget(lblAbrKbps, 1, 0);
    grid->addWidget(seAbrKbps, 1, 1, Qt::AlignLeft);
    grid->addWidget(lblAlgoQuality, 2, 0);
    grid->addWidget(cbAlgoQuality, 2, 1, Qt::AlignLeft);
    grid->addWidget(lblJobs, 3, 0);
    grid->addWidget(seJobs, 3, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(rgEncodeMode);
    layout->addSpacing(6);
    layout->addLayout(grid);
    layout->addSpacing(12);
    layout->addWidget(lblModeInfo);
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::CreateOutputPage()
{
    QWidget* page = NewPage("tsOutput", "Output");
    rgOutputMode = Named(
        new TRadioGroup(
            QStringLiteral("Converted files"),
            {{omReplace, QStringLiteral("&Replace original files in place")},
             {omFolder, QStringLiteral("&Write to output folder (originals stay untouched)")}},
            page),
        "rgOutputMode");
    // The options of each way, grouped under it, so that the ones that apply are found together.
    grpReplace = Named(new QGroupBox(QStringLiteral("Replace the originals"), page), "grpReplace");
    // The replace controls are children of grpReplace and the folder controls are children of
    // grpFolder, so each group box shows its own controls inside its frame.
    chbKeepBackup =
        Named(new QCheckBox(QStringLiteral("Keep the original as <name>.mp3.&bak"), grpReplace),
              "chbKeepBackup");
    lblMinSaving = Named(new QLabel(QStringLiteral("Keep the original unless the result is "
                                                   "smaller by at least (%):"),
                                    grpReplace),
                         "lblMinSaving");
    // The minimum saving in percent moves one point per step, inside its option's range.
    seMinSaving = NumberBox("seMinSaving", OptionInfo(opMinSavingPercent).range, 1, grpReplace);
    grpFolder = Named(new QGroupBox(QStringLiteral("Write to a folder"), page), "grpFolder");
    lblOutputFolder =
        Named(new QLabel(QStringLiteral("Output &folder:"), grpFolder), "lblOutputFolder");
    edOutputFolder = Named(new QLineEdit(grpFolder), "edOutputFolder");
    btnOutputBrowse =
        Named(new QPushButton(QStringLiteral("Br&owse..."), grpFolder), "btnOutputBrowse");
    chbKeepStructure = Named(
        new QCheckBox(QStringLiteral("Keep folder &structure (relative to the scanned folder)"),
                      grpFolder),
        "chbKeepStructure");
    chbOverwriteExisting = Named(
        new QCheckBox(QStringLiteral("Replace &existing files in the output folder"), grpFolder),
        "chbOverwriteExisting");
    chkMirror = Named(new QCheckBox(QStringLiteral("M&irror the whole folder: also copy the songs "
                                                   "that are not converted and the other files"),
                                    grpFolder),
                      "chkMirror");
    chkMirror->setToolTip(QStringLiteral(
        "The output folder becomes a smaller copy of the scanned folder: every candidate "
        "converted, every other song and the covers, playlists and notes copied as they are; a "
        "later run does only what changed"));
    // This check box is a child of the page, not of either group, so it sits outside both frames
    // and stays shown whichever output mode is chosen.
    chbPreserveDate = Named(
        new QCheckBox(QStringLiteral("Keep the &modification date of the original file"), page),
        "chbPreserveDate");
    lblOutputFolder->setBuddy(edOutputFolder);
    lblMinSaving->setBuddy(seMinSaving);

    auto* savingRow = new QHBoxLayout;
    savingRow->addWidget(lblMinSaving);
    savingRow->addWidget(seMinSaving);
    savingRow->addStretch();
    // Passing the group box to the layout installs the layout on that box, so the backup check box
    // and the saving row are arranged inside its frame.
    auto* replace = new QVBoxLayout(grpReplace);
    replace->addWidget(chbKeepBackup);
    replace->addLayout(savingRow);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(lblOutputFolder);
    // The folder edit takes the row's spare width; the label and the button keep their own size.
    folderRow->addWidget(edOutputFolder, 1);
    folderRow->addWidget(btnOutputBrowse);
    auto* folder = new QVBoxLayout(grpFolder);
    folder->addLayout(folderRow);
    folder->addWidget(chbKeepStructure);
    folder->addWidget(chbOverwriteExisting);
    folder->addWidget(chkMirror);

    // From top to bottom: the mode choice, the replace group, the folder group and the date
    // option, with a stretch that pushes all of them up.
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(rgOutputMode);
    layout->addWidget(grpReplace);
    layout->addWidget(grpFolder);
    layout->addWidget(chbPreserveDate);
    layout->addStretch();
    return page;
}
