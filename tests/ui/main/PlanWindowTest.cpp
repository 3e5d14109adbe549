// The plan in the window: estimates in the list, the reason of every row, the status bar's plan,
// "Convert candidates" leaving out what its prediction says would grow, and the overview opened
// from the Tools menu, with the real LAME library on real files.
#include "UiFixtures.h"
#include "core/lame/LameLoader.h"
#include "ui/dialogs/FormOverview.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"
#include "ui/support/FindControl.h"
#include "ui/support/ScriptedPrompts.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {

constexpr int64_t MB = 1048576;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Builds a readable CBR entry at one fixed path, varying only bitrate and size. The pure text
// functions tested with it never touch the disk, so every case can share the path.
TFileEntry Song(int32_t kbps, int64_t size)
{
    TFileEntry e;
    e.FullPath = "/m/song.mp3";
    e.Size = size;
    e.Info.valid = true;
    e.Info.bitrate = kbps;
    e.Info.mode = mmCBR;
    return e;
}

// A prediction counts only under the plan whose key it carries. PredictedSeconds of 1.5 feeds the
// status bar's time: two such entries make 3 s, expected as "0:03" with one job and "0:02" with
// two.
TFileEntry Predicted(TFileEntry e, int64_t size, const TPlanContext& plan)
{
    e.PredictedSize = size;
    e.PredictedSeconds = 1.5f;
    e.PredictedKey = plan.key;
    return e;
}

// Fixes the thresholds the reason cases depend on: a 5 % minimum saving and 256 as the value
// handed to PlanContextOf. The low-bitrate reason then reads "192 < 256 kbps", and 97 MB from 100
// MB saves only 3 %.
TPlanContext Plan(TOutputMode mode = omReplace)
{
    TConvertOptions options;
    options.outputMode = mode;
    options.minSavingPercent = 5;
    return PlanContextOf(options, 256);
}

// Hashes a file's bytes so a test can prove a left-out song is byte for byte what it was before
// the run.
QByteArray Digest(const std::string& path)
{
    QFile file(Q(path));
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Matches only the file-name column, so names in subfolders are found by their bare name. Returns
// -1 when absent, which makes Cell ask Qt for an invalid index and get an invalid QVariant, read
// as an empty string.
int RowOf(const TfrmMain& w, const QString& fileName)
{
    const QAbstractItemModel* model = FindControl<QTreeView>(w, "lvFiles")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, fcFile).data().toString() == fileName) {
            return row;
        }
    }
    return -1;
}

QVariant Cell(const TfrmMain& w, const QString& fileName, int column, int role = Qt::DisplayRole)
{
    const QAbstractItemModel* model = FindControl<QTreeView>(w, "lvFiles")->model();
    return model->index(RowOf(w, fileName), column).data(role);
}

} // namespace

class PlanWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void estimateTexts();
    void reasonsOfRows();
    void statusBarPlan();
    void estimatesAfterAScanThenFromTheCache();
    void convertCandidatesLeavesOutGrowth();
    void overviewFromTheToolsMenu();

private:
    std::unique_ptr<TfrmMain> ScannedWindow(int count);

    std::unique_ptr<TTempDir> templates_;
    std::string tone320_;
    std::unique_ptr<TTempDir> dir_;
    std::string folder_;
    std::unique_ptr<TScriptedPrompts> prompts_;
};

// The 5-second 320 kbps tone is encoded once for the whole class; each test copies it into its own
// fresh folder.
void PlanWindowTest::initTestCase()
{
    templates_ = std::make_unique<TTempDir>();
    tone320_ = uifix::EncodeTone(templates_->path(), 320, 5);
    QVERIFY(QFile::exists(Q(tone320_)));
}

// Each test gets new settings in a new temporary directory. A single job is set so the status bar
// is expected to say "with 1 job".
void PlanWindowTest::init()
{
    dir_ = std::make_unique<TTempDir>();
    uifix::FreshSettings(*dir_);
    folder_ = *dir_ / "music";
    prompts_ = std::make_unique<TScriptedPrompts>();
    AppSettings().convert.jobs = 1;
    std::string errorText;
    QVERIFY(LoadLame("", errorText));
}

