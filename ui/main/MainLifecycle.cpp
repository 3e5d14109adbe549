// Start-up and lifecycle of the main window: creation, first show, closing, dropped files, the
// folder dialog, the LAME report and the Settings and About commands.
#include "core/lame/LameLoader.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/settings/Settings.h"
#include "ui/Prompts.h"
#include "ui/dialogs/FormAbout.h"
#include "ui/dialogs/FormSettings.h"
#include "ui/main/Application.h"
#include "ui/main/FileListModel.h"
#include "ui/main/FileListView.h"
#include "ui/main/MainForm.h"
#include "ui/main/WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

void TfrmMain::FormCreate()
{
    const TAppSettings& settings = AppSettings();
    FCache.Load(settings.CachePath());
    RestoreGeometry(settings.frmMain);
    RestoreListLayout(settings.frmMain);
    FSort.column = settings.general.sortColumn;
    FSort.descending = settings.general.sortDescending;
    chbCandidatesOnly->setChecked(settings.general.candidatesOnly);
    seMinBitrate->setValue(settings.scan.minBitrate);
    for (const std::string& folder : settings.general.folders) {
        cbFolder->addItem(QString::fromStdString(folder));
    }
    if (!settings.general.folders.empty()) {
        cbFolder->setCurrentIndex(0);
    } else {
        cbFolder->setEditText(QString());
    }
    UpdateSortIndicators();
    UpdateStatusBar();
    UpdateControls();
}

void TfrmMain::RestoreGeometry(const TfrmMainSettings& stored)
{
    // The stored size is the inner one; the title bar above it must fit on the screen too. Before
    // the window is first shown its frame is unknown, so the style's title bar stands in for it.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        areas.append(screen->availableGeometry());
    }
    const QRect wanted(stored.x, stored.y, stored.width, stored.height + titleBar);
    const QRect placed = PlaceOnScreens(wanted, areas);
    move(placed.topLeft());
    resize(placed.width(), placed.height() - titleBar);
    // A window fitted to a smaller screen (or a larger scale) remembers what it was fitted from.
    FFittedSize = placed.size() != wanted.size() ? size() : QSize();
}

void TfrmMain::KeepFittedFrameOnScreen()
{
    // Only once shown does the window know its real frame: borders, and a title bar that may be
    // taller than the style's guess. A fitted window is fitted again with it, so that no edge of
    // the frame lies off the screen.
    if (!FFittedSize.isValid() || size() != FFittedSize || isMaximized() || isFullScreen()) {
        return;
    }
    const QRect inner = geometry();
    const QRect outer = frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        areas.append(screen->availableGeometry());
    }
    const QRect placed = PlaceInnerOnScreens(inner, frame, areas);
    if (placed != inner) {
        setGeometry(placed);
        FFittedSize = placed.size();
    }
}

void TfrmMain::RestoreListLayout(const TfrmMainSettings& stored)
{
    QHeaderView* header = lvFiles->header();
    // The last column takes whatever room is left: its stored width was that room when the window
    // closed, and restoring it could push the columns past a list that now shows a scroll bar.
    const int count = std::min(static_cast<int>(stored.columnWidths.size()), FileColumnCount - 1);
    for (int c = 0; c < count; ++c) {
        header->resizeSection(c, stored.columnWidths[static_cast<size_t>(c)]);
    }
    // The list takes the height the log leaves it, now and whenever the window is resized. A log
    // made tall in a large window gives way in a small one: at most half the window at start.
    const int logHeight = std::min(stored.logHeight, std::max(height() / 2, 40));
    splitLog->setSizes({std::max(height() - logHeight, 1), logHeight});
}

void TfrmMain::StoreListLayout(TfrmMainSettings& stored) const
{
    QHeaderView* header = lvFiles->header();
    stored.columnWidths.clear();
    for (int c = 0; c < FileColumnCount; ++c) {
        stored.columnWidths.push_back(header->sectionSize(c));
    }
    stored.logHeight = splitLog->sizes().value(1, stored.logHeight);
}

