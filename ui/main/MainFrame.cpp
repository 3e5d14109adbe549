// The window's frame: controls, menus, busy state, log pane, command enabling.
#include "core/platform/Platform.h"
#include "core/settings/Settings.h"
#include "ui/Named.h"
#include "ui/main/Application.h"
#include "ui/main/FileListModel.h"
#include "ui/main/FileListView.h"
#include "ui/main/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The platform's look, with wider text margins in the list's cells.
class TListStyle final : public QProxyStyle
{
public:
    // Only the focus frame's horizontal margin changes, to 4 pixels; the list's cells use it as
    // their text margin. Every other metric comes from the wrapped platform style.
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        if (metric == PM_FocusFrameHMargin) {
            return 4;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The caption is read as Latin-1, so an ampersand in it marks the Alt key. The parent owns the
// button through Qt's object tree.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption)
{
    return Named(new QPushButton(QString::fromLatin1(caption), parent), name);
}

// The menu owns the new action. The default empty key sequence leaves the item without a shortcut.
// The object name lets the item be found by name.
QAction* AddItem(QMenu* menu, const char* name, const char* caption,
                 const QKeySequence& shortcut = QKeySequence())
{
    QAction* action = menu->addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    return action;
}

} // namespace

// The order of the steps matters. Each Create step fills members that later steps use:
// DescribeControls needs the top panel, list, log and bar, and ConnectHandlers needs the model,
// the menus and the list's selection model. CreatePlanning comes before FormCreate because SetBusy
// pauses the planning through FPlan without checking it.
TfrmMain::TfrmMain(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), FSortKeys(std::make_unique<TSortKeyCache>()), FArguments(arguments),
      FClock([] { return platform::TickMs(); })
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Vellumtrack"));
    // This is the starting size, and 760 x 400 the first floor. After polishing, the floor may be
    // raised to fit the fonts.
    resize(1200, 600);
    setMinimumSize(760, 400);
    setAcceptDrops(true);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    CreateTopPanel(central);
    CreateListAndLog(central);
    pbProgress = Named(new QProgressBar(central), "pbProgress");
    // The bar counts in thousandths, the scale ConvertProgressPosition returns, so a run fills it
    // from 0 to 1000.
    pbProgress->setRange(0, 1000);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    pbProgress->setFixedHeight(14);
    // Idle, the bar keeps its room but is not drawn: an empty white strip looks like a fault.
    QSizePolicy keepRoom = pbProgress->sizePolicy();
    // Because the hidden bar keeps its height, SetBusy showing or hiding it does not shift the
    // list and log up or down.
    keepRoom.setRetainSizeWhenHidden(true);
    pbProgress->setSizePolicy(keepRoom);
    pbProgress->hide();
    // From top to bottom: the panel, the list and log splitter, which takes all spare height
    // through stretch 1, and the fixed 14-pixel bar.
    layout->addWidget(pnlTop);
    layout->addWidget(splitLog, 1);
    layout->addWidget(pbProgress);
    setCentralWidget(central);

    CreateStatusBar();
    CreateMenus();
    DescribeControls();
    ConnectHandlers();
    CreatePlanning();
    // The smallest size grows where the fonts need it, so that no caption of the top panel is cut.
    ensurePolished();
    // expandedTo keeps the larger value in each direction. For example, 760 x 400 against a hint
    // of 820 x 380 gives 820 x 400.
    setMinimumSize(minimumSize().expandedTo(minimumSizeHint()));
    FormCreate();
}

// The teardown runs in order: the batch first, then the mirror thread, then the list's rows, the
// scan and the entries.
TfrmMain::~TfrmMain()
{
    // A run still going ends here: its workers cancel their files, which stay untouched.
    FBatch.reset();
    // The mirror thread reads FStopRequested, so the flag is set before the join. Destroying a
    // std::thread that is still joinable would end the program.
    if (FMirrorThread.joinable()) {
        FStopRequested = true;
        FMirrorThread.join();
    }
    // FormDestroy: the rows go before the entries they point at (a scan may hold some of them).
    FModel->SetRows(nullptr, AppSettings().scan.minBitrate);
    FShown.clear();
    FScan.reset();
    FEntries.clear();
}

