// The main window on real folders of real MP3 files: start-up, scanning, the list, stopping,
// closing, dropping and the command line.
#include "UiFixtures.h"
#include "core/text/Formatting.h"
#include "ui/main/FileListModel.h"
#include "ui/main/FileListView.h"
#include "ui/main/MainForm.h"
#include "ui/support/FindControl.h"
#include "ui/support/ScriptedPrompts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTextCursor>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {

// Hands the plain text of the log pane memoLog to uifix::LogTexts, which splits it into the lines
// the tests compare. The optional stamped flag is passed straight through, so a caller such as
// startupLogLines can also check what LogTexts reports about the lines' stamps.
QStringList Log(const TfrmMain& w, bool* stamped = nullptr)
{
    return uifix::LogTexts(FindControl<QPlainTextEdit>(w, "memoLog")->toPlainText(), stamped);
}

// Collects the file names of w.Shown() in the order the window holds them. Comparing this list
// checks both the filter (which entries are present) and the sort (their order).
QStringList ShownNames(const TfrmMain& w)
{
    QStringList names;
    for (const TFileEntry* e : w.Shown()) {
        names.append(QString::fromUtf8(e->FileName()));
    }
    return names;
}

// The cells of the row showing fileName.
QStringList RowCells(const TfrmMain& w, const QString& fileName)
{
    // Walks the model behind lvFiles row by row and takes the first row whose column 0 text equals
    // fileName. It returns every column's display text for that row. When no row shows that name,
    // the result is an empty list.
    const QAbstractItemModel* model = FindControl<QTreeView>(w, "lvFiles")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data().toString() == fileName) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c) {
                cells.append(model->index(row, c).data().toString());
            }
            return cells;
        }
    }
    return {};
}

} // namespace

// Every slot builds its own TfrmMain on settings that init() makes fresh. The three tone files are
// encoded once per run and copied into each test's temporary folder, so no test sees another's
// files, stored folders, sort column or window geometry.
class MainWindowTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all slots. Encoding is the slow part, so it is done here and not per test.
    void initTestCase();
    // Runs before each slot: a new temporary folder, fresh settings kept in it, and new scripted
    // prompts whose asked list starts empty.
    void init();
    // Releases the prompts first, then the temporary folder together with the settings and files
    // written into it.
    void cleanup();

    void startupLogLines();
    void controlsAndMenus();
    void scanFillsTheList();
    void missingFolderChangesNothing();
    void headerClicksSort();
    void emptyListStatusBar();
    void selectCandidates();
    void busyDisablesExactlyTheStartingCommands();
    void stopDuringListing();
    void stopDuringScan();
    void closeDuringScanWaitsForFinalSteps();
    void droppedFileScansItsFolder();
    void dropWhileBusyDoesNothing();
    void closeStoresWindowState();
    void fittedWindowKeepsStoredGeometry();
    void maximisedCloseKeepsStoredGeometry();
    void commandLineFolderScannedAtStart();
    void commandLineMissingFolderIsSaidSo();
    void dropsAreTakenAsCopies();
    void enterInFolderBoxScans();
    void relativeAndHomeFoldersAreMadeAbsolute();
    void logFollowsItsNewestLine(); // and keeps a selection as it was
    void listLayoutKeptAcrossRestart();
    void logPopupCopiesAndSaves();
    void smallestSizeCutsNothing();
    void smallWindowKeepsRowsOfTheList();
    void selectionSurvivesSort();
    void emptyListSaysWhy();
    void keyboardAndScreenReaders();

private:
    // A folder of count copies of a 1-second 128 kbps file.
    std::string ManyFiles(int count);

    // Lives for the whole run and holds the encoded tones. dir_ below is replaced for every test.
    std::unique_ptr<TTempDir> templates_;
    // Paths of the three encoded 1-second tones, named by their bitrates. Tests mix them to get
    // files above and below the minimum bitrate.
    std::string tone320_, tone256_, tone128_;
    std::unique_ptr<TTempDir> dir_;
    // Records every question the window asks (asked, each with what and text) and gives the answer
    // held in saveAnswer to save dialogs.
    std::unique_ptr<TScriptedPrompts> prompts_;
};

// EncodeTone is called with the tone folder, a bitrate and a length of 1. The check covers only
// the 128 kbps tone, which ManyFiles copies for many tests.
void MainWindowTest::initTestCase()
{
    templates_ = std::make_unique<TTempDir>();
    tone320_ = uifix::EncodeTone(templates_->path(), 320, 1);
    tone256_ = uifix::EncodeTone(templates_->path(), 256, 1);
    tone128_ = uifix::EncodeTone(templates_->path(), 128, 1);
    QVERIFY(QFile::exists(QString::fromStdString(tone128_)));
}

// Fresh settings per test mean the folder history, sort column, filter and window geometry all
// start from their defaults.
void MainWindowTest::init()
{
    dir_ = std::make_unique<TTempDir>();
    uifix::FreshSettings(*dir_);
    prompts_ = std::make_unique<TScriptedPrompts>();
}

void MainWindowTest::cleanup()
{
    prompts_.reset();
    dir_.reset();
}

// Writes count copies of the 128 kbps tone named f0.mp3 up to f{count-1}.mp3, plus readme.txt. The
// text file is not music, so a scan of ManyFiles(3) must report exactly 3 MP3 files: f0, f1 and
// f2.
std::string MainWindowTest::ManyFiles(int count)
{
    const std::string folder = *dir_ / "many";
    for (int i = 0; i < count; ++i) {
        uifix::CopyTo(tone128_, folder, "f" + std::to_string(i) + ".mp3");
    }
    dir_->WriteFile("many/readme.txt", "not music");
    return folder;
}

// Checks the log the window writes on start-up, before any scan. An empty lamePath is expected to
// find the library. libz.so.1 names a library that loads but is not the expected one, so the
// window must say that conversion needs it.
void MainWindowTest::startupLogLines()
{
    struct TCase
    {
        const char* name;
        std::string lamePath;
        bool loads;
    };
    // In the first case the log has exactly two lines: the library line and the cache line. The
    // second case adds a third line between the failure line and the cache line.
    const TCase cases[] = {{"library found", "", true}, {"library unusable", "libz.so.1", false}};
    for (const TCase& c : cases) {
        // The setting is written before the window is built, and the log is read right after
        // show() with no event processing. The lines therefore come from start-up alone.
        AppSettings().general.lamePath = c.lamePath;
        TfrmMain w;
        w.show();
        bool stamped = false;
        const QStringList log = Log(w, &stamped);
        QVERIFY2(stamped, c.name);
        // Always 0 files: the settings and cache are fresh, and neither window in the loop scans.
        const QString cacheLine = QStringLiteral("0 files in cache (%1)")
                                      .arg(QString::fromStdString(AppSettings().CachePath()));
        if (c.loads) {
            QCOMPARE(log.size(), 2);
            QVERIFY2(log[0].startsWith("LAME ") && log[0].contains(" loaded from "),
                     qPrintable(log[0]));
            QCOMPARE(log[1], cacheLine);
        } else {
            QCOMPARE(log.size(), 3);
            // The failure line must say something, but not the success wording that begins with
            // "LAME ".
            QVERIFY2(!log[0].isEmpty() && !log[0].startsWith("LAME "), c.name);
            QCOMPARE(log[1], QStringLiteral("Scanning works, conversion needs the LAME library."));
            QCOMPARE(log[2], cacheLine);
        }
    }
}

