/*
 * Builds and runs the Settings dialog: a tree of page titles on the left switches a stack of
 * pages, and OK and Cancel sit in a fixed-height strip below. The controls are filled from
 * AppSettings() each time the dialog is shown. They are written back only when OK passes the LAME
 * path check and then the output folder check, so Cancel or Escape leaves the settings as they
 * were. Controls tied to the encoding or output mode are enabled from the radio groups' choice,
 * but all of them are stored. VbrQualityNames also fills the collection overview's quality list.
 */
#include "ui/dialogs/FormSettings.h"

#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "core/settings/Settings.h"
#include "ui/Named.h"
#include "ui/Prompts.h"
#include "ui/dialogs/RadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

// Rows: the LAME -V value 0 (best) to 9 (smallest), with the bitrate it typically gives.
const std::array<const char*, VbrQualityCount> VbrQualityNames = {
    "0 - best (~245 kbps)",   "1 (~225 kbps)",        "2 - high quality (~190 kbps)",
    "3 (~175 kbps)",          "4 - good (~165 kbps)", "5 - default (~130 kbps)",
    "6 (~115 kbps)",          "7 (~100 kbps)",        "8 (~85 kbps)",
    "9 - smallest (~65 kbps)"};

namespace {

// The items of cbAlgoQuality that carry words beside their digit; the others are the bare digit.
struct TAlgoQualityLabel
{
    int index;
    const char* text;
};
// Applied after the bare digits are added, so these four texts replace the digits at their item
// positions, and the other items keep just their number, such as "3".
constexpr std::array<TAlgoQualityLabel, 4> AlgoQualityLabels = {{
    {0, "0 - best, slowest"},
    {2, "2 - near best (default)"},
    {5, "5 - good"},
    {9, "9 - worst, fastest"},
}};

// The dialog's intended size in pixels; the constructor grows it to the minimum size hint when the
// pages need more. The page tree and the OK/Cancel strip keep these fixed width and height.
constexpr int ClientWidth = 700;
constexpr int ClientHeight = 380;
constexpr int TreeWidth = 136;
constexpr int BottomHeight = 40;

void SetEnabled(std::initializer_list<QWidget*> controls, bool enabled)
{
    for (QWidget* control : controls) {
        control->setEnabled(enabled);
    }
}

QString ToQt(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Walks in from both ends over codes 0 to 32, so tabs, line breaks and spaces go, while inner
// spaces and a non-breaking space (160) stay. For example, "  /usr/lib/libmp3lame.so\n" becomes
// "/usr/lib/libmp3lame.so". Empty or all-blank text gives an empty string, which LamePathMissing
// and OutputFolderMissing read as not set.
QString TrimControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 32) {
        ++first;
    }
    while (last > first && text[last - 1].unicode() <= 32) {
        --last;
    }
    return text.mid(first, last - first);
}

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    // Only a title, system menu and close button are asked for, so there are no minimize or
    // maximize buttons; with the fixed size below, the dialog cannot be resized.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The pages must exist before the size is fixed, so that minimumSizeHint covers their
    // contents. FormCreate comes after, since it fills the tree and combo boxes those pages hold.
    CreateFrame();
    // Never smaller than its pages need: a caption cut off, or a group squeezed over its own
    // rows, with the user's fonts or at another scale.
    setFixedSize(QSize(ClientWidth, ClientHeight).expandedTo(minimumSizeHint()));
    FormCreate();
}