void TfrmMain::CreateTopPanel(QWidget* parent)
{
    // The panel has two rows: the folder box with its browse button, then the commands and the
    // candidate filter.
    pnlTop = Named(new QWidget(parent), "pnlTop");
    auto* rows = new QVBoxLayout(pnlTop);
    rows->setContentsMargins(8, 8, 8, 6);
    rows->setSpacing(6);

    auto* row1 = new QHBoxLayout();
    lblFolder = Named(new QLabel(QStringLiteral("Fol&der:"), pnlTop), "lblFolder");
    cbFolder = Named(new QComboBox(pnlTop), "cbFolder");
    // Editable, so a path can be typed. NoInsert keeps Enter from adding the typed text to the
    // box's list; Enter scans instead.
    cbFolder->setEditable(true);
    cbFolder->setInsertPolicy(QComboBox::NoInsert);
    // Together with stretch 1 below, the box takes the first row's spare width, and the label and
    // button keep their size.
    cbFolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btnBrowse = MakeButton(pnlTop, "btnBrowse", "&Browse...");
    // The label's Alt+D moves the focus to the box.
    lblFolder->setBuddy(cbFolder);
    row1->addWidget(lblFolder);
    row1->addWidget(cbFolder, 1);
    row1->addWidget(btnBrowse);

    auto* row2 = new QHBoxLayout();
    btnScan = MakeButton(pnlTop, "btnScan", "&Scan");
    btnConvertSelected = MakeButton(pnlTop, "btnConvertSelected", "Convert s&elected");
    btnConvertAll = MakeButton(pnlTop, "btnConvertAll", "&Convert candidates");
    btnStop = MakeButton(pnlTop, "btnStop", "Sto&p (Esc)");
    chbCandidatesOnly =
        Named(new QCheckBox(QStringLiteral("Show candidates &only"), pnlTop), "chbCandidatesOnly");
    // Never squeezed below its text at the smallest window size.
    chbCandidatesOnly->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    lblMinBitrate =
        Named(new QLabel(QStringLiteral("&Min bitrate (kbps):"), pnlTop), "lblMinBitrate");
    seMinBitrate = Named(new QSpinBox(pnlTop), "seMinBitrate");
    // The box steps by 16 kbps within MinBitrateRange. It starts at the default of a fresh
    // TScanSettings, not at the stored setting.
    seMinBitrate->setRange(MinBitrateRange.lo, MinBitrateRange.hi);
    seMinBitrate->setSingleStep(16);
    seMinBitrate->setValue(TScanSettings().minBitrate);
    lblMinBitrate->setBuddy(seMinBitrate);
    // The casts give the braced list one element type. Without them, the differing pointer types
    // could not be deduced as one initializer list.
    for (QWidget* w : {static_cast<QWidget*>(btnScan), static_cast<QWidget*>(btnConvertSelected),
                       static_cast<QWidget*>(btnConvertAll), static_cast<QWidget*>(btnStop)}) {
        row2->addWidget(w);
    }
    row2->addSpacing(12);
    row2->addWidget(chbCandidatesOnly);
    row2->addSpacing(12);
    row2->addWidget(lblMinBitrate);
    row2->addWidget(seMinBitrate);
    // The stretch holds every control of the second row to the left.
    row2->addStretch(1);

    rows->addLayout(row1);
    rows->addLayout(row2);
    pnlTop->setMinimumHeight(86);
}