// The scripted prompts go before the directory they may refer to is deleted.
void PlanWindowTest::cleanup()
{
    prompts_.reset();
    dir_.reset();
}

std::unique_ptr<TfrmMain> PlanWindowTest::ScannedWindow(int count)
{
    // The copies are named f0.mp3, f1.mp3 and so on, the names the tests look up.
    for (int i = 0; i < count; ++i) {
        uifix::CopyTo(tone320_, folder_, "f" + std::to_string(i) + ".mp3");
    }
    auto w = std::make_unique<TfrmMain>();
    FindControl<QComboBox>(*w, "cbFolder")->setEditText(Q(folder_));
    w->Scan(false);
    // qFail records the failure but does not leave the calling test, so the window is still
    // returned.
    if (!uifix::WaitIdle(*w)) {
        QTest::qFail("the scan did not end", __FILE__, __LINE__);
    }
    // The planning the scan started has had its say.
    for (int i = 0; i < 1200 && w->Planning()->Pending() > 0; ++i) {
        QTest::qWait(100);
    }
    // Gives the list and status bar a moment to take up the last predictions before the test reads
    // them.
    QTest::qWait(400);
    return w;
}

void PlanWindowTest::estimateTexts()
{
    // Changing only the key makes otherSettings stand for different settings, so predictions made
    // under plan are ignored there.
    const TPlanContext plan = Plan();
    TPlanContext otherSettings = plan;
    otherSettings.key = "A192q2";
    // The converted entry also has a prediction, yet its estimate texts must be empty. Its real
    // NewSize is what the list shows instead.
    TFileEntry converted = Predicted(Song(320, 4 * MB), 2 * MB, plan);
    converted.OrigSize = 4 * MB;
    converted.NewSize = 3 * MB;
    converted.Status = fsConverted;
    struct TCase
    {
        const char* name;
        TFileEntry entry;
        TPlanContext plan;
        char32_t decimalPoint;
        QString newSize, saved;
    };
    // Worked figures: 4 MB predicted to 2.5 MB saves 1.5 / 4 = 37.5 %, shown "≈ 38 %". Predicted
    // to 5 MB, it grows by a quarter, shown "≈ -25 %".
    const TCase cases[] = {
        {"predicted", Predicted(Song(320, 4 * MB), 5 * MB / 2, plan), plan, U'.',
         QStringLiteral("\u2248 2.5 MB"), QStringLiteral("\u2248 38 %")},
        {"the locale's decimal comma", Predicted(Song(320, 4 * MB), 5 * MB / 2, plan), plan, U',',
         QStringLiteral("\u2248 2,5 MB"), QStringLiteral("\u2248 38 %")},
        {"predicted to grow", Predicted(Song(320, 4 * MB), 5 * MB, plan), plan, U'.',
         QStringLiteral("\u2248 5.0 MB"), QStringLiteral("\u2248 -25 %")},
        {"made under other settings", Predicted(Song(320, 4 * MB), 2 * MB, plan), otherSettings,
         U'.', QString(), QString()},
        {"not planned", Song(320, 4 * MB), plan, U'.', QString(), QString()},
        {"converted: the real figures", converted, plan, U'.', QString(), QString()},
    };
    // The Size column never gets an estimate text, whatever the entry.
    for (const TCase& c : cases) {
        TListLocale locale;
        locale.decimalPoint = c.decimalPoint;
        QVERIFY2(EstimateCellText(c.entry, fcNewSize, c.plan, locale) == c.newSize, c.name);
        QVERIFY2(EstimateCellText(c.entry, fcSaved, c.plan, locale) == c.saved, c.name);
        QVERIFY2(EstimateCellText(c.entry, fcSize, c.plan, locale).isEmpty(), c.name);
    }
    // An estimate is given to the precision a prediction has.
    const std::pair<int64_t, const char*> sizes[] = {
        {712000, "695 KB"},       {MB - 1, "1024 KB"},          {MB, "1.0 MB"},
        {MB * 31 / 10, "3.1 MB"}, {1024 * MB - 1, "1024.0 MB"}, {1024 * MB, "1.00 GB"},
    };
    // Below a megabyte the estimate is in whole KB, so 712000 bytes, about 695.3 KB, reads "695
    // KB", and MB - 1 rounds up to "1024 KB". Below a gigabyte it stays in MB with one decimal,
    // even at "1024.0 MB".
    for (const auto& [bytes, text] : sizes) {
        QCOMPARE(EstimateSizeText(bytes, TListLocale()), QString::fromLatin1(text));
    }
    // A converted file shows what its conversion did, not an estimate.
    QCOMPARE(CellText(converted, fcNewSize, 256, TListLocale()), QStringLiteral("3.00 MB"));
}