// Captions carry '&' before their access key. An empty shortcut string means the action has no
// shortcut; QKeySequence::toString gives an empty string for an empty sequence.
void MainWindowTest::controlsAndMenus()
{
    TfrmMain w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Vellumtrack"));
    QVERIFY(w.minimumWidth() >= 760);
    QCOMPARE(w.minimumHeight(), 400);
    const std::pair<const char*, const char*> buttons[] = {
        {"btnBrowse", "&Browse..."},
        {"btnScan", "&Scan"},
        {"btnConvertSelected", "Convert s&elected"},
        {"btnConvertAll", "&Convert candidates"},
        {"btnStop", "Sto&p (Esc)"}};
    for (const auto& [name, caption] : buttons) {
        QCOMPARE(FindControl<QPushButton>(w, name)->text(), QString::fromLatin1(caption));
    }
    const std::tuple<const char*, const char*, const char*> items[] = {
        {"miSelectFolder", "&Select folder...", "Ctrl+O"},
        {"miRescan", "S&can", "F5"},
        {"miForceRescan", "&Force rescan (ignore cache)", "Ctrl+F5"},
        {"miOpenFolder", "&Open containing folder", ""},
        {"miExit", "E&xit", "Ctrl+Q"},
        {"miSelectCandidates", "Se&lect candidates", ""},
        {"miConvertSelected", "Convert &selected", ""},
        {"miConvertAll", "&Convert candidates", ""},
        {"miStop", "S&top", "Esc"},
        {"miRestoreRun", "Restore last r&un...", ""},
        {"miSaveReport", "Save re&port...", ""},
        {"miSettings", "Setti&ngs...", "Ctrl+,"},
        {"miAbout", "&About...", ""},
        {"miPopupConvert", "Convert &selected", ""},
        {"miPopupSelectCandidates", "Se&lect candidates", ""},
        {"miOpenFolderPopup", "&Open containing folder", ""}};
    for (const auto& [name, caption, shortcut] : items) {
        const QAction* a = FindControl<QAction>(w, name);
        QCOMPARE(a->text(), QString::fromLatin1(caption));
        QCOMPARE(a->shortcut().toString(), QString::fromLatin1(shortcut));
    }
    // The results are not used. These lines only look up the four menus by name.
    for (const char* menu : {"miFile", "miTools", "miHelp", "popupList"}) {
        FindControl<QMenu>(w, menu);
    }
    QCOMPARE(FindControl<QMenu>(w, "miFile")->title(), QStringLiteral("&File"));
    const QTreeView* lv = FindControl<QTreeView>(w, "lvFiles");
    // Default widths of columns 0 to 9, in order. Column 9 is "Date / time", as the header check
    // below confirms.
    const int widths[] = {240, 140, 75, 75, 60, 80, 50, 70, 65, 140};
    for (int c = 0; c < 10; ++c) {
        QCOMPARE(lv->header()->sectionSize(c), widths[c]);
    }
    QCOMPARE(lv->model()->headerData(9, Qt::Horizontal).toString(), QStringLiteral("Date / time"));
    // The minimum-bitrate box allows 32 to 320 kbps in steps of 16.
    const auto* se = FindControl<QSpinBox>(w, "seMinBitrate");
    QCOMPARE(se->minimum(), 32);
    QCOMPARE(se->maximum(), 320);
    QCOMPARE(se->singleStep(), 16);
    QCOMPARE(FindControl<QProgressBar>(w, "pbProgress")->maximum(), 1000);
}

// The folder gets a.mp3, Rock/b.mp3, Rock/1970/c.MP3, d.mp3.bak, a file named just ".mp3", and
// broken.mp3 holding 3000 'x' bytes. The expected 4 entries are a, b, c (upper-case extension) and
// broken; the .bak file and the bare ".mp3" are not listed.
void MainWindowTest::scanFillsTheList()
{
    const std::string folder = *dir_ / "music";
    uifix::CopyTo(tone320_, folder, "a.mp3");
    uifix::CopyTo(tone256_, folder, "Rock/b.mp3");
    uifix::CopyTo(tone128_, folder, "Rock/1970/c.MP3");
    uifix::CopyTo(tone320_, folder, "d.mp3.bak");
    uifix::CopyTo(tone320_, folder, ".mp3");
    dir_->WriteFile("music/broken.mp3", std::string(3000, 'x'));
    // With the filter off, all four entries appear in the list, so RowCells can find each of them.
    AppSettings().general.candidatesOnly = false;

    TfrmMain w;
    // Two leading spaces, a trailing slash and a trailing space. Folder() must still equal the
    // plain path, so the typed text is trimmed and the slash dropped before scanning.
    FindControl<QComboBox>(w, "cbFolder")
        ->setEditText(QString::fromStdString("  " + folder + "/ "));
    FindControl<QPushButton>(w, "btnScan")->click();
    // The click returns at once: the window's own event loop runs the scan, piece by piece.
    QVERIFY(w.Busy());
    // Nothing is listed yet: the click returned before any file was read.
    QVERIFY(w.Entries().empty());
    QVERIFY(uifix::WaitIdle(w));

    QCOMPARE(w.Entries().size(), size_t{4});
    QCOMPARE(w.Folder(), folder);
    const QStringList log = Log(w);
    QCOMPARE(log.at(0), QString::fromStdString("Scanning " + folder));
    // The summary counts MP3 files, files read and files taken from the cache, then the time in
    // seconds to one decimal place, for example "(0.3 s)".
    QVERIFY2(QRegularExpression("^4 MP3 files: 4 read, 0 from cache \\(\\d+\\.\\d s\\)$")
                 .match(log.at(1))
                 .hasMatch(),
             qPrintable(log.at(1)));
    // The scanned folder becomes the first item of the folder box and the first stored folder.
    QCOMPARE(FindControl<QComboBox>(w, "cbFolder")->itemText(0), QString::fromStdString(folder));
    QCOMPARE(AppSettings().general.folders.front(), folder);

    const int64_t size320 = QFileInfo(QString::fromStdString(tone320_)).size();
    const int64_t size256 = QFileInfo(QString::fromStdString(tone256_)).size();
    // Cells of a file in the root folder. Column 1 (subfolder) is empty, 2 is the size, 3 and 4
    // are empty for these untagged tones, 5 to 8 are bitrate, mode, sample rate and length, 9 is a
    // date and time, and 10 is the status.
    QStringList a = RowCells(w, "a.mp3");
    QCOMPARE(a.mid(0, 9), (QStringList{"a.mp3", "", QString::fromStdString(FormatSize(size320)), "",
                                       "", "320 kbps", "CBR", "44.1 kHz", "0:01"}));
    QVERIFY(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(a[9]).hasMatch());
    // At 320 kbps a.mp3 is a candidate. c.MP3 at 128 kbps has an empty status, and b.mp3 at 256
    // kbps counts as a candidate in the totals below.
    QCOMPARE(a[10], QStringLiteral("candidate"));
    QCOMPARE(RowCells(w, "b.mp3").mid(1, 1), QStringList{"Rock"});
    QCOMPARE(RowCells(w, "c.MP3")[1], QStringLiteral("Rock/1970"));
    QCOMPARE(RowCells(w, "c.MP3")[10], QString());
    // A file that cannot be read shows an error status, and its audio cells (5 to 8) stay empty.
    const QStringList broken = RowCells(w, "broken.mp3");
    QVERIFY(broken[10].startsWith("error: "));
    QCOMPARE(broken.mid(5, 4), (QStringList{"", "", "", ""}));

    QCOMPARE(w.PanelText(0), QStringLiteral("4 files, 4 shown"));
    // Two candidates, a.mp3 and b.mp3, and their sizes added: FormatSize(size320 + size256).
    QCOMPARE(w.PanelText(1), QStringLiteral("2 candidates (%1)")
                                 .arg(QString::fromStdString(FormatSize(size320 + size256))));
    QCOMPARE(w.PanelText(2), QStringLiteral("0 selected"));

    // The filter, then a higher minimum re-marks and re-filters at once. A new order or filter
    // leaves the plan's summary of every file as it was.
    const QString plan = w.PanelText(1);
    FindControl<QCheckBox>(w, "chbCandidatesOnly")->setChecked(true);
    // Candidates only: a.mp3 and b.mp3 remain, and the non-candidates c.MP3 and broken.mp3 are
    // hidden.
    QCOMPARE(ShownNames(w), (QStringList{"a.mp3", "b.mp3"}));
    QCOMPARE(w.PanelText(0), QStringLiteral("4 files, 2 shown"));
    QCOMPARE(w.PanelText(1), plan);
    w.lvFilesColumnClick(fcSize);
    QCOMPARE(w.PanelText(1), plan);
    w.lvFilesColumnClick(fcFile);
    // 272 lies between 256 and 320. b.mp3 stops being a candidate, so only a.mp3 is shown and the
    // summary drops to one file of size320.
    FindControl<QSpinBox>(w, "seMinBitrate")->setValue(272);
    // The new minimum is stored in the settings at once, without a close or save.
    QCOMPARE(AppSettings().scan.minBitrate, 272);
    QCOMPARE(ShownNames(w), QStringList{"a.mp3"});
    QCOMPARE(w.PanelText(1),
             QStringLiteral("1 candidate (%1)").arg(QString::fromStdString(FormatSize(size320))));

    // A second scan reads nothing; a forced one reads everything.
    FindControl<QPushButton>(w, "btnScan")->click();
    // The cache now answers for all 4 files, broken.mp3 included, so nothing is read again.
    QVERIFY(uifix::WaitIdle(w));
    QVERIFY(Log(w).last().startsWith("4 MP3 files: 0 read, 4 from cache"));
    FindControl<QAction>(w, "miForceRescan")->trigger();
    QVERIFY(uifix::WaitIdle(w));
    // A forced rescan marks its "Scanning" line and reads all 4 files despite the cache. The
    // marked line is the next-to-last log line, just before the summary.
    QCOMPARE(Log(w).at(Log(w).size() - 2),
             QString::fromStdString("Scanning " + folder + " (forced rescan)"));
    QVERIFY(Log(w).last().startsWith("4 MP3 files: 4 read, 0 from cache"));
}