void TfrmMain::CreateListAndLog(QWidget* parent)
{
    // The list sits above the log. Since no child can collapse, neither pane can be dragged down
    // to nothing.
    splitLog = Named(new QSplitter(Qt::Vertical, parent), "splitLog");
    splitLog->setHandleWidth(5);
    splitLog->setChildrenCollapsible(false);

    lvFiles = Named(new TFileListView(splitLog), "lvFiles");
    // The model is a child of the view and goes with it.
    FModel = new TFileListModel(lvFiles);
    lvFiles->setModel(FModel);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setItemsExpandable(false);
    // Uniform heights let the view skip measuring each row, which matters for long lists.
    lvFiles->setUniformRowHeights(true);
    lvFiles->setAllColumnsShowFocus(true);
    lvFiles->setAlternatingRowColors(true);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    // A little air between a right-aligned cell and a left-aligned neighbour ("320 kbps" | "CBR").
    auto* style = new TListStyle();
    style->setParent(lvFiles);
    lvFiles->setStyle(style);
    QHeaderView* header = lvFiles->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSectionsMovable(false);
    header->setStretchLastSection(true);
    // Each of the FileColumnCount columns starts at the width ColumnInfo gives it.
    for (int32_t c = 0; c < FileColumnCount; ++c) {
        header->resizeSection(c, ColumnInfo(c).width);
    }
    // However small the window, the list keeps its header and a few rows; the log gives way.
    constexpr int RowsAlwaysShown = 4;
    // The row height is estimated as the font height plus 6. With a 16-pixel font, rows are 22
    // pixels, and the floor is the header plus 88 plus both frames.
    const int rowHeight = lvFiles->fontMetrics().height() + 6;
    lvFiles->setMinimumHeight(header->sizeHint().height() + RowsAlwaysShown * rowHeight +
                              2 * lvFiles->frameWidth());

    memoLog = Named(new QPlainTextEdit(splitLog), "memoLog");
    memoLog->setReadOnly(true);
    memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Long lines wrap: a horizontal scroll bar appearing would hide the newest line.
    memoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // This is the least the log shrinks to when the list claims its four rows.
    memoLog->setMinimumHeight(40);
    memoLog->setContextMenuPolicy(Qt::CustomContextMenu);

    splitLog->addWidget(lvFiles);
    splitLog->addWidget(memoLog);
    // When the window grows or shrinks, the list takes the change and the log keeps its height.
    splitLog->setStretchFactor(0, 1);
    splitLog->setStretchFactor(1, 0);
}