// The pages are created before the connects at the end, because rgEncodeMode, rgOutputMode and
// both browse buttons come from the Create*Page functions; connecting earlier would pass null
// pointers. The stack order General, Scan, Conversion, Output is also the tree order FormCreate
// builds. LamePathMissing relies on that order when it selects the first item, and
// OutputFolderMissing when it selects the last.
void TfrmSettings::CreateFrame()
{
    tree = Named(new QTreeWidget(this), "tree");
    tree->setFixedWidth(TreeWidth);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);

    pages = Named(new QStackedWidget(this), "pages");
    tsGeneral = CreateGeneralPage();
    tsScan = CreateScanPage();
    tsConversion = CreateConversionPage();
    tsOutput = CreateOutputPage();
    for (QWidget* page : {tsGeneral, tsScan, tsConversion, tsOutput}) {
        pages->addWidget(page);
    }

    // Enter anywhere in the dialog presses OK (which still checks the values); Escape cancels.
    pnlBottom = Named(new QWidget(this), "pnlBottom");
    pnlBottom->setFixedHeight(BottomHeight);
    btnOk = Named(new QPushButton(QStringLiteral("OK"), pnlBottom), "btnOk");
    btnCancel = Named(new QPushButton(QStringLiteral("Cancel"), pnlBottom), "btnCancel");
    for (QPushButton* button : {btnOk, btnCancel}) {
        // With autoDefault off, a focused Cancel does not take over Enter, so Enter stays with OK
        // whichever button has focus.
        button->setAutoDefault(false);
    }
    btnOk->setDefault(true);
    auto* bottom = new QHBoxLayout(pnlBottom);
    bottom->setContentsMargins(8, 0, 8, 0);
    bottom->addStretch();
    bottom->addWidget(btnOk);
    bottom->addWidget(btnCancel);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 8, 8, 0);
    top->addWidget(tree);
    top->addWidget(pages, 1);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->addLayout(top, 1);
    frame->addWidget(pnlBottom);

    connect(tree, &QTreeWidget::itemSelectionChanged, this, &TfrmSettings::treeSelectionChanged);
    connect(rgEncodeMode, &TRadioGroup::Click, this, &TfrmSettings::rgEncodeModeClick);
    connect(rgOutputMode, &TRadioGroup::Click, this, &TfrmSettings::rgOutputModeClick);
    connect(btnLameBrowse, &QPushButton::clicked, this, &TfrmSettings::btnLameBrowseClick);
    connect(btnOutputBrowse, &QPushButton::clicked, this, &TfrmSettings::btnOutputBrowseClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSettings::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Adds one tree item per page, in stack order, titled with the page's windowTitle and holding the
// page pointer under Qt::UserRole, which treeSelectionChanged reads back. cbAlgoQuality gets one
// item per value of the opAlgoQuality range, and StoreSettings saves the chosen item's index.
void TfrmSettings::FormCreate()
{
    pages->setCurrentWidget(tsGeneral);
    for (int i = 0; i < pages->count(); ++i) {
        QWidget* page = pages->widget(i);
        auto* node = new QTreeWidgetItem(tree, QStringList{page->windowTitle()});
        node->setData(0, Qt::UserRole, QVariant::fromValue(page));
    }
    tree->setCurrentItem(tree->topLevelItem(0));
    ShowPage(tsGeneral);

    for (const char* name : VbrQualityNames) {
        cbVbrQuality->addItem(QString::fromLatin1(name));
    }
    const TIntRange algoQualities = OptionInfo(opAlgoQuality).range;
    for (int i = algoQualities.lo; i <= algoQualities.hi; ++i) {
        cbAlgoQuality->addItem(QString::number(i));
    }
    for (const TAlgoQualityLabel& label : AlgoQualityLabels) {
        cbAlgoQuality->setItemText(label.index, QString::fromLatin1(label.text));
    }
}

// FormShow runs before the base handler, so the controls already hold the settings when first
// painted. Every show reloads them, dropping edits left from a cancelled earlier visit. The dialog
// is then centred on the available area of its screen, which excludes taskbars and docks.
void TfrmSettings::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
    if (QScreen* where = screen()) {
        move(where->availableGeometry().center() - rect().center());
    }
}

// lblLameInfo describes the library loaded now, which can differ from the path in the edit box
// until that path is loaded.
void TfrmSettings::FormShow()
{
    const TAppSettings& settings = AppSettings();
    edLamePath->setText(ToQt(settings.general.lamePath));
    chbRecursive->setChecked(settings.general.recursive);
    if (IsLameLoaded()) {
        lblLameInfo->setText(QStringLiteral("Loaded: LAME ") + ToQt(LameVersionText()) +
                             QStringLiteral(" (") + ToQt(LameLoadedPath()) + QStringLiteral(")"));
    } else {
        lblLameInfo->setText(QStringLiteral("LAME library is not loaded."));
    }
    seMinBitrate->setValue(settings.scan.minBitrate);
    chbShowHidden->setChecked(settings.scan.showHidden);

    const TConvertSettings& convert = settings.convert;
    rgEncodeMode->Choose(convert.encodeMode);
    cbVbrQuality->setCurrentIndex(convert.vbrQuality);
    seAbrKbps->setValue(convert.abrKbps);
    cbAlgoQuality->setCurrentIndex(convert.algoQuality);
    seJobs->setValue(convert.jobs);

    rgOutputMode->Choose(convert.outputMode);
    edOutputFolder->setText(ToQt(convert.outputFolder));
    chbKeepStructure->setChecked(convert.keepStructure);
    chbKeepBackup->setChecked(convert.keepBackup);
    chbOverwriteExisting->setChecked(convert.overwriteExisting);
    chkMirror->setChecked(convert.mirror);
    seMinSaving->setValue(convert.minSavingPercent);
    chbPreserveDate->setChecked(convert.preserveDate);
    // Called last because it reads the radio group choices set just above.
    UpdateModeControls();
}

void TfrmSettings::ShowPage(QWidget* page)
{
    pages->setCurrentWidget(page);
}

// An empty selection leaves the current page in place, and an item without a page pointer is
// ignored.
void TfrmSettings::treeSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    if (auto* page = selected.first()->data(0, Qt::UserRole).value<QWidget*>()) {
        ShowPage(page);
    }
}