// Two inputs: blank text ("   ") and a path that does not exist. Each click must give exactly one
// error prompt and leave the log, the stored folders and the Scan button as they were.
void MainWindowTest::missingFolderChangesNothing()
{
    const std::string missing = *dir_ / "missing";
    for (const std::string& text : {std::string("   "), missing}) {
        TfrmMain w;
        FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(text));
        prompts_->asked.clear();
        FindControl<QPushButton>(w, "btnScan")->click();
        QCOMPARE(prompts_->asked.size(), 1);
        QCOMPARE(prompts_->asked[0].what, QStringLiteral("message-error"));
        // After trimming, blank text is an empty folder name, so its message ends right after the
        // colon. The missing path is named in full.
        QCOMPARE(prompts_->asked[0].text,
                 QStringLiteral("Folder does not exist: ") +
                     QString::fromStdString(text == missing ? missing : ""));
        QVERIFY(Log(w).isEmpty());
        QVERIFY(AppSettings().general.folders.empty());
        QVERIFY(FindControl<QPushButton>(w, "btnScan")->isEnabled());
    }
}

// Three files: b at 320, A at 128 and x/c at 256 kbps. The first order, A, b, c, is by file name
// without regard to case, even though c lies in a subfolder.
void MainWindowTest::headerClicksSort()
{
    const std::string folder = *dir_ / "sort";
    uifix::CopyTo(tone320_, folder, "b.mp3");
    uifix::CopyTo(tone128_, folder, "A.mp3");
    uifix::CopyTo(tone256_, folder, "x/c.mp3");
    AppSettings().general.candidatesOnly = false;
    TfrmMain w;
    w.show();
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    QCOMPARE(ShownNames(w), (QStringList{"A.mp3", "b.mp3", "c.mp3"}));

    QHeaderView* header = FindControl<QTreeView>(w, "lvFiles")->header();
    auto click = [&](int column) {
        // A real left click 10 px into the column's header section, halfway down the header, sent
        // to the header's viewport.
        const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    };
    // The list already sorts by name ascending, so clicking that column again turns it to
    // descending: c, b, A.
    click(0);
    QCOMPARE(ShownNames(w), (QStringList{"c.mp3", "b.mp3", "A.mp3"}));
    QCOMPARE(header->sortIndicatorSection(), 0);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // A new column starts ascending. Column 5 is the bitrate: A (128), c (256), b (320). A second
    // click reverses this order.
    click(5);
    QCOMPARE(ShownNames(w), (QStringList{"A.mp3", "c.mp3", "b.mp3"}));
    QCOMPARE(header->sortIndicatorSection(), 5);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    click(5);
    QCOMPARE(ShownNames(w), (QStringList{"b.mp3", "c.mp3", "A.mp3"}));
    QVERIFY(w.close());
    // Closing stores the last sort: column 5, descending.
    QCOMPARE(AppSettings().general.sortColumn, 5);
    QCOMPARE(AppSettings().general.sortDescending, true);

    // A stored column beyond the list shows no arrow and sorts by path.
    AppSettings().general.sortColumn = 14;
    TfrmMain again;
    QCOMPARE(FindControl<QTreeView>(again, "lvFiles")->header()->sortIndicatorSection(), -1);
}

// The folder holds only readme.txt. A scan that finds nothing still stores the folder, shows zeros
// (the size as "0.0 KB") and leaves nothing to convert.
void MainWindowTest::emptyListStatusBar()
{
    const std::string folder = *dir_ / "empty";
    dir_->WriteFile("empty/readme.txt", "none here");
    TfrmMain w;
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    QVERIFY(Log(w).last().startsWith("0 MP3 files: 0 read, 0 from cache"));
    QCOMPARE(w.PanelText(0), QStringLiteral("0 files, 0 shown"));
    QCOMPARE(w.PanelText(1), QStringLiteral("0 candidates (0.0 KB)"));
    QCOMPARE(w.PanelText(2), QStringLiteral("0 selected"));
    QVERIFY(!FindControl<QPushButton>(w, "btnConvertAll")->isEnabled());
    QCOMPARE(AppSettings().general.folders.front(), folder);
}