void TfrmMain::DescribeControls()
{
    // What each control does, with its key, for the mouse (tool tips) and for screen readers
    // (accessible names of the controls whose caption does not say it).
    // clang-format off
    const std::pair<QWidget*, const char*> tips[] = {
        {cbFolder,           "The folder to scan; Enter scans it"},
        {btnBrowse,          "Choose the folder to scan (Ctrl+O)"},
        {btnScan,            "List the folder's MP3 files; reads only changed ones (F5)"},
        {btnConvertSelected, "Convert the selected files, whatever their state (Alt+E)"},
        {btnConvertAll,      "Convert every candidate, also those the filter hides (Alt+C)"},
        {btnStop,            "Stop the scan or the conversion (Esc)"},
        {chbCandidatesOnly,  "Hide the files that are not candidates (Alt+O)"},
        {seMinBitrate,       "Files of at least this bitrate are candidates (Alt+M)"},
    };
    const std::pair<QWidget*, const char*> names[] = {
        {cbFolder,     "Folder to scan"},
        {seMinBitrate, "Minimum bitrate of a candidate, in kbps"},
        {lvFiles,      "Files"},
        {memoLog,      "Log"},
        {pbProgress,   "Progress"},
    };
    // clang-format on
    for (const auto& [control, tip] : tips) {
        control->setToolTip(QString::fromLatin1(tip));
    }
    for (const auto& [control, name] : names) {
        control->setAccessibleName(QString::fromLatin1(name));
    }
    // The keyboard walks the window as the eye reads it: the top rows left to right, the list,
    // then the log.
    QWidget* order[] = {cbFolder,      btnBrowse, btnScan,           btnConvertSelected,
                        btnConvertAll, btnStop,   chbCandidatesOnly, seMinBitrate,
                        lvFiles,       memoLog};
    // Starting at 1 pairs each control with the one before it. The ten controls give nine calls
    // that chain the whole order.
    for (size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

void TfrmMain::CreateStatusBar()
{
    // The bar has three label panels. Each keeps its full text in the fullText property and shows
    // it elided.
    sbMain = Named(new QStatusBar(this), "sbMain");
    for (int i = 0; i < 3; ++i) {
        sbPanels[i] = new QLabel(sbMain);
        sbPanels[i]->setObjectName(QStringLiteral("sbMainPanel%1").arg(i));
        sbPanels[i]->setContentsMargins(4, 0, 4, 0);
        // Each panel elides its text again whenever its width changes.
        sbPanels[i]->installEventFilter(this);
    }
    // The first panel (counts, or the file at work) takes the room the others leave and elides a
    // long file name. The second holds a run's figures, the point of looking at it during a run:
    // it is as wide as the longest of them, so that they are never cut.
    const QString longestFigures =
        QStringLiteral("Elapsed 88:88:88, about 88:88:88 left, saved 8888.88 MB");
    // The extra 8 pixels cover the 4-pixel left and right margins set on each panel above.
    const int figuresWidth = sbPanels[1]->fontMetrics().horizontalAdvance(longestFigures) + 8;
    sbPanels[0]->setMinimumWidth(200);
    // Idle, it holds the plan ("N candidates (X MB) — about Y MB saved, about m:ss with J jobs"):
    // it shares the room left with the first.
    sbPanels[1]->setMinimumWidth(std::max(200, figuresWidth));
    sbPanels[2]->setFixedWidth(120);
    // The first two panels share the spare width equally. The third stays at its fixed 120 pixels.
    sbMain->addWidget(sbPanels[0], 1);
    sbMain->addWidget(sbPanels[1], 1);
    sbMain->addWidget(sbPanels[2]);
    setStatusBar(sbMain);
}

void TfrmMain::CreateMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    miFile = Named(bar->addMenu(QStringLiteral("&File")), "miFile");
    miSelectFolder = AddItem(miFile, "miSelectFolder", "&Select folder...", QKeySequence("Ctrl+O"));
    // F5 scans with the cache, and Ctrl+F5 passes force so the cache is ignored.
    miRescan = AddItem(miFile, "miRescan", "S&can", QKeySequence(Qt::Key_F5));
    miForceRescan =
        AddItem(miFile, "miForceRescan", "&Force rescan (ignore cache)", QKeySequence("Ctrl+F5"));
    miOpenFolder = AddItem(miFile, "miOpenFolder", "&Open containing folder");
    miFile->addSeparator()->setObjectName(QStringLiteral("miSep1"));
    miExit = AddItem(miFile, "miExit", "E&xit", QKeySequence(QStringLiteral("Ctrl+Q")));

    miTools = Named(bar->addMenu(QStringLiteral("&Tools")), "miTools");
    miSelectCandidates = AddItem(miTools, "miSelectCandidates", "Se&lect candidates");
    miConvertSelected = AddItem(miTools, "miConvertSelected", "Convert &selected");
    miConvertAll = AddItem(miTools, "miConvertAll", "&Convert candidates");
    miRestore = AddItem(miTools, "miRestore", "&Restore original");
    miRestoreRun = AddItem(miTools, "miRestoreRun", "Restore last r&un...");
    miSaveReport = AddItem(miTools, "miSaveReport", "Save re&port...");
    // Escape reaches Stop from anywhere in the window, matching the caption of btnStop.
    miStop = AddItem(miTools, "miStop", "S&top", QKeySequence(Qt::Key_Escape));
    miTools->addSeparator()->setObjectName(QStringLiteral("miSep2"));
    miSettings =
        AddItem(miTools, "miSettings", "Setti&ngs...", QKeySequence(QStringLiteral("Ctrl+,")));

    miHelp = Named(bar->addMenu(QStringLiteral("&Help")), "miHelp");
    miAbout = AddItem(miHelp, "miAbout", "&About...");

    // The two context menus belong to the window and pop up on the list's or the log's custom
    // context menu request.
    popupList = Named(new QMenu(this), "popupList");
    miPopupConvert = AddItem(popupList, "miPopupConvert", "Convert &selected");
    miPopupSelectCandidates = AddItem(popupList, "miPopupSelectCandidates", "Se&lect candidates");
    miPopupRestore = AddItem(popupList, "miPopupRestore", "&Restore original");
    miOpenFolderPopup = AddItem(popupList, "miOpenFolderPopup", "&Open containing folder");

    popupLog = Named(new QMenu(this), "popupLog");
    miLogCopy = AddItem(popupLog, "miLogCopy", "&Copy");
    miLogSave = AddItem(popupLog, "miLogSave", "&Save log...");
    miLogSaveReport = AddItem(popupLog, "miLogSaveReport", "Save re&port...");
    // The same text serves as tool tip and status tip, so the status bar describes the item while
    // it is hovered in a menu.
    const std::pair<QAction*, const char*> tips[] = {
        {miRestoreRun, "Put back every song the last run replaced and kept a backup of"},
        {miSaveReport, "Save the last run's report: a line per file with its receipt (JSON, or "
                       "CSV when the name ends in .csv)"},
        {miLogSaveReport, "Save the last run's report: a line per file with its receipt (JSON, "
                          "or CSV when the name ends in .csv)"},
    };
    for (const auto& [action, tip] : tips) {
        action->setToolTip(QString::fromLatin1(tip));
        action->setStatusTip(QString::fromLatin1(tip));
    }
}

// Every command is connected here to the controls and menus made before. The guard turns a member
// function into a slot that runs it inside RunGuarded.
void TfrmMain::ConnectHandlers()
{
    // Each handler runs guarded: an exception is shown after the handler's final steps ran.
    auto guard = [this](void (TfrmMain::*handler)()) {
        return [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); };
    };
    auto scan = [this] { RunGuarded([this] { Scan(false); }); };
    // Stop only sets the flag. The running scan, batch or mirror thread reads it and ends its own
    // work, so no guard is needed.
    auto stop = [this] { FStopRequested = true; };
    // The model calls back into the window for each row's backup mark and receipt, which the
    // entries themselves do not hold.
    FModel->SetStatusNotes(
        [this](const TFileEntry& entry, int role) { return StatusNotes(entry, role); });
    // The timer is parented to the window. Its ticks run BatchTick under the guard while a
    // conversion run is going on.
    FBatchTimer = new QTimer(this);
    connect(FBatchTimer, &QTimer::timeout, this, guard(&TfrmMain::BatchTick));
    connect(btnScan, &QPushButton::clicked, this, scan);
    // Enter in the folder box scans; the box is disabled while busy, so no second scan starts.
    connect(cbFolder->lineEdit(), &QLineEdit::returnPressed, this, scan);
    connect(miRescan, &QAction::triggered, this, scan);
    connect(miForceRescan, &QAction::triggered, this,
            [this] { RunGuarded([this] { Scan(true); }); });
    connect(btnStop, &QPushButton::clicked, this, stop);
    connect(miStop, &QAction::triggered, this, stop);
    connect(btnBrowse, &QPushButton::clicked, this, guard(&TfrmMain::btnBrowseClick));
    connect(miSelectFolder, &QAction::triggered, this, guard(&TfrmMain::btnBrowseClick));
    connect(miOpenFolder, &QAction::triggered, this, guard(&TfrmMain::miOpenFolderClick));
    connect(miOpenFolderPopup, &QAction::triggered, this, guard(&TfrmMain::miOpenFolderClick));
    connect(miExit, &QAction::triggered, this, guard(&TfrmMain::miExitClick));
    connect(miSelectCandidates, &QAction::triggered, this,
            guard(&TfrmMain::miSelectCandidatesClick));
    connect(miPopupSelectCandidates, &QAction::triggered, this,
            guard(&TfrmMain::miSelectCandidatesClick));
    connect(btnConvertSelected, &QPushButton::clicked, this,
            guard(&TfrmMain::btnConvertSelectedClick));
    connect(miConvertSelected, &QAction::triggered, this,
            guard(&TfrmMain::btnConvertSelectedClick));
    connect(miPopupConvert, &QAction::triggered, this, guard(&TfrmMain::btnConvertSelectedClick));
    connect(btnConvertAll, &QPushButton::clicked, this, guard(&TfrmMain::btnConvertAllClick));
    connect(miRestore, &QAction::triggered, this, guard(&TfrmMain::miRestoreClick));
    connect(miPopupRestore, &QAction::triggered, this, guard(&TfrmMain::miRestoreClick));
    connect(miRestoreRun, &QAction::triggered, this, guard(&TfrmMain::miRestoreRunClick));
    connect(miSaveReport, &QAction::triggered, this, guard(&TfrmMain::miSaveReportClick));
    connect(miLogSaveReport, &QAction::triggered, this, guard(&TfrmMain::miSaveReportClick));
    connect(miConvertAll, &QAction::triggered, this, guard(&TfrmMain::btnConvertAllClick));
    connect(miSettings, &QAction::triggered, this, guard(&TfrmMain::miSettingsClick));
    connect(miAbout, &QAction::triggered, this, guard(&TfrmMain::miAboutClick));
    connect(chbCandidatesOnly, &QCheckBox::toggled, this,
            guard(&TfrmMain::chbCandidatesOnlyChange));
    // Both signals lead to the same handler: each step of the value reaches it, and so does the
    // end of typed editing.
    connect(seMinBitrate, &QSpinBox::valueChanged, this, guard(&TfrmMain::seMinBitrateChange));
    connect(seMinBitrate, &QSpinBox::editingFinished, this, guard(&TfrmMain::seMinBitrateChange));
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { RunGuarded([this, column] { lvFilesColumnClick(column); }); });
    connect(lvFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            guard(&TfrmMain::lvFilesSelectItem));
    connect(lvFiles, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint& pos) { popupList->popup(lvFiles->viewport()->mapToGlobal(pos)); });
    connect(miLogCopy, &QAction::triggered, this, guard(&TfrmMain::miLogCopyClick));
    connect(miLogSave, &QAction::triggered, this, guard(&TfrmMain::miLogSaveClick));
    connect(memoLog, &QPlainTextEdit::customContextMenuRequested, this,
            [this](const QPoint& pos) { popupLog->popup(memoLog->viewport()->mapToGlobal(pos)); });
}