void TfrmMain::AttachDialogs(TfrmAbout* about, TfrmSettings* settings)
{
    FAbout = about;
    FSettingsDialog = settings;
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!FShownOnce) {
        FShownOnce = true;
        RunGuarded([this] { FormShow(); });
    }
}

void TfrmMain::FormShow()
{
    if (AppSettings().frmMain.maximized) {
        setWindowState(windowState() | Qt::WindowMaximized);
    } else if (FFittedSize.isValid()) {
        // The desktop puts its frame around the window after it is shown, at once or a moment
        // later.
        for (const int delayMs : {0, 300}) {
            QTimer::singleShot(delayMs, this,
                               [this] { RunGuarded([this] { KeepFittedFrameOnScreen(); }); });
        }
    }
    ReportLame(false);
    Log(QStringLiteral("%1 files in cache (%2)")
            .arg(FCache.Count())
            .arg(QString::fromStdString(AppSettings().CachePath())));
    if (!FArguments.isEmpty()) {
        const std::string first = FArguments.first().toStdString();
        // A file is ignored; a folder that does not exist gets the same box as a typed one.
        if (platform::DirectoryExists(first) || !platform::FileExists(first)) {
            cbFolder->setEditText(QString::fromStdString(WithoutTrailingDelimiter(first)));
            // Started from the event loop, so that the window is on screen while it scans.
            QTimer::singleShot(0, this, [this] { RunGuarded([this] { Scan(false); }); });
        }
    }
}

void TfrmMain::ReportLame(bool quiet)
{
    UnloadLame();
    std::string errorText;
    if (LoadLame(AppSettings().general.lamePath, errorText)) {
        Log(QStringLiteral("LAME ") + QString::fromStdString(LameVersionText()) +
            QStringLiteral(" loaded from ") + QString::fromStdString(LameLoadedPath()));
        return;
    }
    Log(QString::fromStdString(errorText));
    if (!quiet) {
        Log(QStringLiteral("Scanning works, conversion needs the LAME library."));
    }
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    RunGuarded([this, &canClose] { canClose = FormCloseQuery(); });
    if (canClose) {
        event->accept();
    } else {
        event->ignore();
    }
}

bool TfrmMain::FormCloseQuery()
{
    // A conversion run is work the user started on purpose: quitting ends it only on a Yes. A scan
    // is only reading, so it stops without a question.
    if (FBusy && (FBatch || FMirroring) && !FCloseRequested &&
        !Prompts().Confirm(this, QStringLiteral("A conversion is running. Stop it and quit?"))) {
        return false;
    }
    if (FBusy) {
        // The running operation stops at its next test and closes the window when it ends.
        FStopRequested = true;
        FCloseRequested = true;
        return false;
    }
    TAppSettings& settings = AppSettings();
    if (isMaximized()) {
        settings.frmMain.maximized = true;
    } else if (FFittedSize.isValid() && size() == FFittedSize) {
        // Fitted at start and left so: the stored place and size still hold for the screen (and
        // scale) they were made on, where the next start may well be.
        settings.frmMain.maximized = false;
    } else {
        settings.frmMain.x = x();
        settings.frmMain.y = y();
        settings.frmMain.width = width();
        settings.frmMain.height = height();
        settings.frmMain.maximized = false;
    }
    // A window never shown has laid nothing out: its sizes would say nothing.
    if (FShownOnce) {
        StoreListLayout(settings.frmMain);
    }
    settings.general.sortColumn = FSort.column;
    settings.general.sortDescending = FSort.descending;
    settings.general.candidatesOnly = chbCandidatesOnly->isChecked();
    if (FCache.dirty()) {
        // A cache that cannot be written must not keep the window open: say so and close.
        std::string errorText;
        bool saved = false;
        try {
            saved = FCache.Save(settings.CachePath(), errorText);
        } catch (const std::exception& e) {
            errorText = e.what();
        }
        if (!saved) {
            Prompts().Message(this, pkError,
                              QStringLiteral("The scan cache could not be saved: ") +
                                  QString::fromStdString(errorText));
        }
    }
    return true;
}