// a at 320 and c at 256 kbps are candidates, b at 128 kbps is not. Select candidates picks exactly
// those two, in list order, which turns on Convert selected in the buttons and in the popup menu.
void MainWindowTest::selectCandidates()
{
    const std::string folder = *dir_ / "sel";
    uifix::CopyTo(tone320_, folder, "a.mp3");
    uifix::CopyTo(tone128_, folder, "b.mp3");
    uifix::CopyTo(tone256_, folder, "c.mp3");
    AppSettings().general.candidatesOnly = false;
    TfrmMain w;
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    QVERIFY(!FindControl<QPushButton>(w, "btnConvertSelected")->isEnabled());
    QVERIFY(FindControl<QPushButton>(w, "btnConvertAll")->isEnabled());
    FindControl<QAction>(w, "miSelectCandidates")->trigger();
    QCOMPARE(w.PanelText(2), QStringLiteral("2 selected"));
    QCOMPARE(w.SelectedEntries().size(), size_t{2});
    QCOMPARE(std::string(w.SelectedEntries()[0]->FileName()), std::string("a.mp3"));
    QCOMPARE(std::string(w.SelectedEntries()[1]->FileName()), std::string("c.mp3"));
    QVERIFY(FindControl<QPushButton>(w, "btnConvertSelected")->isEnabled());
    QVERIFY(FindControl<QAction>(w, "miPopupConvert")->isEnabled());
}

// The window takes its time from a TStepClock. The hook lets the test look at the window while the
// scan runs and records which named controls are disabled, doing so once only: the first time
// Busy() is true.
void MainWindowTest::busyDisablesExactlyTheStartingCommands()
{
    const std::string folder = ManyFiles(3);
    TfrmMain w;
    uifix::TStepClock clock;
    w.SetClock([&clock] { return clock(); });
    const char* names[] = {"btnScan",
                           "btnBrowse",
                           "cbFolder",
                           "btnConvertAll",
                           "btnConvertSelected",
                           "btnStop",
                           "chbCandidatesOnly",
                           "seMinBitrate",
                           "lvFiles",
                           "miSelectFolder",
                           "miRescan",
                           "miForceRescan",
                           "miOpenFolder",
                           "miExit",
                           "miSelectCandidates",
                           "miConvertSelected",
                           "miConvertAll",
                           "miStop",
                           "miSettings",
                           "miAbout",
                           "miPopupConvert",
                           "miPopupSelectCandidates",
                           "miOpenFolderPopup"};
    QStringList disabledWhileBusy;
    clock.hook = [&] {
        // Returns at once when idle or once a snapshot exists, so the snapshot is taken a single
        // time, mid-scan.
        if (!w.Busy() || !disabledWhileBusy.isEmpty()) {
            return;
        }
        for (const char* name : names) {
            // Looked up as QObject so that widgets and actions go through the same "enabled"
            // property.
            QObject* o = w.findChild<QObject*>(QString::fromLatin1(name));
            const bool enabled = o->property("enabled").toBool();
            if (!enabled) {
                disabledWhileBusy.append(QString::fromLatin1(name));
            }
        }
    };
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    // The names are appended in the order of the names array, so this list must keep that order.
    // Stop, the filter, the minimum bitrate, the list, opening folders, Exit, selecting candidates
    // and About stay enabled while busy.
    QCOMPARE(disabledWhileBusy,
             (QStringList{"btnScan", "btnBrowse", "cbFolder", "btnConvertAll", "btnConvertSelected",
                          "miSelectFolder", "miRescan", "miForceRescan", "miConvertSelected",
                          "miConvertAll", "miSettings", "miPopupConvert"}));
    // Idle again: the starting commands are back, Stop is off.
    QVERIFY(FindControl<QPushButton>(w, "btnScan")->isEnabled());
    QVERIFY(!FindControl<QPushButton>(w, "btnStop")->isEnabled());
    QVERIFY(!FindControl<QAction>(w, "miStop")->isEnabled());
}

// 70 files, and Stop is clicked while the status panel still says "Listing... ", before any file
// is read. The queued call makes the click run from the event loop and not inside the clock call.
void MainWindowTest::stopDuringListing()
{
    const std::string folder = ManyFiles(70);
    TfrmMain w;
    uifix::TStepClock clock;
    w.SetClock([&clock] { return clock(); });
    // One click: a second one still queued when the scan ends would stop the next one.
    bool clicked = false;
    clock.hook = [&] {
        if (!clicked && w.PanelText(0).startsWith("Listing... ")) {
            clicked = true;
            QMetaObject::invokeMethod(FindControl<QPushButton>(w, "btnStop"), "click",
                                      Qt::QueuedConnection);
        }
    };
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    const QStringList log = Log(w);
    // Three lines: the "Scanning" line, "Scan stopped", and a summary of 0 files, since listing
    // never finished.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[1], QStringLiteral("Scan stopped"));
    QVERIFY(log[2].startsWith("0 MP3 files: 0 read, 0 from cache"));
    QVERIFY(w.Entries().empty());
    QVERIFY(!w.Busy());
}

// The cache holds an entry for gone.mp3, a file that does not exist. Stop is clicked when the
// panel reads "Scanning 17 / ", so 17 files are read before the scan stops.
void MainWindowTest::stopDuringScan()
{
    const std::string folder = ManyFiles(40);
    TfrmMain w;
    // An analysis under the folder whose file is gone: a stopped scan must not prune it.
    w.Cache().Store(folder + "/gone.mp3", 1, 1, TMp3Info());
    uifix::TStepClock clock;
    w.SetClock([&clock] { return clock(); });
    // One click: a second one still queued when the scan ends would stop the next one.
    bool clicked = false;
    clock.hook = [&] {
        if (!clicked && w.PanelText(0).startsWith("Scanning 17 / ")) {
            clicked = true;
            QMetaObject::invokeMethod(FindControl<QPushButton>(w, "btnStop"), "click",
                                      Qt::QueuedConnection);
        }
    };
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    const QStringList log = Log(w);
    QCOMPARE(log.at(log.size() - 2), QStringLiteral("Scan stopped"));
    QVERIFY2(log.last().startsWith("17 MP3 files: 17 read, 0 from cache"), qPrintable(log.last()));
    QCOMPARE(w.Entries().size(), size_t{17});
    // 18 = the 17 files read plus gone.mp3: the stopped scan kept the entry it could not check.
    // Not dirty means the cache was written out, and the progress bar is back to 0.
    QCOMPARE(w.Cache().Count(), 18);
    QVERIFY(!w.Cache().dirty());
    QCOMPARE(FindControl<QProgressBar>(w, "pbProgress")->value(), 0);

    // A full scan afterwards prunes the vanished file.
    clock.hook = nullptr;
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    // 40 - 17 = 23 files left to read. The count of 40 shows that the full scan dropped gone.mp3.
    QVERIFY(Log(w).last().startsWith("40 MP3 files: 23 read, 17 from cache"));
    QCOMPARE(w.Cache().Count(), 40);
}