// Only reasons that come from a prediction, growth or too small a saving in place, also fill the
// left-out cell. A low bitrate and an unreadable file show only in the tip.
void PlanWindowTest::reasonsOfRows()
{
    const TPlanContext plan = Plan();
    TFileEntry unreadable = Song(0, 1 * MB);
    unreadable.Info.valid = false;
    unreadable.Info.error = "no MPEG audio frames";
    TFileEntry converted = Song(320, 4 * MB);
    converted.Status = fsConverted;
    converted.StatusText = "converted: 4.00 MB -> 2.00 MB";
    struct TCase
    {
        const char* name;
        TFileEntry entry;
        TOutputMode mode;
        QString tip, leftOutCell;
    };
    const TCase cases[] = {
        {"candidate", Predicted(Song(320, 4 * MB), 2 * MB, plan), omReplace,
         QStringLiteral("candidate"), QString()},
        {"not yet planned", Song(320, 4 * MB), omReplace, QStringLiteral("candidate"), QString()},
        {"low bitrate", Song(192, 4 * MB), omReplace,
         QStringLiteral("below the minimum bitrate (192 < 256 kbps)"), QString()},
        {"grows", Predicted(Song(320, 100 * MB), 112 * MB, plan), omReplace,
         QStringLiteral("would grow by about 12 %"), QStringLiteral("would grow by about 12 %")},
        {"saves too little in place", Predicted(Song(320, 100 * MB), 97 * MB, plan), omReplace,
         QStringLiteral("would save only about 3 % (minimum 5 %)"),
         QStringLiteral("would save only about 3 % (minimum 5 %)")},
        {"saves little into a folder", Predicted(Song(320, 100 * MB), 97 * MB, plan), omFolder,
         QStringLiteral("candidate"), QString()},
        {"unreadable", unreadable, omReplace,
         QStringLiteral("could not be read: no MPEG audio frames"), QString()},
        {"converted: the reason, then the outcome", converted, omReplace,
         QStringLiteral("converted since the scan\nconverted: 4.00 MB -> 2.00 MB"), QString()},
    };
    // Only the output mode is changed, so the key still matches and each entry's prediction stays
    // in force.
    for (const TCase& c : cases) {
        TPlanContext context = plan;
        context.outputMode = c.mode;
        QVERIFY2(StatusTipText(c.entry, context) == c.tip,
                 qPrintable(QStringLiteral("%1: %2").arg(c.name, StatusTipText(c.entry, context))));
        QVERIFY2(LeftOutCellText(c.entry, context) == c.leftOutCell, c.name);
    }
}