namespace {

// A drop is answered as a copy (or a link), never with the source's proposed Move: a source that
// deletes what was moved would delete the user's songs. False when neither is on offer.
bool AcceptAsCopy(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        return false;
    }
    const Qt::DropActions offered = event->possibleActions();
    if (offered.testFlag(Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
    } else if (offered.testFlag(Qt::LinkAction)) {
        event->setDropAction(Qt::LinkAction);
    } else {
        return false;
    }
    event->accept();
    return true;
}

} // namespace

void TfrmMain::dragEnterEvent(QDragEnterEvent* event)
{
    // While busy the drag is refused at once, so the cursor never promises a drop.
    if (FBusy || !AcceptAsCopy(event)) {
        event->ignore();
    }
}

void TfrmMain::dragMoveEvent(QDragMoveEvent* event)
{
    if (FBusy || !AcceptAsCopy(event)) {
        event->ignore();
    }
}

void TfrmMain::dropEvent(QDropEvent* event)
{
    if (FBusy || !AcceptAsCopy(event)) {
        event->ignore();
        return;
    }
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            names.append(url.toLocalFile());
        }
    }
    // The drop completes first, so that the program the files came from is not kept waiting.
    QTimer::singleShot(0, this,
                       [this, names] { RunGuarded([this, names] { FormDropFiles(names); }); });
}

void TfrmMain::FormDropFiles(const QStringList& fileNames)
{
    if (FBusy || fileNames.isEmpty()) {
        return;
    }
    const std::string name = fileNames.first().toStdString();
    const std::string folder =
        platform::DirectoryExists(name) ? WithoutTrailingDelimiter(name) : FolderOf(name);
    cbFolder->setEditText(QString::fromStdString(folder));
    Scan(false);
}

void TfrmMain::btnBrowseClick()
{
    const QString text = cbFolder->currentText();
    const QString start = platform::DirectoryExists(text.toStdString()) ? text : QString();
    const QString chosen =
        Prompts().ChooseFolder(this, QStringLiteral("Folder with MP3 files"), start);
    if (chosen.isEmpty()) {
        return;
    }
    cbFolder->setEditText(chosen);
    Scan(false);
}

void TfrmMain::miOpenFolderClick()
{
    const std::vector<TFileEntry*> selected = SelectedEntries();
    if (selected.empty()) {
        return;
    }
    const QString folder = QString::fromStdString(FolderWithDelimiter(selected.front()->FullPath));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        Prompts().Message(this, pkError,
                          QStringLiteral("No file manager could be started to show ") + folder);
    }
}

void TfrmMain::miExitClick()
{
    close();
}

void TfrmMain::miSettingsClick()
{
    TAppSettings& settings = AppSettings();
    const std::string oldLamePath = settings.general.lamePath;
    const int32_t oldMinBitrate = settings.scan.minBitrate;
    const TPlanContext oldPlan = PlanContext();
    if (FSettingsDialog == nullptr) {
        FSettingsDialog = new TfrmSettings(this);
    }
    if (FSettingsDialog->exec() != QDialog::Accepted) {
        return;
    }
    settings.Save();
    if (settings.general.lamePath != oldLamePath) {
        ReportLame(true);
    }
    if (settings.scan.minBitrate != oldMinBitrate) {
        FUpdatingMinBitrate = true;
        seMinBitrate->setValue(settings.scan.minBitrate);
        FUpdatingMinBitrate = false;
    }
    // New encoding or output settings give other predictions and reasons.
    if (!SamePlanContext(PlanContext(), oldPlan)) {
        StartPlanning();
        RefreshList();
    }
}

void TfrmMain::miAboutClick()
{
    if (FAbout == nullptr) {
        FAbout = new TfrmAbout(this);
    }
    FAbout->exec();
}