// Closing mid-scan returns false, yet the window still goes once the scan's final steps have run.
// The hook tries to close only once, at "Scanning 17 / ".
void MainWindowTest::closeDuringScanWaitsForFinalSteps()
{
    const std::string folder = ManyFiles(40);
    TfrmMain w;
    w.show();
    uifix::TStepClock clock;
    w.SetClock([&clock] { return clock(); });
    bool closeRefusedWhileBusy = false;
    clock.hook = [&] {
        if (w.PanelText(0).startsWith("Scanning 17 / ") && !closeRefusedWhileBusy) {
            closeRefusedWhileBusy = !w.close();
        }
    };
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    QVERIFY(closeRefusedWhileBusy);
    QVERIFY(!w.isVisible());
    QVERIFY(Log(w).last().startsWith("17 MP3 files: 17 read, 0 from cache"));
    // The final steps ran before the window went: the list and the cache are up to date.
    QCOMPARE(w.PanelText(0), QStringLiteral("17 files, 0 shown"));
    QVERIFY(!w.Cache().dirty());
    // The cache file exists at its settings path, so it was written during the final steps.
    QVERIFY(QFile::exists(QString::fromStdString(AppSettings().CachePath())));
}

// Two dropped names: the file a.mp3 and the folder "other". Only the first counts, and a file
// stands for its folder, so "drop" is scanned and gives one entry.
void MainWindowTest::droppedFileScansItsFolder()
{
    const std::string folder = *dir_ / "drop";
    const std::string file = uifix::CopyTo(tone320_, folder, "a.mp3");
    uifix::CopyTo(tone320_, *dir_ / "other", "b.mp3");
    TfrmMain w;
    w.show();
    // Only the first name counts; a file stands for its folder.
    w.FormDropFiles({QString::fromStdString(file), QString::fromStdString(*dir_ / "other")});
    QVERIFY(uifix::WaitIdle(w));
    QCOMPARE(w.Folder(), folder);
    QCOMPARE(FindControl<QComboBox>(w, "cbFolder")->currentText(), QString::fromStdString(folder));
    QCOMPARE(w.Entries().size(), size_t{1});
}

// The hook drops the folder "other" again and again while the panel says "Scanning ". Every drop
// must be ignored, and the extra event passes give any queued work from those drops a chance to
// run before the checks.
void MainWindowTest::dropWhileBusyDoesNothing()
{
    const std::string folder = ManyFiles(20);
    const std::string other = *dir_ / "other";
    uifix::CopyTo(tone320_, other, "b.mp3");
    TfrmMain w;
    w.show();
    uifix::TStepClock clock;
    w.SetClock([&clock] { return clock(); });
    clock.hook = [&] {
        if (w.PanelText(0).startsWith("Scanning ")) {
            w.FormDropFiles({QString::fromStdString(other)});
        }
    };
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    clock.hook = nullptr;
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    QCOMPARE(w.Folder(), folder);
    // The pattern matches only log lines that start "Scanning" followed by an absolute path, so
    // exactly one scan was started.
    QCOMPARE(Log(w).filter(QRegularExpression("^Scanning /")).size(), 1);
    QCOMPARE(w.Entries().size(), size_t{20});
}

// x is compared with where the window ended up, not with the 30 asked for. The size is stored as
// asked, and so is the cleared filter.
void MainWindowTest::closeStoresWindowState()
{
    TfrmMain w;
    w.show();
    w.move(30, 40);
    w.resize(1000, 550);
    FindControl<QCheckBox>(w, "chbCandidatesOnly")->setChecked(false);
    QVERIFY(w.close());
    const TfrmMainSettings& m = AppSettings().frmMain;
    QCOMPARE(m.width, 1000);
    QCOMPARE(m.height, 550);
    QCOMPARE(m.x, w.x());
    QCOMPARE(m.maximized, false);
    QCOMPARE(AppSettings().general.candidatesOnly, false);
}

// The stored size is 400 by 300 px larger than the screen's free area. The shown window must fit,
// at most as wide and shorter than the screen.
void MainWindowTest::fittedWindowKeepsStoredGeometry()
{
    // Stored at a scale where it fitted; larger than this screen. Fitted and left alone, the
    // stored geometry stays for the screen it came from; resized by the user, the new one counts.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const bool resizedByUser : {false, true}) {
        TfrmMainSettings& m = AppSettings().frmMain;
        m.x = 80, m.y = 80, m.width = screen.width() + 400, m.height = screen.height() + 300;
        m.maximized = false;
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.width() <= screen.width());
        QVERIFY(w.height() < screen.height());
        if (resizedByUser) {
            // The minimum plus 10 px cannot be the fitted size, so the stored values show which
            // size was kept.
            w.resize(w.minimumWidth() + 10, w.minimumHeight() + 10);
        }
        QVERIFY(w.close());
        if (resizedByUser) {
            QCOMPARE(m.width, w.minimumWidth() + 10);
            QCOMPARE(m.height, w.minimumHeight() + 10);
        } else {
            QCOMPARE(m.width, screen.width() + 400);
            QCOMPARE(m.height, screen.height() + 300);
            QCOMPARE(m.x, 80);
        }
    }
}

// A window shown maximised and closed keeps the stored normal geometry (50, 60, 900 x 500) and the
// maximised flag.
void MainWindowTest::maximisedCloseKeepsStoredGeometry()
{
    TfrmMainSettings& m = AppSettings().frmMain;
    m.x = 50, m.y = 60, m.width = 900, m.height = 500, m.maximized = true;
    TfrmMain w;
    w.show();
    QVERIFY(w.isMaximized());
    QVERIFY(w.close());
    QCOMPARE(m.x, 50);
    QCOMPARE(m.y, 60);
    QCOMPARE(m.width, 900);
    QCOMPARE(m.height, 500);
    QCOMPARE(m.maximized, true);
}

// A file as the first argument starts no scan: the log keeps its two start-up lines and no folder
// is stored.
void MainWindowTest::commandLineFolderScannedAtStart()
{
    const std::string folder = *dir_ / "cmd";
    const std::string file = uifix::CopyTo(tone320_, folder, "a.mp3");
    {
        // A file as the first argument is ignored.
        TfrmMain w({QString::fromStdString(file)});
        w.show();
        // One pass of the event loop gives any start-up scan a chance to begin before the log is
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(Log(w).size(), 2);
        QVERIFY(AppSettings().general.folders.empty());
    }
    // A folder with a trailing slash, then an extra argument. The folder is scanned as given
    // without the slash, and "ignored" plays no part.
    TfrmMain w({QString::fromStdString(folder + "/"), QStringLiteral("ignored")});
    w.show();
    // The scan runs after show(), hence the retrying check: the 2 start-up lines plus the
    // "Scanning" line and the summary make 4.
    QTRY_VERIFY(Log(w).size() == 4);
    QCOMPARE(Log(w)[2], QString::fromStdString("Scanning " + folder));
    QCOMPARE(w.Entries().size(), size_t{1});
    QCOMPARE(AppSettings().general.folders.front(), folder);
}

// A missing folder on the command line gives one error prompt naming the path, shown after
// start-up, and nothing is stored.
void MainWindowTest::commandLineMissingFolderIsSaidSo()
{
    const std::string missing = *dir_ / "missing";
    TfrmMain w({QString::fromStdString(missing)});
    w.show();
    QTRY_COMPARE(prompts_->asked.size(), qsizetype{1});
    QCOMPARE(prompts_->asked[0].what, QStringLiteral("message-error"));
    QCOMPARE(prompts_->asked[0].text,
             QStringLiteral("Folder does not exist: ") + QString::fromStdString(missing));
    QVERIFY(AppSettings().general.folders.empty());
}