// In folder mode, the folder edit, its label, Browse, keep structure, overwrite and mirror are
// enabled, while keep backup and minimum saving are disabled; in any other output mode it is the
// reverse. VBR and ABR switch their own quality control and label in the same way.
void TfrmSettings::UpdateModeControls()
{
    const bool vbr = rgEncodeMode->Chosen(emABR) == emVBR;
    SetEnabled({cbVbrQuality, lblVbrQuality}, vbr);
    SetEnabled({seAbrKbps, lblAbrKbps}, !vbr);

    const bool toFolder = rgOutputMode->Chosen(omReplace) == omFolder;
    SetEnabled({edOutputFolder, lblOutputFolder, btnOutputBrowse, chbKeepStructure,
                chbOverwriteExisting, chkMirror},
               toFolder);
    SetEnabled({chbKeepBackup, seMinSaving, lblMinSaving}, !toFolder);
}

void TfrmSettings::rgEncodeModeClick()
{
    UpdateModeControls();
}

void TfrmSettings::rgOutputModeClick()
{
    UpdateModeControls();
}

void TfrmSettings::btnLameBrowseClick()
{
    const QString path =
        Prompts().ChooseFile(this, QStringLiteral("LAME library"), QString(), QString());
    // A cancelled chooser returns an empty path, leaving the typed text as it was.
    if (!path.isEmpty()) {
        edLamePath->setText(path);
    }
}

void TfrmSettings::btnOutputBrowseClick()
{
    const QString folder =
        Prompts().ChooseFolder(this, QStringLiteral("Output folder"), edOutputFolder->text());
    if (!folder.isEmpty()) {
        edOutputFolder->setText(folder);
    }
}

// Reports a problem only in folder mode with an empty or all-blank folder. It then shows an error,
// selects the last tree item (the Output page, added last), focuses the folder edit and returns
// true, so btnOkClick stops before storing anything.
bool TfrmSettings::OutputFolderMissing()
{
    if (rgOutputMode->Chosen(omReplace) != omFolder ||
        !TrimControls(edOutputFolder->text()).isEmpty()) {
        return false;
    }
    Prompts().Message(this, pkError, QStringLiteral("Output folder is not set."));
    tree->setCurrentItem(tree->topLevelItem(tree->topLevelItemCount() - 1));
    ShowPage(tsOutput);
    edOutputFolder->setFocus();
    return true;
}

// For example, an empty path and a bare "libmp3lame.so" both pass. "/opt/x/libmp3lame.so" passes
// only if that file exists; if it does not, the error sends the user to the General page with the
// path edit focused.
bool TfrmSettings::LamePathMissing()
{
    // A bare library name is looked up by the system's loader; a path must lead to a file, or the
    // library found in its place would not be the one the user named.
    const QString path = TrimControls(edLamePath->text());
    const std::string text = path.toStdString();
    const bool isPath = std::any_of(text.begin(), text.end(), platform::IsPathDelimiter);
    if (path.isEmpty() || !isPath || platform::FileExists(text)) {
        return false;
    }
    Prompts().Message(this, pkError, QStringLiteral("No LAME library at %1").arg(path));
    tree->setCurrentItem(tree->topLevelItem(0));
    ShowPage(tsGeneral);
    edLamePath->setFocus();
    return true;
}

void TfrmSettings::btnOkClick()
{
    // The LAME path is checked first, and short-circuit evaluation means at most one error is
    // shown per click. The dialog closes as accepted only after StoreSettings has run.
    if (LamePathMissing() || OutputFolderMissing()) {
        return;
    }
    StoreSettings();
    accept();
}

// Disabled controls are stored like enabled ones. The spin boxes hold only numbers in range: text
// that is no such number goes back to the shown value when the box loses the focus.
void TfrmSettings::StoreSettings()
{
    TAppSettings& settings = AppSettings();
    // The trimmed text is stored, the same text LamePathMissing tested.
    settings.general.lamePath = TrimControls(edLamePath->text()).toStdString();
    settings.general.recursive = chbRecursive->isChecked();
    settings.scan.minBitrate = seMinBitrate->value();
    settings.scan.showHidden = chbShowHidden->isChecked();

    TConvertSettings& convert = settings.convert;
    convert.encodeMode = rgEncodeMode->Chosen(emVBR);
    // An index of -1 (no current item) keeps the stored quality rather than writing -1; the same
    // guard covers algoQuality below.
    if (cbVbrQuality->currentIndex() >= 0) {
        convert.vbrQuality = cbVbrQuality->currentIndex();
    }
    convert.abrKbps = seAbrKbps->value();
    if (cbAlgoQuality->currentIndex() >= 0) {
        convert.algoQuality = cbAlgoQuality->currentIndex();
    }
    convert.jobs = seJobs->value();
    convert.outputMode = rgOutputMode->Chosen(omReplace);
    // Stored even in replace mode, so a folder typed earlier survives a switch back to folder
    // mode.
    convert.outputFolder = TrimControls(edOutputFolder->text()).toStdString();
    convert.keepStructure = chbKeepStructure->isChecked();
    convert.keepBackup = chbKeepBackup->isChecked();
    convert.overwriteExisting = chbOverwriteExisting->isChecked();
    convert.mirror = chkMirror->isChecked();
    convert.minSavingPercent = seMinSaving->value();
    convert.preserveDate = chbPreserveDate->isChecked();
}