// Sizes add to 4 + 2 = 6 MB in every case. With both entries planned the saving is (4 - 2) + (2 -
// 1) = 3 MB; with only the first, 2 MB and the "1 of 2 planned" note. Without any prediction the
// dash part is absent.
void PlanWindowTest::statusBarPlan()
{
    const TPlanContext plan = Plan();
    TPlanSummary none;
    none.Add(Song(320, 4 * MB), plan);
    none.Add(Song(320, 2 * MB), plan);
    TPlanSummary all;
    all.Add(Predicted(Song(320, 4 * MB), 2 * MB, plan), plan);
    all.Add(Predicted(Song(320, 2 * MB), 1 * MB, plan), plan);
    TPlanSummary some;
    some.Add(Predicted(Song(320, 4 * MB), 2 * MB, plan), plan);
    some.Add(Song(320, 2 * MB), plan);
    struct TCase
    {
        const char* name;
        TPlanSummary summary;
        int32_t jobs;
        QString text;
    };
    const TCase cases[] = {
        {"nothing planned yet", none, 2, QStringLiteral("2 candidates (6.00 MB)")},
        {"all planned", all, 2,
         QStringLiteral("2 candidates (6.00 MB) \u2014 about 3.00 MB saved, about 0:02 with 2 "
                        "jobs")},
        {"one job", all, 1,
         QStringLiteral("2 candidates (6.00 MB) \u2014 about 3.00 MB saved, about 0:03 with 1 "
                        "job")},
        {"half planned", some, 2,
         QStringLiteral("2 candidates (6.00 MB) \u2014 about 2.00 MB saved, about 0:02 with 2 "
                        "jobs (1 of 2 planned)")},
        {"empty", TPlanSummary(), 2, QStringLiteral("0 candidates (0.0 KB)")},
    };
    for (const TCase& c : cases) {
        const QString text = PlanStatusText(c.summary, c.jobs, TListLocale());
        QVERIFY2(text == c.text, qPrintable(QStringLiteral("%1: %2").arg(c.name, text)));
    }
}