// The same drag data, holding one local folder, is offered with different sets of actions, idle or
// busy. Each case goes through a real drag-enter event.
void MainWindowTest::dropsAreTakenAsCopies()
{
    const std::string folder = *dir_ / "drop";
    uifix::CopyTo(tone320_, folder, "a.mp3");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder))});
    TfrmMain w;
    w.show();
    const QPoint at(20, 20);
    struct TCase
    {
        const char* name;
        Qt::DropActions offered;
        bool busy;
        bool accepted;
        Qt::DropAction answer;
    };
    // The source proposes Move in every case: a source that deletes what it moved would delete
    // the user's songs, so the answer is Copy, or Link where Copy is not on offer.
    const TCase cases[] = {
        {"copy or move", Qt::CopyAction | Qt::MoveAction, false, true, Qt::CopyAction},
        {"link or move", Qt::LinkAction | Qt::MoveAction, false, true, Qt::LinkAction},
        {"move only", Qt::MoveAction, false, false, Qt::MoveAction},
        {"busy", Qt::CopyAction | Qt::MoveAction, true, false, Qt::MoveAction},
    };
    for (const TCase& c : cases) {
        w.SetBusy(c.busy);
        // The source offers c.offered and proposes Move. The window's answer is read back from
        // dropAction() after the event is sent.
        QDragEnterEvent enter(at, c.offered, &data, Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(&w, &enter);
        QVERIFY2(enter.isAccepted() == c.accepted, c.name);
        QVERIFY2(enter.dropAction() == c.answer, c.name);
        // Busy is cleared after each case so the next case starts idle.
        w.SetBusy(false);
    }
    // The drop itself also proposes Move, is answered with Copy, and then scans the dropped
    // folder.
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(&w, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QTRY_COMPARE(w.Folder(), folder);
    QVERIFY(uifix::WaitIdle(w));
    QCOMPARE(w.Entries().size(), size_t{1});
}

// A folder name with a space, scanned by Return in the box's line edit. The title then starts with
// the folder's last name followed by an em dash.
void MainWindowTest::enterInFolderBoxScans()
{
    const std::string folder = *dir_ / "My Music";
    uifix::CopyTo(tone320_, folder, "a.mp3");
    TfrmMain w;
    w.show();
    auto* box = FindControl<QComboBox>(w, "cbFolder");
    box->setEditText(QString::fromStdString(folder));
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QVERIFY(uifix::WaitIdle(w));
    QCOMPARE(w.Folder(), folder);
    QCOMPARE(w.Entries().size(), size_t{1});
    QCOMPARE(w.windowTitle(), QStringLiteral("My Music \u2014 Vellumtrack"));
}

// The working directory and HOME both point at the test folder. "music", "music/" and "~/music"
// must all become the same absolute folder, and the entries' paths start with '/'. Both values are
// put back at the end.
void MainWindowTest::relativeAndHomeFoldersAreMadeAbsolute()
{
    const std::string music = *dir_ / "music";
    uifix::CopyTo(tone320_, music, "a.mp3");
    const QString oldCurrent = QDir::currentPath();
    const QByteArray oldHome = qgetenv("HOME");
    QVERIFY(QDir::setCurrent(QString::fromStdString(dir_->path())));
    qputenv("HOME", QByteArray::fromStdString(dir_->path()));
    for (const char* typed : {"music", "music/", "~/music"}) {
        TfrmMain w;
        FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromLatin1(typed));
        w.Scan(false);
        QVERIFY(uifix::WaitIdle(w));
        QCOMPARE(w.Folder(), music);
        QCOMPARE(AppSettings().general.folders.front(), w.Folder());
        QVERIFY(w.Entries().front()->FullPath.front() == '/');
    }
    qputenv("HOME", oldHome);
    QVERIFY(QDir::setCurrent(oldCurrent));
}

// 60 short lines and one of 400+ characters. The pane stays scrolled to its newest line, the long
// line wraps without a horizontal bar, and a user who scrolled up is left where they are.
void MainWindowTest::logFollowsItsNewestLine()
{
    TfrmMain w;
    w.show();
    auto* memo = FindControl<QPlainTextEdit>(w, "memoLog");
    QScrollBar* bar = memo->verticalScrollBar();
    for (int i = 0; i < 60; ++i) {
        w.Log(QStringLiteral("line %1").arg(i));
    }
    // A line far wider than the pane brings no horizontal scroll bar that would hide the last one.
    w.Log(QStringLiteral("Done: ") + QString(400, QLatin1Char('x')));
    QCoreApplication::processEvents();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(!memo->horizontalScrollBar()->isVisible());
    // Scrolled up to read, the pane stays where the user put it.
    bar->setValue(0);
    w.Log(QStringLiteral("one more"));
    QCOMPARE(bar->value(), 0);

    // A selection, made forwards or backwards and reaching the end, takes in no new line, and the
    // pane follows the newest line again once scrolled down.
    for (const bool backwards : {false, true}) {
        // characterCount() includes the final paragraph separator, so end is the last cursor
        // position and start lies 8 characters before it. A backwards selection keeps its anchor
        // at end.
        const int end = memo->document()->characterCount() - 1;
        const int start = end - 8;
        QTextCursor cursor(memo->document());
        cursor.setPosition(backwards ? end : start);
        cursor.setPosition(backwards ? start : end, QTextCursor::KeepAnchor);
        memo->setTextCursor(cursor);
        const QString selected = memo->textCursor().selectedText();
        bar->setValue(bar->maximum());
        w.Log(QStringLiteral("arrives while selected"));
        // The new line must not widen the selection, even though it touches the end, and the pane,
        // scrolled to the bottom, follows again.
        QCOMPARE(memo->textCursor().selectedText(), selected);
        QCOMPARE(bar->value(), bar->maximum());
    }
}

// With no stored layout, the log is 90 px tall and column 0 has its default width. The test then
// resizes every column but the last to 50 + 7 * c (column 0 to 50, column 3 to 71) and makes the
// log 230 px tall.
void MainWindowTest::listLayoutKeptAcrossRestart()
{
    QList<int> widths;
    {
        // No file yet: the list's own widths and a log of 90 px.
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QHeaderView* header = FindControl<QTreeView>(w, "lvFiles")->header();
        auto* split = FindControl<QSplitter>(w, "splitLog");
        QCOMPARE(split->sizes().value(1), 90);
        QCOMPARE(header->sectionSize(0), ColumnInfo(0).width);
        // The user widens and narrows columns and drags the divider up.
        for (int c = 0; c < FileColumnCount - 1; ++c) {
            header->resizeSection(c, 50 + 7 * c);
            widths.append(50 + 7 * c);
        }
        const QList<int> sizes = split->sizes();
        // The list takes what the log gives up, so the splitter's total stays the same.
        split->setSizes({sizes[0] + sizes[1] - 230, 230});
        QVERIFY(w.close());
    }
    AppSettings().Save();
    // The next start reads them from the file.
    auto settings = std::make_unique<TAppSettings>(*dir_ / "t.cfg");
    settings->Load();
    InstallAppSettings(std::move(settings));
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QHeaderView* header = FindControl<QTreeView>(w, "lvFiles")->header();
    QList<int> restored;
    for (int c = 0; c < FileColumnCount - 1; ++c) {
        restored.append(header->sectionSize(c));
    }
    QCOMPARE(restored, widths);
    auto* split = FindControl<QSplitter>(w, "splitLog");
    QCOMPARE(split->sizes().value(1), 230);
    // A taller window gives the list the room; the log keeps its height.
    w.resize(w.width(), w.height() + 100);
    // Retried until the layout settles after the resize: the extra 100 px go to the list, and the
    // log stays 230 px.
    QTRY_COMPARE(split->sizes().value(1), 230);
}