// This replaces the default platform::TickMs. Each later reading between steps of a scan or a run
// uses the new clock.
void TfrmMain::SetClock(std::function<uint64_t()> clock)
{
    FClock = std::move(clock);
}

// The global qualifier calls the free function that this member's name hides. The bitrate is read
// from the settings at each call, so a new setting applies at once.
bool TfrmMain::IsCandidate(const TFileEntry& entry) const
{
    return ::IsCandidate(entry, AppSettings().scan.minBitrate);
}

// Becoming busy clears FStopRequested, so a Stop left over from earlier work does not end the new
// work at once. Going idle with a close pending clears the flag first, then closes.
void TfrmMain::SetBusy(bool value)
{
    FBusy = value;
    if (value) {
        FStopRequested = false;
    }
    pbProgress->setVisible(value);
    // A scan or a run has the disk and the processors; planning waits for it.
    FPlan->SetPaused(value);
    UpdateControls();
    if (!value && FCloseRequested) {
        FCloseRequested = false;
        close();
    }
}

// The window is idle before WorkFinished goes out, so a listener sees the final state.
void TfrmMain::EndWork()
{
    SetBusy(false);
    emit WorkFinished();
}

// Everything follows from FBusy, the entries, the selection and the last run. Converting all needs
// only that some entries exist, not that any are candidates. Restore also needs a backup among the
// selected rows. Restoring the last run depends only on LastRunRestorable.
void TfrmMain::UpdateControls()
{
    const bool idle = !FBusy;
    const bool canConvertAll = idle && !FEntries.empty();
    const bool canConvertSelected = idle && SelectedCount() > 0;
    for (QWidget* w : {static_cast<QWidget*>(btnScan), static_cast<QWidget*>(btnBrowse),
                       static_cast<QWidget*>(cbFolder)}) {
        w->setEnabled(idle);
    }
    btnConvertAll->setEnabled(canConvertAll);
    btnConvertSelected->setEnabled(canConvertSelected);
    btnStop->setEnabled(FBusy);
    for (QAction* a : {miSelectFolder, miRescan, miForceRescan, miSettings, miOverview}) {
        a->setEnabled(idle);
    }
    miConvertAll->setEnabled(canConvertAll);
    miConvertSelected->setEnabled(canConvertSelected);
    miPopupConvert->setEnabled(canConvertSelected);
    const bool canRestore = canConvertSelected && SelectionHasBackup();
    miRestore->setEnabled(canRestore);
    miPopupRestore->setEnabled(canRestore);
    miStop->setEnabled(FBusy);
    const bool haveReport = idle && !FLastRun.empty();
    miSaveReport->setEnabled(haveReport);
    miLogSaveReport->setEnabled(haveReport);
    miRestoreRun->setEnabled(LastRunRestorable() > 0);
}