// f1.mp3 sits in a subfolder and ScannedWindow adds f0.mp3, so the scan is expected to find two
// candidates.
void PlanWindowTest::estimatesAfterAScanThenFromTheCache()
{
    uifix::CopyTo(tone320_, folder_, "Sub/f1.mp3");
    auto w = ScannedWindow(1);
    const QRegularExpression estimate(QStringLiteral("^\u2248 \\d+(\\.\\d)? [KM]B$"));
    const QRegularExpression plan(
        QStringLiteral("^2 candidates \\(.*\\) \u2014 about .* saved, about 0:0\\d with 1 job$"));
    for (const char* name : {"f0.mp3", "f1.mp3"}) {
        const QString newSize = Cell(*w, name, fcNewSize).toString();
        QVERIFY2(estimate.match(newSize).hasMatch(), qPrintable(newSize));
        QVERIFY(Cell(*w, name, fcSaved).toString().startsWith(QStringLiteral("\u2248 ")));
        // A valid foreground role means estimates are drawn in their own colour. A converted row
        // is later required to have none.
        QVERIFY(Cell(*w, name, fcNewSize, Qt::ForegroundRole).isValid());
    }
    QVERIFY2(plan.match(w->PanelText(1)).hasMatch(), qPrintable(w->PanelText(1)));
    const QString before = Cell(*w, "f0.mp3", fcNewSize).toString();
    // The first window is gone before the second scans, so the second's predictions cannot come
    // from it in memory.
    w.reset();

    // Another window over the same folder takes the predictions from the cache: they are there
    // as soon as the scan ends, and nothing is left to plan.
    auto again = std::make_unique<TfrmMain>();
    FindControl<QComboBox>(*again, "cbFolder")->setEditText(Q(folder_));
    again->Scan(false);
    QVERIFY(uifix::WaitIdle(*again));
    QCOMPARE(Cell(*again, "f0.mp3", fcNewSize).toString(), before);
    QVERIFY2(plan.match(again->PanelText(1)).hasMatch(), qPrintable(again->PanelText(1)));
    QCOMPARE(again->Planning()->Pending(), 0);

    // Other settings have no prediction yet: the estimates go, and come back once planned.
    AppSettings().convert.encodeMode = emABR;
    AppSettings().convert.abrKbps = 128;
    again->StartPlanning();
    again->RefreshList();
    QCOMPARE(Cell(*again, "f0.mp3", fcNewSize).toString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(
        estimate.match(Cell(*again, "f0.mp3", fcNewSize).toString()).hasMatch(), 120000);
    QVERIFY(Cell(*again, "f0.mp3", fcNewSize).toString() != before);
}

// The two entries may be in either order, so f0.mp3 is picked by name.
void PlanWindowTest::convertCandidatesLeavesOutGrowth()
{
    auto w = ScannedWindow(2);
    const TPlanContext plan = w->PlanContext();
    TFileEntry* grows =
        w->Entries()[0]->FileName() == "f0.mp3" ? w->Entries()[0].get() : w->Entries()[1].get();
    const std::string growsPath = grows->FullPath;
    const QByteArray before = Digest(growsPath);
    // A prediction 12 % above the real size, stamped with the window's current key so it counts as
    // up to date.
    grows->PredictedSize = grows->Size * 112 / 100;
    grows->PredictedSeconds = 0.5f;
    grows->PredictedKey = plan.key;
    w->RefreshList();

    // The row is marked with its reason; it stays a candidate by bitrate, so the filter shows it.
    QCOMPARE(Cell(*w, "f0.mp3", fcStatus).toString(), QStringLiteral("would grow by about 12 %"));
    QCOMPARE(Cell(*w, "f0.mp3", fcStatus, Qt::ToolTipRole).toString(),
             QStringLiteral("would grow by about 12 %"));
    QVERIFY(Cell(*w, "f0.mp3", fcNewSize).toString().startsWith(QStringLiteral("\u2248 ")));
    QVERIFY(Cell(*w, "f0.mp3", fcNewSize, Qt::ForegroundRole).isValid());
    // The status bar counts only one candidate, since the growing song is left out of the plan.
    QVERIFY(w->PanelText(1).startsWith(QStringLiteral("1 candidate (")));

    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    QVERIFY(uifix::WaitIdle(*w));
    const QStringList log =
        uifix::LogTexts(FindControl<QPlainTextEdit>(*w, "memoLog")->toPlainText());
    QVERIFY(log.contains(Q("Left out: " + growsPath + " - would grow by about 12 %")));
    // The single prompt names one file, which shows the left-out song was not part of the run.
    QCOMPARE(prompts_->asked.size(), 1);
    QCOMPARE(prompts_->asked[0].text,
             QStringLiteral("Replace 1 file in place?\r\n"
                            "Original files will be overwritten (no backup is kept)."));
    QCOMPARE(Digest(growsPath), before);
    for (const auto& e : w->Entries()) {
        QCOMPARE(e->Status, e->FullPath == growsPath ? fsNone : fsConverted);
    }
    // The converted file shows its real figures, in the list's own colour.
    QVERIFY(!Cell(*w, "f1.mp3", fcNewSize).toString().startsWith(QStringLiteral("\u2248")));
    QVERIFY(!Cell(*w, "f1.mp3", fcNewSize, Qt::ForegroundRole).isValid());

    // Chosen explicitly, it is converted all the same.
    auto* list = FindControl<QTreeView>(*w, "lvFiles");
    // Selecting the row explicitly overrides the growth prediction, so both songs end up
    // converted.
    list->selectionModel()->select(list->model()->index(RowOf(*w, "f0.mp3"), 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FindControl<QPushButton>(*w, "btnConvertSelected")->click();
    QVERIFY(uifix::WaitIdle(*w));
    for (const auto& e : w->Entries()) {
        QCOMPARE(e->Status, fsConverted);
    }
}

// The zero-delay timer runs inside the dialog's own event loop, because the trigger below only
// returns once the dialog closes. If no overview is the active modal widget, seen keeps its
// defaults and the checks fail.
void PlanWindowTest::overviewFromTheToolsMenu()
{
    auto w = ScannedWindow(3);
    TOverviewFigures seen;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<TfrmOverview*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        seen = dialog->Figures();
        // All three copies are 320 kbps, so a minimum of 320 keeps every one a candidate. Applying
        // it must reach the settings and the main window's spin box.
        FindControl<QSpinBox>(*dialog, "seMinBitrate")->setValue(320);
        FindControl<QPushButton>(*dialog, "btnApply")->click();
        FindControl<QPushButton>(*dialog, "btnClose")->click();
    });
    FindControl<QAction>(*w, "miOverview")->trigger();
    QCOMPARE(seen.files, 3);
    QCOMPARE(seen.bands[bb320][0].files, 3);
    QCOMPARE(seen.candidates, 3);
    // The settings chosen there are the window's now.
    QCOMPARE(AppSettings().scan.minBitrate, 320);
    QCOMPARE(FindControl<QSpinBox>(*w, "seMinBitrate")->value(), 320);
}

QTEST_MAIN(PlanWindowTest)
#include "PlanWindowTest.moc"