// The popup's three captions and its showing on request, then copying and saving. Saving covers a
// cancelled dialog, a successful save, refused song names and a folder that does not exist.
void MainWindowTest::logPopupCopiesAndSaves()
{
    TfrmMain w;
    w.show();
    w.Log(QStringLiteral("first line"));
    w.Log(QStringLiteral("second line caf\u00e9"));
    auto* memo = FindControl<QPlainTextEdit>(w, "memoLog");
    auto* popup = FindControl<QMenu>(w, "popupLog");
    QStringList captions;
    for (const QAction* action : popup->actions()) {
        captions.append(action->text());
    }
    QCOMPARE(captions, (QStringList{"&Copy", "&Save log...", "Save re&port..."}));
    emit memo->customContextMenuRequested(QPoint(10, 10));
    QTRY_VERIFY(popup->isVisible());
    popup->hide();

    // Nothing selected: the whole log; a selection: that alone.
    FindControl<QAction>(w, "miLogCopy")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), memo->toPlainText());
    // find() returns a cursor that selects the match, so only "second line" is copied.
    memo->setTextCursor(memo->document()->find(QStringLiteral("second line")));
    FindControl<QAction>(w, "miLogCopy")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("second line"));

    QAction* save = FindControl<QAction>(w, "miLogSave");
    const std::string path = *dir_ / "run.log";
    // saveAnswer holds no path yet, so the dialog is taken as cancelled and no file appears.
    save->trigger(); // cancelled: nothing written
    QCOMPARE(prompts_->asked.last().what, QString("save"));
    QCOMPARE(prompts_->asked.last().text, QString("Save log"));
    QVERIFY(!QFile::exists(QString::fromStdString(path)));

    // UTF-8, every line ended, and an older file of that name replaced whole.
    dir_->WriteFile("run.log", std::string(100000, 'x'));
    prompts_->saveAnswer = QString::fromStdString(path);
    save->trigger();
    // The saved file is the pane's text plus a final newline, byte for byte. The older 100000-byte
    // file is therefore replaced whole, not overwritten in part.
    QCOMPARE(ReadFileBytes(path), (memo->toPlainText() + "\n").toStdString());
    QVERIFY(ReadFileBytes(path).find("caf\xC3\xA9\n") != std::string::npos);
    // Exactly the two save dialogs: the successful save asked nothing more.
    QCOMPARE(prompts_->asked.size(), 2);

    // Never over a song or its backup, even when the dialog's question was answered with yes.
    for (const char* name : {"song.mp3", "SONG.Mp3", "song.mp3.bak"}) {
        const std::string song = dir_->WriteFile(name, "ID3 and frames");
        prompts_->saveAnswer = QString::fromStdString(song);
        save->trigger();
        QCOMPARE(prompts_->asked.last().text,
                 "The log is not saved under the name of a song: " + QString::fromStdString(song));
        QCOMPARE(ReadFileBytes(song), std::string("ID3 and frames"));
    }

    prompts_->saveAnswer = QString::fromStdString(*dir_ / "missing/run.log");
    save->trigger();
    QCOMPARE(prompts_->asked.last().what, QString("message-error"));
    QVERIFY2(prompts_->asked.last().text.startsWith("The log could not be saved: "),
             qPrintable(prompts_->asked.last().text));
    // The failed save must not create the missing folder.
    QVERIFY(!QFile::exists(QString::fromStdString(*dir_ / "missing")));
}

// At its minimum size the window cuts no control short. The test checks each control's width
// against its size hint, that it stays inside pnlTop, and that it starts after the previous one
// ends.
void MainWindowTest::smallestSizeCutsNothing()
{
    TfrmMain w;
    w.show();
    w.resize(w.minimumSize());
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(w.size(), w.minimumSize());
    // Left to right, each control of the top panel's rows has at least the width its caption
    // needs and ends before the next begins.
    const char* rows[][6] = {
        {"lblFolder", "cbFolder", "btnBrowse"},
        {"btnScan", "btnConvertSelected", "btnConvertAll", "btnStop", "chbCandidatesOnly",
         "lblMinBitrate"},
    };
    for (const auto& row : rows) {
        QWidget* previous = nullptr;
        for (const char* name : row) {
            if (name == nullptr) {
                break;
            }
            QWidget* control = FindControl<QWidget>(w, name);
            QVERIFY2(control->width() >= control->minimumSizeHint().width(), name);
            QVERIFY2(control->geometry().right() < FindControl<QWidget>(w, "pnlTop")->width(),
                     name);
            if (previous != nullptr) {
                QVERIFY2(previous->geometry().right() < control->x(), name);
            }
            previous = control;
        }
    }
    auto* check = FindControl<QCheckBox>(w, "chbCandidatesOnly");
    // The check box must get its full size hint, not just its minimum.
    QVERIFY(check->width() >= check->sizeHint().width());
    auto* spin = FindControl<QSpinBox>(w, "seMinBitrate");
    QVERIFY(spin->geometry().right() < FindControl<QWidget>(w, "pnlTop")->width());
    QVERIFY(FindControl<QLabel>(w, "lblMinBitrate")->geometry().right() < spin->x());
}

// A stored 300 x 200 window is smaller than allowed, so it opens at the minimum size. The stored
// 500 px log is held to at most half the height, leaving at least four text lines of list.
void MainWindowTest::smallWindowKeepsRowsOfTheList()
{
    // A log stored taller than a small window: the list still shows its header and rows.
    AppSettings().frmMain.width = 300;
    AppSettings().frmMain.height = 200;
    AppSettings().frmMain.logHeight = 500;
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), w.minimumSize());
    const auto* lv = FindControl<QTreeView>(w, "lvFiles");
    const int rowHeight = lv->fontMetrics().height();
    QVERIFY(lv->viewport()->height() >= 4 * rowHeight);
    QVERIFY(FindControl<QSplitter>(w, "splitLog")->sizes().value(1) <= w.height() / 2);
}