QString TfrmMain::PanelText(int panel) const
{
    return panel >= 0 && panel < 3 ? sbPanels[panel]->property("fullText").toString() : QString();
}

// The text is stored first so that ElidePanel, and every later resize, works from the full text.
void TfrmMain::SetPanelText(int panel, const QString& text)
{
    sbPanels[panel]->setProperty("fullText", text);
    ElidePanel(sbPanels[panel]);
}

// The room is the label's width minus its margins. A panel 120 pixels wide with 4 and 4 pixels of
// margin leaves 112. The room never drops below 40, so a panel not yet laid out still shows a few
// letters. The tool tip is cleared when the text fits.
void TfrmMain::ElidePanel(QLabel* label)
{
    // A text too long for its panel ends in an ellipsis instead of a cut letter, and shows whole
    // as the panel's tool tip.
    const QString text = label->property("fullText").toString();
    const int room =
        label->width() - label->contentsMargins().left() - label->contentsMargins().right();
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, std::max(room, 40)));
    label->setToolTip(label->text() == text ? QString() : text);
}

// Only resizes of the three panels are acted on. Every event is still passed to the base filter,
// whose result is returned, so none is swallowed here.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        for (QLabel* panel : sbPanels) {
            if (watched == panel) {
                ElidePanel(panel);
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