// 120 files; f3 and f99 are selected and f99 is the current row, scrolled into view. After each
// sort, the same two stay selected and f99 stays current and visible.
void MainWindowTest::selectionSurvivesSort()
{
    AppSettings().general.candidatesOnly = false;
    const std::string folder = ManyFiles(120);
    TfrmMain w;
    w.resize(900, 500);
    w.show();
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    auto* lv = FindControl<QTreeView>(w, "lvFiles");
    const auto rowOf = [&](const QString& name) {
        const QAbstractItemModel* model = lv->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data().toString() == name) {
                return model->index(row, 0);
            }
        }
        // An invalid index when no row shows that name.
        return QModelIndex();
    };
    const auto selectedNames = [&] {
        QStringList names;
        for (const TFileEntry* e : w.SelectedEntries()) {
            names.append(QString::fromUtf8(e->FileName()));
        }
        // Sorted so that the comparison does not depend on the list's order.
        names.sort();
        return names;
    };
    // Two files far apart; the second is the current row, scrolled to the bottom of the list.
    lv->selectionModel()->select(rowOf("f3.mp3"),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    lv->selectionModel()->setCurrentIndex(rowOf("f99.mp3"),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    lv->scrollTo(rowOf("f99.mp3"));
    const QStringList chosen{"f3.mp3", "f99.mp3"};
    QCOMPARE(selectedNames(), chosen);

    struct TStep
    {
        const char* name;
        int column;
    };
    const TStep steps[] = {
        {"name descending", fcFile}, {"by size", fcSize}, {"by name again", fcFile}};
    for (const TStep& step : steps) {
        // The header's signal is emitted directly, as a click would emit it. The list already
        // sorts by name, so the first step turns it descending.
        FindControl<QTreeView>(w, "lvFiles")->header()->sectionClicked(step.column);
        QCOMPARE(ShownNames(w).size(), 120);
        QVERIFY2(selectedNames() == chosen, step.name);
        QCOMPARE(w.PanelText(2), QStringLiteral("2 selected"));
        const QModelIndex current = lv->currentIndex();
        QCOMPARE(current.data().toString(), QStringLiteral("f99.mp3"));
        QVERIFY2(lv->viewport()->rect().intersects(lv->visualRect(current)), step.name);
    }
    // Convert selected follows the kept selection.
    QVERIFY(FindControl<QPushButton>(w, "btnConvertSelected")->isEnabled());
}

// With candidates only and no scan yet, the status bar already counts and the empty list asks for
// a folder. After each scan that leaves the list empty, it says why: no MP3 files at all, or no
// candidate among the files read.
void MainWindowTest::emptyListSaysWhy()
{
    AppSettings().general.candidatesOnly = true;
    const std::string empty = *dir_ / "empty";
    dir_->WriteFile("empty/readme.txt", "none here");
    const std::string low = *dir_ / "low";
    uifix::CopyTo(tone128_, low, "a.mp3");
    uifix::CopyTo(tone128_, low, "b.mp3");

    TfrmMain w;
    const auto* lv = FindControl<TFileListView>(w, "lvFiles");
    const auto* bar = FindControl<QProgressBar>(w, "pbProgress");
    // Before any scan the status bar already counts, and the idle progress bar is not drawn.
    QCOMPARE(w.PanelText(0), QStringLiteral("0 files, 0 shown"));
    QCOMPARE(lv->EmptyText(), QStringLiteral("Choose a folder and press Scan (F5)."));
    QVERIFY(bar->isHidden());

    struct TCase
    {
        const char* name;
        std::string folder;
        QString hint;
    };
    const TCase cases[] = {
        {"no MP3 files", empty, "No MP3 files in " + QString::fromStdString(empty)},
        {"none a candidate", low,
         "No candidates among the 2 files in " + QString::fromStdString(low) +
             ".\nClear \"Show candidates only\" to see every file."},
    };
    for (const TCase& c : cases) {
        FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(c.folder));
        w.Scan(false);
        // Scan returns with the work still pending, so the progress bar shows until the scan is
        // idle.
        QVERIFY2(!bar->isHidden(), c.name);
        QVERIFY(uifix::WaitIdle(w));
        QVERIFY2(bar->isHidden(), c.name);
        QCOMPARE(lv->EmptyText(), c.hint);
        QVERIFY2(lv->model()->rowCount() == 0, c.name);
    }
    FindControl<QCheckBox>(w, "chbCandidatesOnly")->setChecked(false);
    // Clearing the filter shows the two 128 kbps files of "low", the last folder scanned.
    QCOMPARE(lv->model()->rowCount(), 2);
}

void MainWindowTest::keyboardAndScreenReaders()
{
    TfrmMain w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    // Access keys: one per control of the top panel, none taken twice, none a menu's.
    QStringList keys = {"F", "T", "H"};
    for (const char* name : {"lblFolder", "btnBrowse", "btnScan", "btnConvertSelected",
                             "btnConvertAll", "btnStop", "chbCandidatesOnly", "lblMinBitrate"}) {
        const QWidget* control = FindControl<QWidget>(w, name);
        const QString text = control->property("text").toString();
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        QVERIFY2(amp >= 0 && amp + 1 < text.size(), name);
        const QString key = text.mid(amp + 1, 1).toUpper();
        QVERIFY2(!keys.contains(key), name);
        keys.append(key);
    }
    QCOMPARE(FindControl<QLabel>(w, "lblFolder")->buddy(), FindControl<QWidget>(w, "cbFolder"));
    QCOMPARE(FindControl<QLabel>(w, "lblMinBitrate")->buddy(),
             FindControl<QWidget>(w, "seMinBitrate"));
    // A label's key goes to its buddy; a check box's key toggles it.
    QTest::keyClick(&w, Qt::Key_M, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), FindControl<QWidget>(w, "seMinBitrate"));
    auto* only = FindControl<QCheckBox>(w, "chbCandidatesOnly");
    const bool was = only->isChecked();
    QTest::keyClick(&w, Qt::Key_O, Qt::AltModifier);
    QTRY_COMPARE(only->isChecked(), !was);

    // Tool tips say what a control does and name its key where it has one.
    const std::pair<const char*, const char*> tips[] = {
        {"btnBrowse", "Ctrl+O"},         {"btnScan", "F5"},          {"btnStop", "Esc"},
        {"btnConvertSelected", "Alt+E"}, {"btnConvertAll", "Alt+C"}, {"seMinBitrate", ""},
        {"chbCandidatesOnly", "Alt+O"},  {"cbFolder", ""},
    };
    for (const auto& [name, key] : tips) {
        const QString tip = FindControl<QWidget>(w, name)->toolTip();
        // An empty key is contained in any text, so a control with no key is only held to a tip
        // longer than 10 characters.
        QVERIFY2(tip.size() > 10 && tip.contains(QLatin1String(key)), name);
    }
    const QAbstractItemModel* model = FindControl<QTreeView>(w, "lvFiles")->model();
    for (int c = 0; c < FileColumnCount; ++c) {
        QVERIFY(model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString().contains("sort"));
    }
    // Controls without a caption of their own have a name for screen readers.
    for (const char* name : {"cbFolder", "seMinBitrate", "lvFiles", "memoLog", "pbProgress"}) {
        QVERIFY2(!FindControl<QWidget>(w, name)->accessibleName().isEmpty(), name);
    }

    // Tab walks the window as it is read: the top rows left to right, the list, the log.
    const QStringList expected = {
        "cbFolder",      "btnBrowse", "btnScan",           "btnConvertSelected",
        "btnConvertAll", "btnStop",   "chbCandidatesOnly", "seMinBitrate",
        "lvFiles",       "memoLog"};
    QStringList walked;
    QWidget* at = FindControl<QWidget>(w, "cbFolder");
    // Follows nextInFocusChain from the folder box for at most 200 steps. Only the first visit to
    // each expected name is recorded, so the recorded order is the order in which focus reaches
    // them.
    for (int step = 0; step < 200 && walked.size() < expected.size(); ++step) {
        if (expected.contains(at->objectName()) && !walked.contains(at->objectName())) {
            walked.append(at->objectName());
        }
        at = at->nextInFocusChain();
    }
    QCOMPARE(walked, expected);
}

// QTEST_MAIN builds the application object and runs each private slot with init() and cleanup()
// around it. The moc include supplies the meta-object code that Q_OBJECT needs in a .cpp file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
